#pragma once
// What a bet holds towards its step's stake: the one rule the engine's update sizes a bet with and
// replaceOrders reads a bet's change with. A trade may have several live bets at one step and side
// (an order no bet held, taken over by a bet split from the one it names; the trunks of an order
// moved while part of it matched); together they never hold more than the step's stake.
//
// A bet holds its matched part, plus its rest while it is live (placed or on its way); a waiting bet
// holds nothing until the cancel it waits for frees the size it takes.

#include <cstdint>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

struct StepHoldings {
    double own = 0;      // the bet itself as it stands: the size asked of it is compared with it
    double others = 0;   // the step's other bets on the bet's side
    double matched = 0;  // matched by all the step's bets on that side, the bet included
};

// The holdings of bet `betId`'s step and side (all 0 for a bet that does not exist).
StepHoldings StepHoldingsOf(db::Connection& db, int64_t betId);

}  // namespace tarvolen::core::engine
