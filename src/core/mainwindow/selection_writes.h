#pragma once
// What the main window writes when the user picks runners or the market for the strategy it
// works with: a runner's tick (its box or its silk), every runner at once, and the strategy's
// presence in the market. Each write stores the new state as 0 or 1, tells whether a stored row
// took it (a runner or market without its strategy row takes nothing, and the window then undoes
// the tick), and asks for an immediate evaluation of the market (RaceTrigger) only when a
// selection became 1.

#include <cstdint>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

enum class SelectionWrite {
    NoRow,    // nothing stored changed: the tick is to be undone
    Cleared,  // stored 0, no trigger
    Set,      // stored 1, the market's RaceTrigger raised
};

// The runner's selection for the strategy (0 = all strategies together) in the market.
SelectionWrite WriteRunnerSelected(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                   bool selected);

// Every runner of the market selected for the strategy; the RaceTrigger raised once when any
// runner row took it.
SelectionWrite SelectAllRunners(db::Connection& db, int64_t raceId, int64_t strategyId);

// The strategy's presence in the market (tbl_Races_Strategies.Selected).
SelectionWrite WriteMarketPresence(db::Connection& db, int64_t raceId, int64_t strategyId, bool selected);

}  // namespace tarvolen::core::mainwindow
