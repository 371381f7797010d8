#pragma once
// What the main window writes when the user picks runners or the market for the strategy it
// works with: a runner's tick (its box or its silk), every runner at once, and the strategy's
// presence in the market. Each write stores the new state as 0 or 1 and tells whether a stored row
// took it (a runner or market without its strategy row takes nothing, and the window then undoes
// the tick). A runner's box asks for an immediate evaluation of the market (RaceTrigger) only when
// it became 1, its silk whatever the direction; the presence box only marks the market
// (TriggerActive), both ways, and its next regular evaluation takes the change up.

#include <cstdint>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

enum class SelectionWrite {
    NoRow,    // nothing stored changed: the tick is to be undone
    Cleared,  // stored 0
    Set,      // stored 1
};

// When a runner's selection raises the market's RaceTrigger.
enum class SelectionTrigger {
    WhenSelected,  // the check box: only a tick asks for the evaluation
    Always,        // the silk: either direction
};

// The runner's selection for the strategy (0 = all strategies together) in the market.
SelectionWrite WriteRunnerSelected(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                   bool selected, SelectionTrigger trigger = SelectionTrigger::WhenSelected);

// Every runner of the market selected for the strategy; the RaceTrigger raised once when any
// runner row took it.
SelectionWrite SelectAllRunners(db::Connection& db, int64_t raceId, int64_t strategyId);

// The strategy's presence in the market (tbl_Races_Strategies.Selected), and TriggerActive of the
// market whichever way it went; no tbl_SysThrottle row.
SelectionWrite WriteMarketPresence(db::Connection& db, int64_t raceId, int64_t strategyId, bool selected);

}  // namespace tarvolen::core::mainwindow
