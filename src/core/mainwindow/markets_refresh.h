#pragma once
// Window-free rules of the main window's refresh cycle: where a market new to the grid goes, and
// when the runners timer reloads the runners grid.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// What places a market among the rows: its local start to the second, its event and the order
// of its market type.
struct MarketPlace {
    std::string datetimeOrd;  // "yyyy-mm-dd hh:mm:ss"
    std::string eventName;
    int64_t marketTypeOrd = 0;
};

// The 0-based index a new market is inserted at among `rowCount` rows (`placeOf(r)` for r from
// 0): after the last row with an earlier start; among markets with the same start, after the
// markets of its own event with a smaller or equal market-type order, and before the rows of
// other events at that start when its event has none there yet. The search runs upward from the
// current last row, so several markets inserted in one refresh keep their order.
int MarketInsertIndex(int rowCount, const std::function<MarketPlace(int row)>& placeOf,
                      const MarketPlace& fresh);

// The price-download marker of a market: its full lastpricedownload text; a NULL and a missing
// market are states of their own.
std::string RunnersMarker(db::Connection& db, int64_t raceId);

// When the runners timer reloads the runners grid: with no market shown yet, on every tick;
// otherwise when the focus target (the picked sibling market, else the markets grid's current
// row) differs from the market shown, when a full reload is asked, when the marker changed
// since the last reload, or after forget(). While the refresh is paused nothing reloads and the
// marker is not taken, so the change is still seen once the pause ends.
class RunnersReloadGate final {
  public:
    bool due(int64_t focusTarget, int64_t focusedRaceId, bool reloadAllRunners, const std::string& marker,
             bool paused);
    // laspricedownload := 0: the next tick counts as a change.
    void forget() { known_ = false; }

  private:
    bool known_ = false;
    std::string marker_;
};

}  // namespace tarvolen::core::mainwindow
