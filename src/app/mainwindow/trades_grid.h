#pragma once
// The trades grid LV(3) of the main window: the trades of the market shown (the markets grid's
// current row, or the market picked from the market-type drop-down), or of its whole event,
// newest first by trade id; read through the live or the archive function by the event's archive,
// cancelled trades left out unless shown, at most max_records rows; reloaded in full after a
// change of market or when asked, else updated in place by trade id with new trades on top.

#include <QString>
#include <cstdint>
#include <functional>

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::mainwindow {

struct TradesSettings {
    bool strategyDistinct = false;  // strategy_distinct_enable is 1
    int64_t distinctTrade = 0;      // not 0: the focused market only; 0: its whole event
    int64_t showCancelledTrades = 1;
    QString currencySymbol;
    QString decimalSeparator = ".";
};

struct TradesHost {
    std::function<core::db::Connection&()> db;
    gui::Grid* markets = nullptr;  // LV(1)
    gui::Grid* trades = nullptr;   // LV(3)
    std::function<TradesSettings()> settings;
    std::function<QString()> pickTag;          // Picture3's Tag ("0" = no pick)
    std::function<QString()> currentStrategy;  // CurrentStrategy
    int64_t* tradesRaceId = nullptr;           // TradesRaceId
    int* reloadAllTrades = nullptr;            // reload_all_trades
    std::function<int()> maxRecords;           // max_records
};

class TradesGridLoader final {
  public:
    explicit TradesGridLoader(TradesHost host);
    // The trades step of RefreshMainGrid (grid 3). Errors propagate to the refresh frame.
    void refresh();

  private:
    TradesHost host_;
};

}  // namespace tarvolen::app::mainwindow
