/*
 * Fills the runners grid of the focused market and paints the market strip through RunnersHost.
 * refresh reads the runners once, feeds them to the keyed refresh refresh_ through
 * ReadResultRecords, then runs fullLoad after a market change or a requested reload, else
 * followPrice, and paintStrip last. State kept between refreshes (lastMarketStatus,
 * lastRaceStatusIcon, stripMode, marketTitleText, feeRateText) lets paintStrip repaint the status
 * parts only on a full load or an icon change; fullLoad must come first, as paintStrip uses the
 * title, fee text and persistence values it sets.
 */
#include "app/mainwindow/runners_grid.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "core/base/clock.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_queries.h"
#include "core/mainwindow/runners_read.h"
#include "core/mainwindow/runners_strip.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
// The strip labels take their colours as a Windows colour number.
int colour(const gc::Rgb& c) {
    return gui::ToWindowsColour(QColor(c.r, c.g, c.b));
}
constexpr gc::Rgb kStripBlue{30, 60, 100};

void setFore(QLabel* label, const gc::Rgb& c) {
    if (!label) return;
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(c.r, c.g, c.b));
    label->setPalette(pal);
}

// Rows are matched between reads by the kRunnerIdHorse column.
gui::KeyedRefreshOptions runnersOptions() {
    gui::KeyedRefreshOptions o;
    o.addAtTop = false;  // a runner that comes later stands at the bottom
    o.keyColumn = cm::kRunnerIdHorse;
    o.compareVisibleOnly = false;  // every column stays current, the depth columns too
    o.timingLabel = "gui:main_2_loop";
    return o;
}

}  // namespace

QString ReadResultRecords::columnName(int col) const {
    // The name is taken with its explicit length, so it needs no terminating zero.
    return QString::fromUtf8(result_.columns[col].data(), qsizetype(result_.columns[col].size()));
}

QVariant ReadResultRecords::value(int col) const {
    return CellVariant(result_.rows[pos_][col]);
}

QVariant CellVariant(const cm::Cell& cell) {
    if (const auto* i = std::get_if<int64_t>(&cell)) return QVariant(qlonglong(*i));
    if (const auto* d = std::get_if<double>(&cell)) return QVariant(*d);
    if (const auto* s = std::get_if<std::string>(&cell)) return QVariant(QString::fromStdString(*s));
    // Any other alternative of the cell gives an invalid QVariant.
    return {};
}

// Truncated to whole milliseconds.
QDateTime ToDateTime(std::chrono::system_clock::time_point t) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

void SetColumnHeader(gui::Grid& grid, const QString& key, const QString& text) {
    auto* model = grid.gridModel();
    model->setHeaderText(model->columnIndex(key), text);
}

// refresh_ reads host_.runners while it is built, so host_ must be declared before it for this
// member order to work.
RunnersGridLoader::RunnersGridLoader(RunnersHost host)
    : host_(std::move(host)), refresh_(*host_.runners, runnersOptions()) {
    refresh_.timingStart = host_.timingStart;
    refresh_.timingStop = host_.timingStop;
}

void RunnersGridLoader::refresh() {
    RunnersHost& h = host_;
    // 1-2. The focused market: the markets grid's current row, or the market picked instead.
    const QModelIndex current = h.markets->currentIndex();
    // Without a current market row nothing changes, not even the runners grid.
    if (!current.isValid()) return;
    // With no pick callback the tag counts as "0".
    const auto target = cm::FocusTarget(h.markets->gridModel()->rowKey(current.row()).toStdString(),
                                        h.pickTag ? h.pickTag().toStdString() : std::string("0"));
    // No focus target gives 0, handled as "no market" below.
    const int64_t raceId = target.value_or(0);
    auto* model = h.runners->gridModel();
    // 3. No market: no strip, no runners.
    if (raceId < 1) {
        if (h.strip.strip) h.strip.strip->hide();
        model->clearRows();
        return;
    }
    // 4. Another market: a full load, written once into the focus row.
    if (raceId != *h.focusedRaceId) {
        if (h.strip.strip) h.strip.strip->show();
        *h.focusedRaceId = raceId;
        *h.reloadAllRunners = 1;
        *h.laspricedownload = "0";
        // Cleared so the new market's first status is adopted below rather than taken as a change.
        lastMarketStatus.clear();
        cm::WriteRaceFocus(h.db(), raceId);
    }
    // 5-7. One read, whole, sorted as the grid shows it.
    const RunnersSettings s = h.settings ? h.settings() : RunnersSettings{};
    cm::RunnersArgs args;
    args.raceId = raceId;
    args.retiredVisible = s.retiredVisible;
    args.symbol = s.currencySymbol.toStdString();
    args.weightInKilograms = s.weightInKilograms;
    args.decimalSeparator = s.decimalSeparator.toStdString();
    // A strategy text that is no number gives 0.
    const int64_t strategy = h.currentStrategy ? h.currentStrategy().toLongLong() : 0;
    args.strategyChecks = strategy;
    cm::ReadResult runners;
    // Only the distinct read is filtered by strategy; the other reads with strategy 0 but keeps
    // the same strategyChecks.
    if (s.strategyDistinct) {
        args.strategyId = strategy;
        runners = cm::fun_tbl_Runners(h.db(), args, h.clock);
    } else {
        args.strategyId = 0;
        runners = cm::fun_tbl_RunnersNoPLDistinct(h.db(), args, h.clock);
    }
    // Any non-zero runnersOrder is passed on as true.
    cm::SortRunners(runners, s.runnersOrder != 0);

    // 8. No runners: an empty grid; the strip keeps what it shows.
    if (runners.rows.empty()) {
        model->clearRows();
        // Leaving here keeps reloadAllRunners at 1 after a market change, so the first read that
        // has runners does the full load.
        return;
    }
    // 9. A change of the market's status moves the moment its hold on the focus counts from.
    const QString status = qs(runners.text(0, cm::kRunnerMarketStatus));
    // The first status seen is adopted, so it never counts as a change.
    if (lastMarketStatus.isEmpty()) lastMarketStatus = status;
    // Only a changed status with a focus time to write moves it, to the moment
    // FocusTimeAfterStatusChange gives for the closed-market setting.
    if (status != lastMarketStatus && h.marketFocusTime) {
        const auto now = (h.clock ? *h.clock : core::Clock::program()).now();
        *h.marketFocusTime = ToDateTime(cm::FocusTimeAfterStatusChange(now, s.closedMarketFocus));
    }
    // 10. Full or in-place load.
    const bool full = *h.reloadAllRunners == 1;
    ReadResultRecords records(runners);
    bool reload = full;
    // Only the in-place update's loop is timed (a full load is the grid's bulk fill).
    refresh_.timingStart = full ? nullptr : host_.timingStart;
    refresh_.timingStop = full ? nullptr : host_.timingStop;
    refresh_.run(records, reload);
    // Stored after the comparison above, so each status change is acted on once.
    lastMarketStatus = status;
    // Runs after the rows are written, so its "Selection (n)" header and sizeGrids count the new
    // rows.
    if (full)
        fullLoad(runners, s, raceId);
    else
        followPrice();
    // 11. The strip, the chart and notes; the full load asked for is done.
    paintStrip(runners, s, full, raceId);
    if (h.chartAndNotes) h.chartAndNotes();
    *h.reloadAllRunners = 0;
}

void RunnersGridLoader::fullLoad(const cm::ReadResult& runners, const RunnersSettings& s, int64_t raceId) {
    RunnersHost& h = host_;
    if (h.clearSilks) h.clearSilks();
    const std::string types = h.defaultMarketTypes ? h.defaultMarketTypes().toStdString() : std::string();
    marketTitleText = qs(cm::MarketTitleText(runners, types, marketTitleText.toStdString()));
    marketTypeText = qs(cm::MarketTypeText(runners));
    // The caption is written only when it differs.
    if (h.caption && h.setCaption && h.caption() != marketTitleText) h.setCaption(marketTitleText);
    if (h.strip.persists) {
        // "1"/"0" text for persistence and a "Tag" property for BSP; paintStrip later hands both
        // to setInputPersistence.
        h.strip.persists->setText(
            cm::CellNumber(runners.at(0, cm::kRunnerPersistenceEnabled)).value_or(0) != 0 ? "1" : "0");
        h.strip.persists->setProperty(
            "Tag", cm::CellNumber(runners.at(0, cm::kRunnerBspMarket)).value_or(0) != 0 ? "1" : "0");
    }
    if (h.strip.baseRate) h.strip.baseRate->setLabel(-1, qs(runners.text(0, cm::kRunnerMarketBaseRate)));
    if (h.chartPanelVisible && h.chartPanelVisible() && h.makeCurrentRow) h.makeCurrentRow(0);
    // Read only on full loads; paintStrip shows it in the closed market's fees caption.
    feeRateText = qs(cm::ReadFeeRateText(h.db(), raceId, s.decimalSeparator.toStdString()));
    const int64_t strategy = h.currentStrategy ? h.currentStrategy().toLongLong() : 0;
    // A market with no stored presence leaves the check box as it was.
    if (const auto selected = cm::ReadMarketPresence(h.db(), raceId, strategy);
        selected && h.strip.marketPresence)
        h.strip.marketPresence->setChecked(*selected);
    // With 12 rows the header reads "Selection (12)".
    SetColumnHeader(*h.runners, "Runner", QString("Selection (%1)").arg(h.runners->gridModel()->rowCount()));
    if (h.sizeGrids) h.sizeGrids(h.runners->gridModel()->rowCount());
}

void RunnersGridLoader::followPrice() {
    const BetPanelLink& bet = host_.betPanel;
    if (!bet.following || !bet.runnerRow || !bet.side || !bet.setPrice || !bet.following()) return;
    // runnerRow is taken as 1-based; the grid's rows are 0-based.
    const int row = bet.runnerRow() - 1;
    auto* model = host_.runners->gridModel();
    if (row < 0 || row >= model->rowCount()) return;
    // A grid that selects whole rows has one chosen cell: its current one.
    gui::Grid* grid = host_.runners;
    // In item selection every selected cell counts; in row selection only the current cell does.
    auto selected = [grid](const QModelIndex& i) {
        return grid->selectionBehavior() == QAbstractItemView::SelectItems
                   ? grid->selectionModel()->isSelected(i)
                   : grid->currentIndex() == i;
    };
    // Side "1" is back; any other value is lay.
    const bool back = bet.side() == "1";
    const int best = model->columnIndex(back ? "Back" : "Lay");
    const int input = model->columnIndex(back ? "Input Back" : "Input Lay");
    // A selected input cell stands for the best price cell of its side.
    const bool inputSelected = input >= 0 && selected(model->index(row, input));
    static const char* kPriceColumns[] = {"Back", "Back2", "Back3", "Back4", "Back5",
                                          "Lay",  "Lay2",  "Lay3",  "Lay4",  "Lay5"};
    // The last qualifying column in display order wins.
    int chosen = -1, chosenPosition = -1;
    for (const char* key : kPriceColumns) {
        const int c = model->columnIndex(key);
        if (c < 0) continue;
        const bool qualifies = selected(model->index(row, c)) || (c == best && inputSelected);
        const int position = host_.runners->columnPosition(c);
        // The highest display position wins, so a moved column order changes the pick: with Back
        // and Lay2 both selected, whichever shows further right is used.
        if (qualifies && position > chosenPosition) {
            chosen = c;
            chosenPosition = position;
        }
    }
    if (chosen < 0) return;
    const QString cell = model->value(row, chosen).toString();
    // The price is the text before the first '\r', so "2.5\r100" gives "2.5"; a cell without one
    // is used whole, since left(-1) returns the whole string.
    bet.setPrice(cell.left(cell.indexOf('\r')));
}

void RunnersGridLoader::paintStrip(const cm::ReadResult& runners, const RunnersSettings& s, bool full,
                                   int64_t raceId) {
    RunnersHost& h = host_;
    MarketStripWidgets& w = h.strip;
    const auto& iconCell = runners.at(0, cm::kRunnerIcon);
    // A missing icon number counts as 0.
    const int icon = int(cm::CellNumber(iconCell).value_or(0));
    const bool booked = cm::CellNumber(runners.at(0, cm::kRunnerBooked)).value_or(0) != 0;
    const cm::StripStatus st = cm::StripStatusFor(iconCell);
    const int statusColour = colour(st.colour);
    bool paintedClosed = false;
    // The status parts repaint only on a full load or when the icon changed since the last paint.
    if (full || icon != lastRaceStatusIcon) {
        lastRaceStatusIcon = icon;
        if (w.hedgeAll) w.hedgeAll->setEnabled(st.hedgeEnabled);
        SetColumnHeader(*h.trades, "P&L", qs(std::string(st.tradesPnlHeader)));
        auto showMoney = [&](bool live) {
            // Money labels 0 and 1 show for a live market, 2 and 3 for a closed one.
            for (int i = 0; i < 4; ++i)
                if (w.money[i]) w.money[i]->setVisible((i < 2) == live);
        };
        if (st.closed) {
            paintedClosed = true;
            stripMode = "2";
            if (w.pnlCaption) w.pnlCaption->setLabel(-1, "Net P&L");
            if (w.liabilityCaption) w.liabilityCaption->setLabel(-1, "Fees " + feeRateText);
            showMoney(false);
        } else if (stripMode == "2") {
            stripMode = "1";
            if (w.pnlCaption) w.pnlCaption->setLabel(-1, "P&L");
            if (w.liabilityCaption) w.liabilityCaption->setLabel(-1, "Liability");
            showMoney(true);
        }
        if (w.strategyDropDown) {
            QPalette pal = w.strategyDropDown->palette();
            pal.setColor(QPalette::Window, QColor(kStripBlue.r, kStripBlue.g, kStripBlue.b));
            w.strategyDropDown->setPalette(pal);
        }
        if (w.status) w.status->setLabel(statusColour, qs(std::string(st.word)));
        for (gui::crLabel* l : {w.tradedAmount, w.countdown, w.years, w.baseRate})
            if (l) l->setLabel(statusColour, QString());
        if (w.title) {
            QFont f("Verdana");
            f.setPointSizeF(8.25);
            f.setBold(true);
            const int textTwips = gc::PixelsToTwips(QFontMetrics(f).horizontalAdvance(marketTitleText));
            // Both widths in twips: a title wider than its label is aligned left, otherwise the
            // alignment argument is empty.
            w.title->setAlignment(gc::PixelsToTwips(w.title->width()) < textTwips ? "left" : "");
            w.title->setLabel(statusColour, marketTitleText);
            w.title->setToolTipText(marketTitleText);
        }
        if (w.startTime) w.startTime->setLabel(statusColour, qs(runners.text(0, cm::kRunnerData)));
        if (w.marketType) w.marketType->setLabel(colour(kStripBlue), marketTypeText);
        // Falls back to the status word and "0" when the labels are missing.
        if (h.setInputPersistence)
            h.setInputPersistence(w.status ? w.status->Caption : qs(std::string(st.word)),
                                  w.persists ? w.persists->text() : QString("0"),
                                  w.persists ? w.persists->property("Tag").toString() : QString("0"));
    }
    // The countdown text is written on every refresh.
    if (w.countdown) w.countdown->setLabel(-1, qs(runners.text(0, cm::kRunnerTimeToStart)));

    const gc::FormatSettings format = gui::LocaleFormatSettings(s.currencySymbol);
    // The strategy's figures: not on the refresh that first paints a closed, unbooked market.
    if (!(paintedClosed && !booked)) {
        // Without distinct strategies the figures are read for strategy 0.
        const int64_t strategy =
            s.strategyDistinct && h.currentStrategy ? h.currentStrategy().toLongLong() : int64_t{0};
        if (const auto f = cm::ReadStripFigures(h.db(), raceId, strategy)) {
            const double values[4] = {f->liability, f->profitAndLoss, f->fees, f->netProfitAndLoss};
            for (int i = 0; i < 4; ++i) {
                // Mode "1" writes labels 0 and 1 (liability, P&L); any other mode writes 2 and 3
                // (fees, net P&L), the pair showMoney left visible.
                if ((i < 2) != (stripMode == "1") || !w.money[i]) continue;
                w.money[i]->setText(qs(cm::StripMoneyText(values[i], format)));
                setFore(w.money[i], cm::FigureColour(values[i]));
            }
        }
    }
    if (const auto m = cm::ReadMarketFigures(h.db(), raceId)) {
        if (w.years) w.years->setLabel(-1, qs(m->years));
        // The overround texts become the Back and Lay column headers.
        SetColumnHeader(*h.runners, "Back", qs(m->backOverround));
        SetColumnHeader(*h.runners, "Lay", qs(m->layOverround));
        if (w.tradedAmount) w.tradedAmount->setLabel(-1, qs(cm::TradedAmountText(m->tradedAmount, format)));
    }
}

}  // namespace tarvolen::app::mainwindow
