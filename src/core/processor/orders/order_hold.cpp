// Holds on orders whose change was refused or lost its answer (order_hold.h tells the whole life).

#include "core/processor/orders/order_hold.h"

#include "core/base/job_time.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/engine/throttle.h"

namespace tarvolen::core::processor::orders {

namespace {

const char* whyText(HoldWhy why) {
    switch (why) {
        case HoldWhy::CancelRefused:
        case HoldWhy::MoveRefused:
            return "refused";
        case HoldWhy::CancelLost:
            return "cancel lost";
        case HoldWhy::MoveLost:
            return "move lost";
    }
    return "";
}

bool isCancel(const JobContext& job) {
    return equalsNoCase(job.process, "cancelOrders");
}

}  // namespace

bool AskedByUser(const JobContext& job) {
    return isCancel(job) && job.parameters3 == engine::kAskedByUser;
}

void HoldForRead(JobContext& job, const BetKey& bet, int64_t exchangeId, HoldWhy why, TradeNote& note,
                 bool callLost) {
    db::Connection& db = job.db();
    const bool user = AskedByUser(job);
    const int64_t betId = bet.betId;
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", betId);
    // A hold of the bet already standing (an earlier change of the same order) takes the newer reason;
    // a user's cancel waiting on it keeps waiting.
    db.execute(
        "INSERT INTO tbl_OrderHolds (ID_Bet, BF_Bet_ID, Why, UserCancel) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (ID_Bet) DO UPDATE SET BF_Bet_ID = ?2, Why = ?3, UserCancel = max(UserCancel, ?4), "
        "Since = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')",
        betId, exchangeId, whyText(why), user ? 1 : 0);
    // The job's row names the order it held. A lost move's row, left with no result, is what keeps
    // the wait for its rest over a start (kMoveAnswerLostJobs); a refused change's gets its result
    // now, so that a stop before the job's closing leaves no such row.
    const bool refused = why == HoldWhy::CancelRefused || why == HoldWhy::MoveRefused;
    db.execute(refused ? "UPDATE tbl_SysRetrieve2 SET parameters3 = ?, result = 1 WHERE ID = ?"
                       : "UPDATE tbl_SysRetrieve2 SET parameters3 = ? WHERE ID = ?",
               std::to_string(exchangeId), job.id);
    // What the reads learn from it: a lost cancel or a refused move ended the order or nothing (its
    // cleared record is asked CANCELLED first, and no order is looked for in its place); a lost move
    // may have put one there.
    if (why == HoldWhy::MoveRefused || why == HoldWhy::CancelLost) NoteChangeSent(db, exchangeId, false);
    if (why == HoldWhy::MoveLost) NoteChangeSent(db, exchangeId, true);
    // The read, at once, whatever other ask of the order went out before the answer.
    if (why == HoldWhy::MoveLost)
        QueueMoveLookUp(db, exchangeId);
    else
        QueueBetLookUp(db, exchangeId);
    if (callLost) {
        // A request that got no answer may still reach the exchange after the call gave up, and
        // change the order after the read above found it resting: the order is read once more a
        // little later, whatever that read found.
        db::NewJob again = OrderJob("listCurrentOrders", "\"" + std::to_string(exchangeId) + "\"");
        again.dateStart = JobTimestamp(job.clock().now() + kLostAnswerSecondRead);
        db::QueueJob(db, again);
    }
    if (user)
        note.line(bet.nBet, "Cancel asked by the user: it is sent again once bf_bet_id=" +
                                std::to_string(exchangeId) + " is read, if the order still rests");
    AppendTradeNote(db, bet.tradeId, note.text());
    tx.commit();
    note.clear();
}

void PassUserCancel(db::Connection& db, int64_t from, int64_t taker) {
    if (from == taker || taker <= 0) return;
    db.execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters3, priority, MaxAttempts, DateStart, "
        "note) "
        "SELECT 'cancelOrders', CAST(?2 AS TEXT), ?3, 1, 1, NULL, 'asked by the user for bet ' || ?1 || "
        "', part of whose order bet ' || ?2 || ' holds since its read' FROM tbl_OrderHolds WHERE ID_Bet = ?1 "
        "AND UserCancel <> 0",
        from, taker, std::string(engine::kAskedByUser));
    // The engine keeps off the bet until the cancel's answer, as it does while any cancel of it is on
    // its way.
    if (db.changes() > 0) db.execute("UPDATE tbl_Bets SET SkipThrottle = 1 WHERE ID = ?", taker);
}

bool PlacementUnderWay(JobContext& job, const BetRow& b, TradeNote& note) {
    db::Connection& db = job.db();
    db.execute(
        "INSERT INTO tbl_OrderHolds (ID_Bet, BF_Bet_ID, Why, UserCancel) SELECT ID, 0, 'placement', 1 FROM "
        "tbl_Bets WHERE ID = ? AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0 AND Status = 'N' "
        "ON CONFLICT (ID_Bet) DO UPDATE SET UserCancel = 1",
        b.key.betId);
    if (db.changes() == 0) return false;
    note.line(b.key.nBet,
              "Cancel asked by the user waits: the bet's placement is under way; the cancel goes once the "
              "bet holds its order");
    return true;
}

bool WaitForRead(JobContext& job, const BetRow& b, TradeNote& note) {
    if (!b.exchangeId) return false;
    db::Connection& db = job.db();
    const std::string order = "bf_bet_id=" + std::to_string(*b.exchangeId);
    if (AskedByUser(job)) {
        // Checked and marked in one statement: a read that ends the hold meanwhile finds the mark,
        // or the hold is gone and the cancel goes now.
        db.execute(
            "UPDATE tbl_OrderHolds SET UserCancel = 1 WHERE ID_Bet = ?1 AND BF_Bet_ID = (SELECT BF_Bet_ID "
            "FROM tbl_Bets WHERE ID = ?1)",
            b.key.betId);
        if (db.changes() == 0) return false;
        note.line(b.key.nBet, "Cancel asked by the user waits: " + order +
                                  " is being read (a change of it was refused or lost its answer); the "
                                  "cancel goes once it is read, if the order still rests");
        return true;
    }
    if (!engine::HeldForRead(db, b.key.betId)) return false;
    note.line(b.key.nBet, "Not sent: " + order +
                              " was answered taken or lapsed, or a cancel or move of it lost its answer; "
                              "nothing more is sent of it until it is read");
    return true;
}

}  // namespace tarvolen::core::processor::orders
