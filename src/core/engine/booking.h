#pragma once
// Booking closed markets: once a market is closed and every placed bet carries
// its settled result, its trades get their net profit, the commission is
// charged, the per-market and per-strategy results and streaks are written, and
// its trades and bets move into the archive tables. The event's totals are then
// carried to its parent market.
//
// Both procedures may run again on a booked market: they read live and
// archived rows alike and give the same figures; the archive copy skips rows
// already there. Each runs in one write transaction, so the archive copy and
// the removal of the live rows happen together. A booking's work follows the
// market booked, not the strategies' histories: what their figures sum over
// every market is kept beside the per-market rows, and their streaks are read
// through an index from the newest trade back.

#include <cstdint>

#include "core/base/clock.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// Books market `raceId`. `resetStrategyId` names a strategy whose trade counts
// on this market are booked as 0 (its reset), 0 for none. Leaves the market as
// it is while it is not closed, a placed bet lacks its result or a placement is
// still undecided.
void sp_BookRace(db::Connection& db, int64_t raceId, int64_t resetStrategyId,
                 const Clock& clock = Clock::program());

// Whether sp_BookRace would book market `raceId` now with live bets to archive: it is closed, it
// has bets on the books, and no placed bet lacks its result nor is a placement undecided.
bool ReadyToBook(db::Connection& db, int64_t raceId);

// Carries the totals of the event of market `raceId` onto the event's parent
// market once no placed bet of the event lacks its result, and queues the win
// sound when the event won more than the set minimum.
void sp_BookEvent(db::Connection& db, int64_t raceId, const Clock& clock = Clock::program());

}  // namespace tarvolen::core::engine
