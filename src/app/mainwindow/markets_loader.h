#pragma once
// The markets grid's loader (case 1 of the main window's refresh): reads the market list of the
// chosen day and filters, brings LV(1) up to date (in full, or keyed in place with new markets
// at their place in start order), runs the every-5th and every-10th extras, keeps the cursor
// rules and moves the focus to the first active market when asked.
//
// It works on the main window's variables through references, so the window keeps them as its
// own public members, and reaches the window's strips through hooks.

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

#include "app/gui/keyed_grid_refresh.h"
#include "core/mainwindow/markets_read.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::mainwindow {

// The window's variables the loader reads and writes.
struct MarketsLoaderVars {
    int& reload_all;
    int& goToFirstActive;
    int& crCalIndex;
    int& skipRefresh;
    int& yscroll;
    int64_t& FocusedRaceId;
    QDateTime& MarketFocusTime;
    int& MarketsRefreshCount;
    int& LastRefreshDay;
    QString& LastCountryDistinct;
    QString& MarketDateMin;
    QString& MarketDateMax;
    // 1: the next first-active search does not move to another day's tile (the window was
    // rebuilt on the day it showed before); cleared by that search.
    int& keepDay;
};

// What the loader asks of the window.
struct MarketsLoaderHooks {
    // The index of the last day tile (-1 when there is none) and a tile's date and range.
    std::function<int()> lastTileIndex;
    std::function<QDateTime(int tile)> tileDate;
    std::function<QString(int tile)> tileLower, tileUpper;
    // Day tile i becomes the chosen one (the others deselected, crCalOne showing its date).
    std::function<void(int tile)> chooseTile;
    std::function<void(const QDateTime& selectedDate)> loadCalendarDays;
    std::function<QString()> loadCountryDistinct;
    std::function<void()> loadFilters;
    // The footer, money labels and status icons.
    std::function<void()> footer;
    // The status caption of the focused market (cr_Lbl(4)).
    std::function<QString()> focusedStatus;
    // The filters in force: the keyword (txt_Horsename's Tag) and the in-memory lists.
    std::function<core::mainwindow::MarketsFilter()> filters;
    // closed_market_focus, seconds.
    std::function<int()> closedMarketFocus;
};

class MarketsLoader final {
  public:
    MarketsLoader(gui::Grid& grid, MarketsLoaderVars vars, MarketsLoaderHooks hooks,
                  const core::Clock& clock);

    // One refresh. Throws what the database throws; rows already changed stay changed and the
    // stale marks are renewed at the next refresh.
    void run(core::db::Connection& db);

    // The date range of the market query: the chosen tile's, or 2000-01-01 to 2099-01-01.
    std::pair<QString, QString> dateRange() const;

    // Figures of the last refresh (for tests and the benchmark).
    const gui::KeyedRefreshResult& lastResult() const { return last_; }
    bool lastSkipped() const { return skipped_; }

  private:
    QDateTime now() const;
    void updateHeader();
    void setCurrentRow(int row);
    void firstActive(core::db::Connection& db, const core::mainwindow::MarketsFilter& filter);

    gui::Grid& grid_;
    MarketsLoaderVars v_;
    MarketsLoaderHooks hooks_;
    const core::Clock& clock_;
    gui::KeyedGridRefresh refresh_;
    gui::KeyedRefreshResult last_;
    bool skipped_ = false;
    // The last read's rows, kept so that the next read reuses their memory.
    std::vector<core::mainwindow::MarketRow> rows_, spare_;
};

// The market list as records for the keyed refresh: column names, then one record per market,
// numbers as numbers and texts as texts.
class MarketsRecordSource final : public gui::RecordSource {
  public:
    explicit MarketsRecordSource(const std::vector<core::mainwindow::MarketRow>& rows) : rows_(rows) {}
    int columnCount() const override;
    QString columnName(int col) const override;
    bool next() override { return ++pos_ < int(rows_.size()); }
    QVariant value(int col) const override;

  private:
    const std::vector<core::mainwindow::MarketRow>& rows_;
    int pos_ = -1;
};

// The markets grid's header caption of the column keyed "market": "Event (n)".
QString MarketsHeaderCaption(int rows);

}  // namespace tarvolen::app::mainwindow
