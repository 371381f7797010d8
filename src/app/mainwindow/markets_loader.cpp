/*
 * Refreshes the markets grid on each run() call, with state kept in v_ across calls. A scroll
 * guard may skip the tick; otherwise run() builds a filter from the chosen day tile's range and
 * reads the market rows. MarketsRecordSource feeds those rows to a keyed refresh that either
 * reloads or patches the grid, inserting new rows in market order. Refresh counters trigger the
 * country and day-range checks, and focus rules then choose the current row, possibly jumping to
 * the first active market on another day.
 */
#include "app/mainwindow/markets_loader.h"

#include <QScrollBar>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "core/base/clock.h"
#include "core/mainwindow/markets_day_strip.h"
#include "core/mainwindow/markets_refresh.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;

namespace {

gui::KeyedRefreshOptions loaderOptions() {
    gui::KeyedRefreshOptions o;
    o.rowLimit = 99999;
    o.compareVisibleOnly = true;  // zero-width data columns count as visible
    // A new row is placed where MarketInsertIndex puts it, comparing start ordinal, event name and
    // market type ordinal against the existing rows.
    o.insertPosition = [](const gui::GridModel& model, const QVector<QVariant>& values) {
        const int cOrd = model.columnIndex("DatetimeOrd");
        if (cOrd < 0) return model.rowCount();  // no start column: appended
        const int cEvent = model.columnIndex("Event Name");
        const int cType = model.columnIndex("markettypeOrd");
        const auto placeOf = [&](const QVector<QVariant>& v) {
            cm::MarketPlace p;
            p.datetimeOrd = v.value(cOrd).toString().toStdString();
            if (cEvent >= 0) p.eventName = v.value(cEvent).toString().toStdString();
            if (cType >= 0) p.marketTypeOrd = v.value(cType).toLongLong();
            return p;
        };
        return cm::MarketInsertIndex(
            model.rowCount(),
            [&](int r) {
                // A full-width vector with only the three sort cells filled lets placeOf read
                // existing rows and new rows by the same column indices.
                QVector<QVariant> v(model.columnCount());
                v[cOrd] = model.value(r, cOrd);
                if (cEvent >= 0) v[cEvent] = model.value(r, cEvent);
                if (cType >= 0) v[cType] = model.value(r, cType);
                return placeOf(v);
            },
            placeOf(values));
    };
    return o;
}

}  // namespace

QString MarketsHeaderCaption(int rows) {
    // For example, 12 rows give "Event (12)".
    return QString("Event (%1)").arg(rows);
}

int MarketsRecordSource::columnCount() const {
    return cm::kMarketColumnCount;
}

QString MarketsRecordSource::columnName(int col) const {
    return QString::fromUtf8(cm::MarketColumnNames()[size_t(col)].data(),
                             int(cm::MarketColumnNames()[size_t(col)].size()));
}

QVariant MarketsRecordSource::value(int col) const {
    const cm::MarketCell& c = rows_[size_t(pos_)].cells[size_t(col)];
    if (const auto* s = std::get_if<std::string>(&c)) return QString::fromStdString(*s);
    if (const auto* i = std::get_if<int64_t>(&c)) return qlonglong(*i);
    if (const auto* d = std::get_if<double>(&c)) return *d;
    // A cell holding none of the three types gives an invalid QVariant.
    return {};
}

MarketsLoader::MarketsLoader(gui::Grid& grid, MarketsLoaderVars vars, MarketsLoaderHooks hooks,
                             const core::Clock& clock)
    : grid_(grid), v_(vars), hooks_(std::move(hooks)), clock_(clock), refresh_(grid, loaderOptions()) {}

QDateTime MarketsLoader::now() const {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch()).count());
}

std::pair<QString, QString> MarketsLoader::dateRange() const {
    const int last = hooks_.lastTileIndex ? hooks_.lastTileIndex() : -1;
    // With no tile chosen (-1), or an index past the last tile, the range covers any date.
    if (v_.crCalIndex < 0 || v_.crCalIndex > last) return {"2000-01-01", "2099-01-01"};
    return {hooks_.tileLower(v_.crCalIndex), hooks_.tileUpper(v_.crCalIndex)};
}

void MarketsLoader::updateHeader() {
    gui::GridModel& model = *grid_.gridModel();
    const int c = model.columnIndex("market");
    if (c < 0) return;
    const QString caption = MarketsHeaderCaption(model.rowCount());
    // An unchanged caption skips rebuilding the column list.
    if (model.column(c).header == caption) return;
    QVector<gui::GridColumn> columns = model.columns();
    columns[c].header = caption;
    model.setColumns(columns);
}

void MarketsLoader::setCurrentRow(int row) {
    gui::GridModel& model = *grid_.gridModel();
    if (row < 0 || row >= model.rowCount()) return;
    // The current column is kept, or column 0 when there is no current index.
    int col = grid_.currentIndex().isValid() ? grid_.currentIndex().column() : 0;
    grid_.setCurrentIndex(model.index(row, col));
}

void MarketsLoader::run(core::db::Connection& db) {
    skipped_ = false;
    // 1. Scroll guard: a tick with the position unchanged lets the next refresh run.
    QScrollBar* bar = grid_.verticalScrollBar();
    const int pos = bar ? bar->value() : 0;
    // A pending skip is cleared only when two ticks in a row see the same position. For example,
    // 40 then 40 clears it and runs, while 40 then 60 stores 60 and skips if a skip was pending.
    if (pos == v_.yscroll) v_.skipRefresh = 0;
    v_.yscroll = pos;
    if (v_.skipRefresh != 0) {
        skipped_ = true;
        return;
    }

    // 2-3. Range and filters.
    cm::MarketsFilter filter = hooks_.filters ? hooks_.filters() : cm::MarketsFilter{};
    const auto [lower, upper] = dateRange();
    filter.lower = lower.toStdString();
    filter.upper = upper.toStdString();

    gui::GridModel& model = *grid_.gridModel();
    const int before = model.rowCount();

    // 6. A new day rebuilds the strip and reloads in full.
    const QDateTime at = now();
    // Only the day of the month is compared: the 31st followed by the 1st counts as a new day.
    if (at.date().day() != v_.LastRefreshDay) {
        if (hooks_.loadCalendarDays) {
            const int last = hooks_.lastTileIndex ? hooks_.lastTileIndex() : -1;
            hooks_.loadCalendarDays(
                v_.crCalIndex >= 0 && v_.crCalIndex <= last ? hooks_.tileDate(v_.crCalIndex) : at);
        }
        v_.reload_all = 1;
    }
    v_.LastRefreshDay = at.date().day();

    // 5, 7, 8. Read and bring the grid up to date.
    const bool requested = v_.reload_all == 1;
    cm::ReadMarketsList(db, filter, clock_, rows_, spare_);
    MarketsRecordSource source(rows_);
    // An empty grid is always loaded in full.
    bool full = requested || before == 0;
    last_ = refresh_.run(source, full);
    if (last_.fullReload) {
        // The focused race is found by its id as a row key, and column 1 is selected when it
        // exists.
        const int r = model.rowIndex(QString::number(v_.FocusedRaceId));
        if (v_.FocusedRaceId != 0 && r >= 0)
            grid_.setCurrentIndex(model.index(r, 1 < model.columnCount() ? 1 : 0));
        updateHeader();
    } else if (last_.added > 0 || last_.removed > 0) {
        updateHeader();
    }

    // 10. Every tenth refresh: the countries of the stored markets.
    if (v_.MarketsRefreshCount % 10 == 0 && hooks_.loadCountryDistinct) {
        const QString countries = hooks_.loadCountryDistinct();
        if (countries != v_.LastCountryDistinct) {
            v_.LastCountryDistinct = countries;
            if (hooks_.loadFilters) hooks_.loadFilters();
        }
    }
    // 11. Every fifth: the footer and the range of market days.
    if (v_.MarketsRefreshCount % 5 == 0) {
        if (hooks_.footer) hooks_.footer();
        const cm::MarketDayRange range = cm::ReadMarketDayRange(db);
        const QString first = QString::fromStdString(range.first), last = QString::fromStdString(range.last);
        if (first != v_.MarketDateMin || last != v_.MarketDateMax) {
            v_.MarketDateMin = first;
            v_.MarketDateMax = last;
            if (hooks_.loadCalendarDays) {
                const int lastTile = hooks_.lastTileIndex ? hooks_.lastTileIndex() : -1;
                hooks_.loadCalendarDays(
                    v_.crCalIndex >= 0 && v_.crCalIndex <= lastTile ? hooks_.tileDate(v_.crCalIndex) : now());
            }
        }
    }
    ++v_.MarketsRefreshCount;

    // 13. A strip rebuilt with fewer tiles: the last tile is the chosen one.
    const int lastTile = hooks_.lastTileIndex ? hooks_.lastTileIndex() : -1;
    // With no strip, lastTile is -1, so crCalIndex becomes -1, meaning no tile.
    if (v_.crCalIndex > lastTile) v_.crCalIndex = lastTile;

    // 14. After a requested reload, within two minutes of the search: the first row for a coming
    // day, the last row for a past one (the current date when no tile is chosen).
    if (v_.goToFirstActive == 0 && requested && v_.MarketFocusTime.isValid() &&
        v_.MarketFocusTime.msecsTo(now()) < 120000 && model.rowCount() > 0) {
        const QDateTime date =
            v_.crCalIndex >= 0 && v_.crCalIndex <= lastTile ? hooks_.tileDate(v_.crCalIndex) : now();
        // The current row moves to 0 for a date from now on, or to the last row for an earlier
        // one.
        setCurrentRow(date >= now() ? 0 : model.rowCount() - 1);
    }
    // reload_all is cleared only after both the reload and the focus rule above have used it.
    v_.reload_all = 0;

    // 16. The first active market.
    const bool closedTooLong =
        hooks_.focusedStatus && hooks_.focusedStatus() == "Closed" && v_.MarketFocusTime.isValid() &&
        v_.MarketFocusTime.secsTo(now()) > (hooks_.closedMarketFocus ? hooks_.closedMarketFocus() : 300);
    if (v_.goToFirstActive == 1 || closedTooLong) firstActive(db, filter);
}

void MarketsLoader::firstActive(core::db::Connection& db, const cm::MarketsFilter& filter) {
    const auto first = cm::FindFirstActiveMarket(db, filter, clock_);
    // Returning here skips the resets at the end, so goToFirstActive stays 1 and the search is
    // retried.
    if (!first) return;  // asked again at the next refresh
    gui::GridModel& model = *grid_.gridModel();
    const int r = model.rowIndex(QString::number(first->id));
    if (v_.goToFirstActive == 1 && r < 0 && v_.keepDay == 1) {
        // The market lies on another day, but the window keeps the day it was given.
    } else if (v_.goToFirstActive == 1 && r < 0) {
        // The market lies on another day: choose its tile and reload in full.
        const QDate day = QDate::fromString(QString::fromStdString(first->datetime).left(10), "yyyy-MM-dd");
        const int last = hooks_.lastTileIndex ? hooks_.lastTileIndex() : -1;
        // The focus time is back-dated a day, so the two-minute rule in step 14 does not move the
        // cursor after the reload.
        for (int i = 0; i <= last; ++i) {
            if (hooks_.tileDate(i).date() != day) continue;
            if (hooks_.chooseTile) hooks_.chooseTile(i);
            v_.crCalIndex = i;
            v_.reload_all = 1;
            v_.MarketFocusTime = now().addDays(-1);
        }
    } else if (r >= 0) {
        v_.MarketFocusTime = now();
        setCurrentRow(r);
        QScrollBar* bar = grid_.verticalScrollBar();
        if (bar && bar->isVisible()) {
            // The row about three eighths of the grid's height below the top.
            const int rowHeight = std::max(1, grid_.rowHeight(r));
            // For example, a 400-pixel viewport with 20-pixel rows gives 400*3/8 = 150, then
            // 150/20 = 7 rows above the market. The max(1) guards against a zero row height.
            const int above = grid_.viewport()->height() * 3 / 8 / rowHeight;
            grid_.scrollTo(model.index(std::max(0, r - above), 0), QAbstractItemView::PositionAtTop);
        }
    } else if (model.rowCount() > 0) {
        // The market found is not in the grid and no day change was asked for, so the last row is
        // chosen.
        setCurrentRow(model.rowCount() - 1);
    }
    // Both flags are reset after every outcome in which a market was found.
    v_.goToFirstActive = 0;
    v_.keepDay = 0;
}

}  // namespace tarvolen::app::mainwindow
