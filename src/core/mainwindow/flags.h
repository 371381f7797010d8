#pragma once
// Runner flags: a mark the user keeps on a runner across all its markets (0 none,
// 1 red, 2 black), copied onto the runner's row of each market, and summed up per
// market (1 when any runner is red, else 2 when any is black, else 0).

#include <cstdint>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

inline constexpr int kFlagNone = 0, kFlagRed = 1, kFlagBlack = 2;

// Recomputes tbl_Races.RedFlag of market `raceId`, or of every market when it is 0, from the flags of
// its runners. A market without runner rows keeps its flag.
void sp_Flags(db::Connection& db, int64_t raceId);

// Sets the runner's flag (0, 1 or 2; anything else throws std::invalid_argument) in tbl_Horses and
// on its row of every market, and the markets' flags, in one transaction. False when the runner has
// no tbl_Horses row (nothing written).
bool SetRunnerFlag(db::Connection& db, int64_t horseId, int flag);

}  // namespace tarvolen::core::mainwindow
