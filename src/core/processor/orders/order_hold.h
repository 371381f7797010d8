#pragma once
// The life of a change of an order already on the exchange (a cancel or a move), in one place.
//
//   sent     cancelOrders or replaceOrders sends it (change_orders.cpp); an answer that says what
//            became of the order is recorded there and ends its life.
//   refused  the exchange answered BET_TAKEN_OR_LAPSED: the order matched, lapsed or was cancelled
//            first (by a cancel or a move of ours whose answer was lost, say);
//   lost     no answer came, or one that cannot be read: the exchange may have made the change.
//   held     a refused or lost change holds the order (HoldForRead): in one write the bet is flagged
//            for a recheck (ReCheckRequired 1), its tbl_OrderHolds row names the order, and the read
//            of the order is queued at once (a look-up of the order alone, or a lost move's
//            look-up, which also finds the order a move put in its place); after a call that got no
//            answer, once more a few seconds later (the request may reach the exchange after the
//            call gave up, and change the order after the first read). While held, nothing of
//            the program's own is sent of the order: the engine queues no change of the bet
//            (engine::HeldForRead), and a change queued before the hold sends nothing when it runs
//            (WaitForRead) — the engine decides again once the bet is read. A cancel the user asked
//            for is never dropped: it waits for the read (its hold row's UserCancel) and goes then.
//   read     an ask of the current orders sent after the answer (NoteOrderReadNeeded numbers the
//            asks: one sent before it reads nothing of the order) records the bet, or the cleared
//            orders record it ended.
//   released the write that records it ends the hold in that same write (the database trigger
//            trig_Bets_HoldRead: recheck flag cleared, bet deleted, or the order a lost move put in
//            place of the old one taken over), and queues the user's waiting cancel, which is sent
//            if the order still rests. A later flag of the bet (an ask of the open bets that failed)
//            holds nothing: only a refused or lost change holds an order.
//
//   stopped a change that a stop closes without its answer (a start closes so what a killed run had
//            started, Exit what no reader had taken) gives its bet back in that same write, and holds
//            the order where the request may have gone; a user's cancel is queued again (the
//            database trigger trig_SysRetrieve2_ChangeAborted). A read that splits off what a user's
//            waiting cancel was for passes the cancel on to the bet that holds it (PassUserCancel),
//            and a user's cancel never lets the waiting bet of a stake change go out.
//
// What the reads themselves keep for the run (bet_decision.cpp): which orders lost a cancel or a
// move (their cleared record is asked CANCELLED first; a lost move's job row keeps it over a start),
// the asks' numbers, and the lost moves whose rest is awaited. A hold outlives a start in its row:
// the first read after the start, always sent after the answers of the run before, releases it.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/processor/orders/order_changes.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

// What held an order.
enum class HoldWhy {
    CancelRefused,  // a cancel answered BET_TAKEN_OR_LAPSED
    MoveRefused,    // a move answered BET_TAKEN_OR_LAPSED (it placed nothing)
    CancelLost,     // a whole cancel whose answer was lost
    MoveLost,       // a move whose answer was lost (it may have put a new order in the old one's place)
};

// Holds order `exchangeId` of bet `bet` for the job `job` that sent the change,
// and queues its read: in one transaction (a savepoint of the caller's, when it has one) with the
// trade's note, whose lines are written and cleared. A user's cancel that held it waits for the
// read as well. A lost move's job row keeps the order (parameters3) for the wait for its rest.
// `callLost`: the call itself failed (no answer came), so the request may still reach the exchange
// later: the order is read a second time kLostAnswerSecondRead after.
void HoldForRead(JobContext& job, const BetKey& bet, int64_t exchangeId, HoldWhy why, TradeNote& note,
                 bool callLost = false);

// Whether the change `job` would send of bet `b`'s order must wait: the order is held. Noted in the
// trade's note: a change of the program's own is dropped (the engine decides again once the bet is
// read); a cancel the user asked for waits, and is queued again as the read ends the hold.
bool WaitForRead(JobContext& job, const BetRow& b, TradeNote& note);

// Bet `taker` holds part of what bet `from` held (a lost move's rest split from it by the read, or an
// order of its reference taken over for it): a cancel the user asked for that waits for `from`'s read
// goes to `taker` as well, queued in the caller's write, so that nothing of what the user cancelled
// rests because a read moved it to another bet.
void PassUserCancel(db::Connection& db, int64_t from, int64_t taker);

// A cancel the user asked for, of bet `b` whose placement is under way (sent, its outcome not known
// yet): it waits for that outcome, and goes once the bet holds its order (a hold of the bet with no
// order, BF_Bet_ID 0, that the placement's record ends as a read ends a hold). False when the bet
// is no longer live. Written in the caller's transaction, noted in the trade's note.
bool PlacementUnderWay(JobContext& job, const BetRow& b, TradeNote& note);

// A cancel the user asked for (the windows' cancels and the runner hedge's), as its job row says.
bool AskedByUser(const JobContext& job);

// How long after a lost answer its order is read a second time (HoldForRead).
inline constexpr std::chrono::seconds kLostAnswerSecondRead{5};

// The result text of a user's cancel that waits for the read of its held order.
inline constexpr const char* kWaitsForRead = "WAITS FOR READ";

}  // namespace tarvolen::core::processor::orders
