#pragma once
// What a bet holds towards its step's stake: the one rule the engine's update sizes a bet with and
// replaceOrders reads a bet's change with. A trade may have several live bets at one step and side
// (an order no bet held, taken over by a bet split from the one it names; the trunks of an order
// moved while part of it matched); together they never hold more than the step's stake.
//
// A bet holds its matched part, plus its rest while it is live (placed or on its way); a waiting bet
// holds nothing until the cancel it waits for frees the size it takes. Another bet of the step whose
// change is on its way (a replaceOrders or cancelOrders job of it still open, the move asked of it
// earlier in the same engine run included) holds the size asked of it: the stake of the waiting bet
// written for it while one waits for its cancel, else its UpdateSize; never less than it matched. So
// two bets changed in one engine run are not each sized against the other's old stake, and a change
// long done (its UpdateSize left behind) counts no more.

#include <cstdint>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

struct StepHoldings {
    double own = 0;      // the bet itself as it stands, what is asked of it not counted: the size
                         // asked is compared with it
    double others = 0;   // the step's other bets on the bet's side, each at its asked size while its
                         // change is on its way
    double matched = 0;  // matched by all the step's bets on that side, the bet included
};

// The holdings of bet `betId`'s step and side (all 0 for a bet that does not exist).
StepHoldings StepHoldingsOf(db::Connection& db, int64_t betId);

}  // namespace tarvolen::core::engine
