#pragma once
// What the changes to bets already on the exchange share (cancelOrders, replaceOrders and the
// procedure of a bet below the minimum, below_minimum.h): the bet as they read it, the write of a
// state that another writer may have changed meanwhile, the delete follow-ups, and one cancelOrders
// job under way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

// A bet as a change to it reads it.
struct BetRow {
    BetKey key;
    std::string side, persistence, marketId, status, created, orderType;
    std::optional<int64_t> exchangeId, waiting;
    double required = 0, price = 0, size = 0;
    std::optional<double> updateSize, updatePrice;
    int64_t belowMin = 0;
    bool requiredKnown = false, priceKnown = false;  // RequiredSize, RequiredPrice present
    bool deleted = false;
    bool recheck = false;  // ReCheckRequired: its state waits for a read of the exchange
    bool found = false;
    // Recorded ended: cancelled, lapsed or voided (deleted), or matched whole or settled as a read of
    // the exchange left it. Nothing of its order rests there to cancel or move.
    bool ended() const { return deleted || ((status == "M" || status == "S") && !recheck); }
};
BetRow readBet(db::Connection& db, int64_t betId);

// A job's bet id (or another whole number) as text; 0 when it is none.
int64_t parseId(const std::string& text);
// Sizes and prices equal to the cent.
bool same(double a, double b);

// A state write that found the bet changed since it was read: the other writer's record stands
// and the exchange's current orders decide (the bet is flagged for a recheck while it is live).
void otherWriterWon(db::Connection& db, int64_t betId, int64_t nBet, std::string_view process,
                    std::string_view what, TradeNote& note);

// The delete follow-ups of a bet cancelled for good.
void deleteFollowUps(db::Connection& db, const BetRow& b, const StepOptions& opt, TradeNote& note);

// One cancelOrders job under way: the bet as read at its start, the minimum stake, the step's options
// and the lines collected for the trade's note.
struct CancelRun {
    CancelRun(JobContext& job, const BetRow& bet);
    JobContext& job;
    db::Connection& db;
    const BetRow& b;
    const double minStake;
    const StepOptions opt;
    TradeNote note;
    bool recalculate = false;  // the market is recalculated once the cancel's record is committed

    // Inside the record of a cancel made: the bet ends cancelled, provided nothing contradicts the
    // cancel (the bet still holds the order cancelled, was not deleted and has no result). False,
    // with the other writer's record left standing, when something does.
    bool endCancelled();
    // The same condition on another write of the bet's state: `set` is the SET part of the update,
    // its own parameters bound before the bet's.
    template <typename... Args>
    bool writeUnchanged(const std::string& set, const Args&... args) {
        db.execute("UPDATE tbl_Bets SET " + set +
                       " WHERE ID = ? AND ifnull(Deleted, 0) = ? AND BF_Bet_ID = ? AND ProfitLoss IS NULL",
                   args..., b.key.betId, b.deleted ? int64_t{1} : int64_t{0}, *b.exchangeId);
        return written();
    }
    // Whether the write just made took: else the other writer won.
    bool written();
};

}  // namespace tarvolen::core::processor::orders
