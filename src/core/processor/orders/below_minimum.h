#pragma once
// A bet below the minimum stake.
//
// Such a bet goes out with the minimum added at a holding price, where no one is meant to take it,
// and must leave it within seconds: the surplus is cancelled (a size reduction) and the rest moved to
// the bet's price. The procedure's own cancels carry their try in parameters2 (placeOrders queues
// the first as "1"). A try that fails is followed by the next one 3 s later, which first asks the
// exchange what the order holds, since an answer lost on its way may belong to a reduction the
// exchange made. After kReductionTries the reduction is given up: the whole order is cancelled, in
// kWholeCancelTries tries at most, and the bet ends with a note saying why. Three tries of each keep
// an order at the holding price some 15 s at most; with one call in ten spoiled, one reduction in a
// thousand is given up.
// The move to the bet's price that follows the reduction counts among the reduction's tries: a move
// that fails, or that is not sent (its job waited too long in the queue, or its price is none the
// exchange takes), is followed by the next try, which finds the order reduced and moves it again at
// the bet's own price as it reads it then. A bet whose own price is none the exchange takes goes
// straight to the cancel of the whole order.

#include <chrono>
#include <optional>
#include <string>

#include "core/processor/orders/order_changes.h"

namespace tarvolen::core::processor::orders {

inline constexpr int kReductionTries = 3;
inline constexpr int kWholeCancelTries = 3;
inline constexpr std::chrono::seconds kNextTryAfter{3};

// The try of cancel `job` of bet `b` in the procedure (from 1); 0 for any other cancel.
int BelowMinTry(const JobContext& job, const BetRow& b);

// The state of the bet's order as a later try finds it before it sends anything.
struct HeldOrder {
    enum class Kind { Unknown, Ended, Open };
    Kind kind = Kind::Unknown;
    double matched = 0, remaining = 0;
    std::string failure;
};

// What a try of the procedure sends: the reduction, or (`whole`) a cancel of all the order holds,
// `held` as a later try found it before.
struct TryPlan {
    bool whole = false;
    HeldOrder held;
};
// A later try (from the second) looks at the order before it sends anything: it may find the try's
// work done or not to be done (an outcome, the job's end), or say what to send.
std::optional<JobOutcome> LookBeforeTry(CancelRun& c, int tryNo, TryPlan& plan);

// The records of a cancel of the procedure that the exchange made, inside the record's transaction:
// the whole order's cancel (`plan.whole`), a cancel that took the surplus and the stake together, and
// the reduction, after which the move to the bet's price follows.
void WholeOrderCancelled(CancelRun& c, const TryPlan& plan, double cancelled);
void StakeAndSurplusCancelled(CancelRun& c);
void ReductionMade(CancelRun& c);

// A try that failed (`tryNo` from BelowMinTry) is followed by the next one.
void TryFailed(CancelRun& c, int tryNo);

// The move after the reduction of bet `b` failed or was not sent: the procedure's next try follows,
// unless another cancel of the bet is on its way (that one decides the bet). With `noPrice` the
// bet's own price is none the exchange takes, so that no move can be made: the whole order is
// cancelled at once.
void MoveNotMade(JobContext& job, const BetRow& b, TradeNote& note, bool noPrice);

// Bet `betId`, below the minimum and just moved to its price, gets back the persistence it asked
// (its order went out to lapse, at the holding price) where its market allows it as it would allow
// a placement; elsewhere its order keeps LAPSE, which the bet then shows.
void GivePersistenceBack(db::Connection& db, int64_t betId, TradeNote& note);

}  // namespace tarvolen::core::processor::orders
