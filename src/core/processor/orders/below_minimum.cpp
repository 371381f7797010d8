// The procedure of a bet below the minimum stake (below_minimum.h), step by step: its state, its
// beginning, a try's check of the order it is for and the later try's look at the order, the records
// of what the exchange cancelled, the next try, the move not made, the persistence given back after
// the move, and the start's resumption of a procedure left half done.

#include "core/processor/orders/below_minimum.h"

#include <algorithm>
#include <vector>

#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/processor/orders/kept_answers.h"

namespace tarvolen::core::processor::orders {

namespace {

constexpr int kLastTry = kReductionTries + kWholeCancelTries;

// ---- The state: the bet's row of tbl_BetsBelowMin ----------------------------------------------

struct ProcedureState {
    int64_t order = 0;  // the exchange order at the holding price the tries are for
    int tryNo = 0;      // the try under way (beyond kLastTry: every try spent)
    bool moveTried = false;
};

std::optional<ProcedureState> readState(db::Connection& db, int64_t betId) {
    auto& st = db.cached("SELECT BF_Bet_ID, Try, MoveTried FROM tbl_BetsBelowMin WHERE ID_Bet = ?");
    st.bindAll(betId);
    std::optional<ProcedureState> s;
    if (st.step()) s = ProcedureState{st.getInt64(0), static_cast<int>(st.getInt64(1)), st.getInt64(2) != 0};
    st.reset();
    return s;
}

// Try `tryNo` for order `exchangeId` is the one under way. A move tried counts for the same order only.
void writeState(db::Connection& db, int64_t betId, int64_t exchangeId, int tryNo) {
    db.execute(
        "INSERT INTO tbl_BetsBelowMin (ID_Bet, BF_Bet_ID, Try, MoveTried, LastUpdate) VALUES (?1, ?2, ?3, 0, "
        "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')) ON CONFLICT (ID_Bet) DO UPDATE SET "
        "MoveTried = CASE WHEN BF_Bet_ID = excluded.BF_Bet_ID THEN MoveTried ELSE 0 END, "
        "BF_Bet_ID = excluded.BF_Bet_ID, Try = excluded.Try, LastUpdate = excluded.LastUpdate",
        betId, exchangeId, static_cast<int64_t>(tryNo));
}

void noteMoveTried(db::Connection& db, int64_t betId) {
    db.execute("UPDATE tbl_BetsBelowMin SET MoveTried = 1 WHERE ID_Bet = ?", betId);
}

// Try `tryNo` of bet `betId`, for order `exchangeId`, written as the one under way and queued to start
// at `dateStart` (at once when empty). A try past the last is one more cancel of the whole order.
void queueTry(db::Connection& db, int64_t betId, int64_t exchangeId, int tryNo,
              const std::string& dateStart) {
    db::Transaction tx(db);
    writeState(db, betId, exchangeId, tryNo);
    db::NewJob job = OrderJob("cancelOrders", std::to_string(betId), std::to_string(tryNo));
    if (!dateStart.empty()) job.dateStart = dateStart;
    db::QueueJob(db, job);
    tx.commit();
}

// ---- The tries ---------------------------------------------------------------------------------

// Queues try `next` of the procedure for bet `b`, a few seconds from now; the first cancel of the
// whole order notes why (`givenUp`, by default the reduction's tries spent). With every try spent
// the user is warned once, and the whole order's cancel is tried again ever less often.
void queueNextTry(JobContext& job, const BetRow& b, int next, TradeNote& note, std::string givenUp = {}) {
    if (givenUp.empty())
        givenUp = "the reduction could not be made in " + std::to_string(kReductionTries) + " tries";
    db::Connection& db = job.db();
    const BetKey& k = b.key;
    if (next > kLastTry) {
        const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
            LookUpBackOff(next - kLastTry, kSpentTryFirst, kSpentTryMost));
        queueTry(db, k.betId, *b.exchangeId, next, JobTimestamp(job.clock().now() + wait));
        const std::string again = "its cancel is tried again in " + std::to_string(wait.count()) + " s";
        if (next == kLastTry + 1) {
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0",
                       k.betId);
            const std::string why =
                "Stake below minimum: neither the reduction nor a cancel of the whole order could be made "
                "in " +
                std::to_string(kLastTry) + " tries; the order rests at the holding price until " +
                "a cancel is made or the exchange ends it";
            note.line(k.nBet, why + "; " + again);
            core::WriteLog("WARNING: cancelOrders: bet " + std::to_string(k.betId) +
                           " bf_bet_id=" + std::to_string(*b.exchangeId) + ": " + why +
                           " (tried again ever less often, every " + std::to_string(kSpentTryMost.count()) +
                           " s at the most)");
        } else {
            note.line(k.nBet, "Stake below minimum: the whole order could not be cancelled; " + again);
        }
        return;
    }
    queueTry(db, k.betId, *b.exchangeId, next, JobTimestamp(job.clock().now() + kNextTryAfter));
    note.line(k.nBet, next > kReductionTries
                          ? "Stake below minimum: " + givenUp + "; the whole order is cancelled (try " +
                                std::to_string(next - kReductionTries) + " of " +
                                std::to_string(kWholeCancelTries) + ")"
                          : "Stake below minimum: tried again in " + std::to_string(kNextTryAfter.count()) +
                                " s, its order looked at first (try " + std::to_string(next) + " of " +
                                std::to_string(kReductionTries) + ")");
}

// The move to the bet's price is queued: it follows cancel `job` of bet `betId`, which it names
// (that job may still be open when the move runs).
void queueMove(JobContext& job, int64_t betId) {
    noteMoveTried(job.db(), betId);
    db::QueueJob(job.db(), OrderJob("replaceOrders", std::to_string(betId), std::to_string(job.id)));
}

HeldOrder askHeldOrder(JobContext& job, int64_t exchangeId) {
    HeldOrder h;
    const auto o = AskCurrentOrder(job, std::to_string(exchangeId), h.failure);
    if (!h.failure.empty()) return h;
    if (!o || o->status == "EXECUTION_COMPLETE") {
        h.kind = HeldOrder::Kind::Ended;
        return h;
    }
    h.kind = HeldOrder::Kind::Open;
    h.matched = o->sizeMatched;
    h.remaining = o->sizeRemaining;
    return h;
}

}  // namespace

void beginBelowMinimum(db::Connection& db, int64_t betId, int64_t exchangeId) {
    queueTry(db, betId, exchangeId, 1, {});
}

void cancelRestAtHoldingPrice(db::Connection& db, int64_t betId, int64_t exchangeId) {
    queueTry(db, betId, exchangeId, kReductionTries + 1, {});
}

int tryOfCancel(CancelRun& c, std::optional<JobOutcome>& skipped) {
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    if (c.job.parameters2.empty() || !b.exchangeId) return 0;  // not one of the procedure's
    auto state = readState(c.db, k.betId);
    if (!state) {
        // A try queued before its procedure's state was kept (an earlier version): its number is its
        // label, its order the bet's.
        const int64_t n = parseId(c.job.parameters2);
        if (b.belowMin != 1 || n < 1 || n > kLastTry) return 0;
        writeState(c.db, k.betId, *b.exchangeId, static_cast<int>(n));
        return static_cast<int>(n);
    }
    if (b.belowMin != 1 || state->order != *b.exchangeId) {
        c.note.line(k.nBet, "Stake below minimum: try " + std::to_string(state->tryNo) +
                                " was for bf_bet_id=" + std::to_string(state->order) + ", " +
                                (state->order != *b.exchangeId
                                     ? "the bet holds bf_bet_id=" + std::to_string(*b.exchangeId) + " now"
                                     : std::string("the bet is below the minimum no more")) +
                                "; nothing sent");
        AppendTradeNote(c.db, k.tradeId, c.note.text());
        skipped = JobOutcome::success("SKIP");
        return 0;
    }
    return std::max(state->tryNo, 1);  // past the last: one more cancel of the whole order
}

std::optional<JobOutcome> lookBeforeTry(CancelRun& c, int tryNo, TryPlan& plan) {
    JobContext& job = c.job;
    db::Connection& db = c.db;
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    TradeNote& note = c.note;
    plan.whole = tryNo > kReductionTries;
    if (tryNo <= 1) return std::nullopt;
    HeldOrder& held = plan.held;
    held = askHeldOrder(job, *b.exchangeId);
    if (held.kind == HeldOrder::Kind::Unknown) {
        note.line(k.nBet, "Stake below minimum: the order could not be looked up (" + held.failure +
                              "); nothing sent");
        queueNextTry(job, b, tryNo + 1, note);
        AppendTradeNote(db, k.tradeId, note.text());
        return JobOutcome::failure(held.failure);
    }
    if (held.kind == HeldOrder::Kind::Ended) {
        // Matched in full, lapsed, or cancelled by a call whose answer was lost.
        note.line(k.nBet, "Stake below minimum: bf_bet_id=" + std::to_string(*b.exchangeId) +
                              " is open no more; the exchange's orders decide");
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0",
                   k.betId);
        QueueBetLookUp(db, *b.exchangeId);
        AppendTradeNote(db, k.tradeId, note.text());
        return JobOutcome::success("SKIP");
    }
    if (held.matched > 0) {
        plan.whole = true;  // part of it matched at the holding price: what rests goes
    } else if (same(held.remaining, b.required) &&
               (!plan.whole || !readState(db, k.betId).value_or(ProcedureState{}).moveTried)) {
        // A reduction made by an earlier try (its answer lost, or the move after it failed or
        // was not sent): the move follows, at the bet's price as read now. Once the reduction's
        // tries are spent, only when no move has been tried yet (the last try made it, its
        // answer lost); else the whole order goes.
        note.line(k.nBet, "Stake below minimum: the order is reduced already, by an earlier try. Update to " +
                              Money(b.required) + " x " + Money(b.price));
        db::Transaction tx(db);
        db.execute(
            "UPDATE tbl_Bets SET Status = 'U', UpdateSize = ?, UpdatePrice = ?, SkipThrottle = 0 "
            "WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND BF_Bet_ID = ? AND ProfitLoss IS NULL",
            b.required, b.price, k.betId, *b.exchangeId);
        if (db.changes() > 0)
            queueMove(job, k.betId);
        else
            otherWriterWon(db, k.betId, k.nBet, "cancelOrders", "the reduction's record", note);
        AppendTradeNote(db, k.tradeId, note.text());
        tx.commit();
        return JobOutcome::success();
    } else if (!same(held.remaining, b.required + c.minStake)) {
        plan.whole = true;  // it holds neither its stake nor the stake and the minimum: all of it goes
    }
    return std::nullopt;
}

void wholeOrderCancelled(CancelRun& c, const TryPlan& plan, double cancelled) {
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    const HeldOrder& held = plan.held;
    // The bet ends when nothing of its order had matched and the cancel took what rested;
    // otherwise what matched is recorded as the current orders report it.
    if (held.matched <= 0 && same(cancelled, held.remaining)) {
        const bool reduced = same(held.remaining, b.required);
        c.note.line(k.nBet, std::string("Stake below minimum: ") +
                                (reduced ? "the move to its price" : "the reduction") +
                                " could not be made; the whole order was cancelled and the bet "
                                "ended");
        if (c.endCancelled()) {
            deleteFollowUps(c.db, b, c.opt, c.note);
            c.recalculate = true;
        }
    } else {
        c.note.line(k.nBet,
                    "Stake below minimum: the rest of the order was cancelled; what matched "
                    "is recorded as the exchange's current orders report it");
        c.db.execute(
            "UPDATE tbl_Bets SET ReCheckRequired = 1, SkipThrottle = 0 WHERE ID = ? AND "
            "ifnull(Deleted, 0) = 0",
            k.betId);
        QueueBetLookUp(c.db, *b.exchangeId);
    }
}

void stakeAndSurplusCancelled(CancelRun& c) {
    c.note.line(c.b.key.nBet, "original bet whole deletion (due concurrent placement of bets below minimum)");
    if (c.endCancelled()) deleteFollowUps(c.db, c.b, c.opt, c.note);
}

void reductionMade(CancelRun& c) {
    const BetRow& b = c.b;
    c.note.line(b.key.nBet, "Partial delete due bet below limit completed. Update to " + Money(b.required) +
                                " x " + Money(b.price));
    if (c.writeUnchanged("Status = 'U', UpdateSize = ?, UpdatePrice = ?, SkipThrottle = 0", b.required,
                         b.price))
        queueMove(c.job, b.key.betId);
}

void tryFailed(CancelRun& c, int tryNo) {
    queueNextTry(c.job, c.b, tryNo + 1, c.note);
}

void moveNotMade(JobContext& job, const BetRow& b, TradeNote& note, bool noPrice) {
    if (b.belowMin != 1 || !b.exchangeId) return;
    db::Connection& db = job.db();
    const std::string betId = std::to_string(b.key.betId);
    if (db.queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND parameters = ? "
                    "AND ifnull(completed, 0) = 0 AND ID <> ?",
                    betId, parseId(job.parameters2))
            .value_or(0) > 0)
        return;
    const int next = std::max(readState(db, b.key.betId).value_or(ProcedureState{}).tryNo, 1) + 1;
    if (noPrice)
        queueNextTry(
            job, b, std::max(next, kReductionTries + 1), note,
            "its price (" + Money(b.price) + ") is none the exchange takes, it cannot be moved there");
    else
        queueNextTry(
            job, b, next, note,
            "the move to its price could not be made within " + std::to_string(kReductionTries) + " tries");
}

void givePersistenceBack(db::Connection& db, int64_t betId, TradeNote& note) {
    std::string asked, side;
    int64_t tradeId = 0, nBet = 0;
    bool inPlay = false, turnsInPlay = false, bsp = false;
    {
        auto& st = db.cached(
            "SELECT ifnull(b.Persistence, ''), upper(ifnull(b.BidType, 'B')), ifnull(b.ID_Trade, 0), "
            "ifnull(b.nBet, 0), ifnull(r.in_play, 0), ifnull(r.turnInPlayEnabled, 0), ifnull(r.bspMarket, 0) "
            "FROM tbl_Bets b LEFT JOIN tbl_Races r ON r.ID = b.ID_Race WHERE b.ID = ?");
        st.bindAll(betId);
        if (!st.step()) {
            st.reset();
            return;
        }
        asked = st.getText(0);
        side = st.getText(1);
        tradeId = st.getInt64(2);
        nBet = st.getInt64(3);
        inPlay = st.getInt64(4) != 0;
        turnsInPlay = st.getInt64(5) != 0;
        bsp = st.getInt64(6) != 0;
        st.reset();
    }
    const std::string given = PersistenceOnMarket(toUpper(asked), inPlay, turnsInPlay, bsp);
    if (given == "PERSIST" || given == "MARKET_ON_CLOSE") {
        db::QueueJob(db, OrderJob("updateOrders", std::to_string(betId), asked));
        return;
    }
    if (toUpper(asked) == "LAPSE") return;
    note.line(nBet,
              "Stake below minimum: its order keeps LAPSE, its market takes no " + toUpper(asked) + " now");
    ShowPersistenceSent(db, betId, tradeId, side, "LAPSE");
}

int resumeBelowMinimum(JobContext& job, std::optional<int64_t> onlyBet) {
    db::Connection& db = job.db();
    const std::string after =
        onlyBet ? "after its last step failed on an error of the program's own" : "after the start";
    // A try the last run queued to start later than a try's usual spacing (the backed-off cancels of
    // an order whose tries were spent) would keep the order at the holding price that long after
    // the start. One that has not started is closed instead, in the same transaction that queues
    // the next try now: the order never has two tries on their way. A try that did start (its answer
    // unknown after a crash) is closed as aborted by the broker's start and counts as made. A try
    // queued to run at once has no start time: it is no waiting try but the bet's try under way,
    // which the broker sends (a second beside it would cancel the stake the first left).
    const std::string later = JobTimestamp(job.clock().now() + kNextTryAfter);
    static constexpr const char* kWaitingTry =
        "j.process = 'cancelOrders' AND ifnull(j.parameters2, '') <> '' AND j.Started IS NULL AND "
        "ifnull(j.DateStart, '') > ?1";
    struct Left {
        int64_t betId, exchangeId, tradeId, nBet;
        std::optional<int64_t> stateOrder;
        int tryNo;
        std::optional<std::string> waitingUntil;  // the start of the try waiting, closed here
    };
    std::vector<Left> left;
    {
        // Live with its order open on the books (a bet matched beyond its stake is followed on while
        // part of its order rests), and no cancel or move of it waiting or running but a try that
        // waits for a later time.
        static const std::string sql =
            std::string(
                "SELECT b.ID, b.BF_Bet_ID, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), s.BF_Bet_ID, "
                "ifnull(s.Try, 0), "
                "(SELECT max(j.DateStart) FROM tbl_SysRetrieve2 j WHERE ifnull(j.completed, 0) = 0 AND "
                "j.parameters = CAST(b.ID AS TEXT) AND ") +
            kWaitingTry +
            ") FROM tbl_Bets b LEFT JOIN tbl_BetsBelowMin s ON s.ID_Bet = b.ID "
            "WHERE (?2 IS NULL OR b.ID = ?2) AND ifnull(b.IsBelowMin, 0) = 1 AND ifnull(b.Deleted, 0) = 0 "
            "AND ifnull(b.BF_Bet_ID, 0) > 0 "
            "AND (b.Status IN ('N', 'U', 'P') OR (b.Status = 'M' AND b.ReCheckRequired = 1)) "
            "AND NOT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE ifnull(j.completed, 0) = 0 "
            "AND j.process IN ('cancelOrders', 'replaceOrders') AND j.parameters = CAST(b.ID AS TEXT) AND "
            "NOT (" +
            kWaitingTry + ")) ORDER BY b.ID";
        auto& st = db.cached(sql);
        st.bindAll(later, onlyBet);
        while (st.step())
            left.push_back({st.getInt64(0), st.getInt64(1), st.getInt64(2), st.getInt64(3), st.getOptInt64(4),
                            static_cast<int>(st.getInt64(5)), st.getOptText(6)});
        st.reset();
    }
    int resumed = 0;
    for (const Left& b : left) {
        // The try under way at the stop counts as made, unless it is the one waiting, which is sent
        // now in its place; past the last one, the whole order's cancel.
        const bool ownOrder = b.stateOrder == b.exchangeId;
        int next = ownOrder ? std::max(b.waitingUntil ? b.tryNo : b.tryNo + 1, 2) : 2;
        if (next > kLastTry) next = kReductionTries + 1;
        TradeNote note(job.clock(), "cancelOrders");
        std::string line = "Stake below minimum: " + after + " the procedure goes on with try " +
                           std::to_string(next) + " for bf_bet_id=" + std::to_string(b.exchangeId) +
                           ", its order looked at first";
        db::Transaction tx(db);
        if (b.waitingUntil) {
            db.execute(
                "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 1, result_txt = 'SKIP', note = "
                "ifnull(note, '') || ' not run: the start sent the try at once' WHERE process = "
                "'cancelOrders' AND parameters = CAST(?2 AS TEXT) AND ifnull(completed, 0) = 0 AND "
                "ifnull(parameters2, '') <> '' AND Started IS NULL AND ifnull(DateStart, '') > ?1",
                later, b.betId);
            // Started meanwhile (a broker that does not hold the last run's jobs): that try goes on.
            if (db.queryInt(
                      "SELECT count(*) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process "
                      "IN ('cancelOrders', 'replaceOrders') AND parameters = CAST(? AS TEXT)",
                      b.betId)
                    .value_or(0) > 0)
                continue;
            line += " (instead of the try queued for " + *b.waitingUntil + ")";
        }
        note.line(b.nBet, line);
        queueTry(db, b.betId, b.exchangeId, next, {});
        AppendTradeNote(db, b.tradeId, note.text());
        // Told once it stands: inside a caller's write (a failed job's closing) that may be undone
        // and written again, only its commit says so.
        db.afterCommit(
            [line = "cancelOrders: bet " + std::to_string(b.betId) +
                    " bf_bet_id=" + std::to_string(b.exchangeId) + ", below the minimum, goes on with try " +
                    std::to_string(next) + " of its procedure " + after +
                    (b.waitingUntil ? " (its try queued for " + *b.waitingUntil + " is not run)" : "") +
                    "."] { core::WriteLog(line); });
        tx.commit();
        ++resumed;
    }
    return resumed;
}

}  // namespace tarvolen::core::processor::orders
