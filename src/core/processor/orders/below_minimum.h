#pragma once
// A bet below the minimum stake.
//
// Such a bet goes out with the minimum added at a holding price, where no one is meant to take it,
// and must leave it within seconds. Its steps:
//   1. placeOrders sends the stake and the minimum at the holding price (place_orders.cpp) and, with
//      nothing of it matched, begins the procedure (beginBelowMinimum): try 1 is queued. With part of
//      it matched, what rests is cancelled (cancelRestAtHoldingPrice).
//   2. A try is a cancelOrders job. The first sends the reduction (the minimum cancelled, the stake
//      left at the holding price) at once; a later one first asks the exchange what the order holds
//      (lookBeforeTry), since an answer lost on its way may belong to a reduction or a move the
//      exchange made: it then reduces, moves (a reduction made already), cancels the whole order, or
//      leaves an order that has ended to the exchange's orders.
//   3. The reduction made (reductionMade), the bet is moved to its price by a replaceOrders job, whose
//      record gives the bet back its persistence (givePersistenceBack) and ends the procedure.
//   4. A try or a move that fails, or a move that is not sent (its job waited too long in the queue,
//      or its price is none the exchange takes), is followed by the next try 3 s later (tryFailed,
//      moveNotMade). After kReductionTries the reduction is given up: the whole order is cancelled,
//      in kWholeCancelTries tries at most, and the bet ends with a note saying why
//      (wholeOrderCancelled). A bet whose own price is none the exchange takes goes straight to the
//      cancel of the whole order. With every try spent the user is warned and the whole order's
//      cancel goes on being tried, ever less often (kSpentTryFirst, doubling to kSpentTryMost),
//      until the order ends or the bet holds another: an order left at the holding price would be
//      taken whole by anyone who met it there.
// Three tries of each keep an order at the holding price some 15 s at most; with one call in ten
// spoiled, one reduction in a thousand is given up.
//
// The procedure's state is its bet's row of tbl_BetsBelowMin: the order at the holding price its
// tries are for, the try under way and whether a move was tried. A try is a cancelOrders job of the
// bet with a parameters2 (the try's number, a label for the System Monitor: the state is read from
// the table); one finds its order there, and sends nothing once the bet holds another order or is no
// longer below the minimum (IsBelowMin 0: the move recorded, the bet ended).

#include <chrono>
#include <optional>
#include <string>

#include "core/processor/orders/order_changes.h"

namespace tarvolen::core::processor::orders {

inline constexpr int kReductionTries = 3;
inline constexpr int kWholeCancelTries = 3;
inline constexpr std::chrono::seconds kNextTryAfter{3};
inline constexpr std::chrono::seconds kSpentTryFirst{30};
inline constexpr std::chrono::seconds kSpentTryMost{300};

// Step 1: bet `betId` went out at the holding price as exchange order `exchangeId`, nothing of it
// matched: its first try (the reduction) is queued. Within the caller's transaction, if any.
void beginBelowMinimum(db::Connection& db, int64_t betId, int64_t exchangeId);

// Step 1 when part of the order matched at the holding price as it was placed (or as a placement
// whose answer was lost is adopted): what matched stays on the bet, matched money whatever the price,
// and what rests there is cancelled at once, as the procedure's first cancel of the whole order; no
// reduction or move follows, so that the bet never holds more than it did. Within the caller's
// transaction, if any.
void cancelRestAtHoldingPrice(db::Connection& db, int64_t betId, int64_t exchangeId);

// The try of the procedure that cancel `c` carries (from 1; past the last, one more cancel of the whole
// order); 0 for any other cancel. A try queued for an order the bet holds no more, or for a bet no longer
// below the minimum, ends the job at once
// (`skipped`, its note line appended), sending nothing.
int tryOfCancel(CancelRun& c, std::optional<JobOutcome>& skipped);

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
// Step 2: a later try (from the second) looks at the order before it sends anything: it may find the
// try's work done or not to be done (an outcome, the job's end, its note appended), or say what to
// send.
std::optional<JobOutcome> lookBeforeTry(CancelRun& c, int tryNo, TryPlan& plan);

// The records of a cancel of the procedure that the exchange made, inside the record's transaction:
// the reduction (step 3: the move to the bet's price follows), a cancel that took the stake and the
// surplus together, and the whole order's cancel (`plan.whole`).
void reductionMade(CancelRun& c);
void stakeAndSurplusCancelled(CancelRun& c);
void wholeOrderCancelled(CancelRun& c, const TryPlan& plan, double cancelled);

// Step 4: try `tryNo` failed: the next one follows.
void tryFailed(CancelRun& c, int tryNo);
// The move after the reduction of bet `b` failed or was not sent: the procedure's next try follows,
// unless another cancel of the bet is on its way (that one decides the bet). With `noPrice` the
// bet's own price is none the exchange takes, so that no move can be made: the whole order is
// cancelled at once.
void moveNotMade(JobContext& job, const BetRow& b, TradeNote& note, bool noPrice);

// At a start: every bet still in the procedure, none of whose order jobs is left (the program was
// stopped, or killed, before the next step was queued or while one was under way), goes on with its
// next try at once, which looks at the order first: it reduces and moves it, or cancels it whole,
// from what the exchange holds. So does a bet whose only job left is a try that waits for a later
// time than a try's usual spacing (the backed-off cancel of an order whose tries were spent): that
// try, never started, is closed as not run ("SKIP") and sent now in its place, so that no order waits
// at the holding price for a time set before the stop, and no order has two tries on their way. A
// try whose tries were all spent is given the cancel of the whole order once more. Returns how many
// went on. With `onlyBet`, that bet alone, while the program runs: its try or move was closed by an
// error of its own run with no try left, and nothing else would take the procedure's next step.
int resumeBelowMinimum(JobContext& job, std::optional<int64_t> onlyBet = std::nullopt);

// Step 3's end: bet `betId`, below the minimum and just moved to its price, gets back the persistence
// it asked (its order went out to lapse, at the holding price) where its market allows it as it would
// allow a placement; elsewhere its order keeps LAPSE, which the bet then shows.
void givePersistenceBack(db::Connection& db, int64_t betId, TradeNote& note);

}  // namespace tarvolen::core::processor::orders
