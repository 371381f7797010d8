// The decision on a bet from what the exchange reports of the orders carrying its reference, in
// the order the facts are read. Every path that needs it comes here: the look-up of a flagged
// bet and the clock's asks of the open bets (listCurrentOrders), a lost move, the sweep's
// take-over of an order no bet holds, and a closed market's booking (listClearedOrders).
//
// 1. An order the exchange reports open: its matched part and state are recorded.
// 2. An order that has ended (complete, or no longer reported): what the exchange says of it, the
//    current orders' report while they list it, else its cleared record asked by its exchange id.
// 3. Cancelled, wholly or its rest: a move (replaceOrders) whose answer was lost may have ended
//    it. The new order the move put in its place, found by the reference the old order carries,
//    is taken over as the move's answer would have recorded it; while neither list shows it yet,
//    the bet stays as it is.
// 4. Otherwise a complete order with part matched keeps what matched (the rest was cancelled or
//    lapsed), and an order no longer reported is recorded as its cleared record has it.
// 5. Only an order neither list knows may have lapsed at a market status change (the old rule of
//    a market seen open in the last 20 seconds); else it keeps its state and is asked again.
//
// Each bet is read and written in one transaction, and its state writes carry the state read:
// a cancel recorded meanwhile is never overwritten by an older report. Every figure written comes
// from an answer of the exchange; answers kept from an earlier call (kept_answers.h) only serve the
// retry of a look-up.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/processor/orders/kept_answers.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

namespace {

// The steps of the decision, in the order it takes them.
void recordReported(JobContext& job, const ExchangeOrder& c);
std::string decideEnded(JobContext& job, const std::string& exchangeId, const ExchangeOrder* report);

}  // namespace

// ---- The bets of the asked orders --------------------------------------------------------------

std::string ReconcileOrders(JobContext& job, const std::vector<std::string>& exchangeIds) {
    db::Connection& db = job.db();
    std::set<std::string> asked(exchangeIds.begin(), exchangeIds.end());
    asked.erase("");
    if (asked.empty()) return {};
    const std::string now = LocalDateTime(job.clock());
    std::string ids;
    for (const std::string& id : asked) {
        db.execute("UPDATE tbl_Bets SET LastGet = ? WHERE BF_Bet_ID = ?", now, ToId(id));
        ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
    }
    // Nothing is judged on an answer that did not come, a refusal or a cut or garbled answer. The
    // bets were stamped as asked all the same: flagged, they go ahead of the others at the next
    // ask instead of waiting a whole round for a turn, and a match made meanwhile is not left
    // unrecorded that long.
    auto flag = [&](const std::string& id) {
        db.execute(
            "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE BF_Bet_ID = ? AND ifnull(Deleted, 0) = 0 AND "
            "ifnull(ReCheckRequired, 0) = 0 AND ifnull(Status, '') <> 'S'",
            ToId(id));
    };
    auto askAgain = [&](std::string failure) {
        for (const std::string& id : asked) flag(id);
        return failure;
    };
    // An order answered gone (or whose change lost its answer) after this number was taken is
    // not read by this ask, whatever it reports of the order open.
    const uint64_t askNumber = NextOrderAskNumber();
    OrderCall call = CallBetting(job, CurrentOrdersOfBetsBody(ids));
    if (!call.ok) return askAgain(fun_HttpGetErr(call.log));
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) return askAgain(rpc);
    std::map<std::string, ExchangeOrder> reported;
    try {
        for (ExchangeOrder& o : ReadCurrentOrders(call.response))
            if (asked.count(o.betId))
                reported[o.betId] = std::move(o);  // not asked for: nothing is judged on it
    } catch (const std::exception&) {
        return askAgain(kUnreadableAnswer);
    }
    // Open orders first: what they report is the newest fact of the answer. Then the ended ones,
    // each settled by what the exchange holds in its place.
    for (const auto& [id, o] : reported) {
        if (o.status == "EXECUTION_COMPLETE") continue;
        if (AskedBeforeReadNeeded(db, id, askNumber)) {
            // Asked before the exchange said the order is gone, or before a change of it whose
            // answer was lost: that it was open then says nothing of it now. The bet stays
            // flagged, and a later ask reads it.
            flag(id);
            core::WriteLog("listCurrentOrders: bf_bet_id=" + id +
                           " reported open by an ask sent before its change was answered; not recorded, "
                           "a later ask reads it.");
            continue;
        }
        // Open, by an ask sent after the answer of a move of it was due: the move placed nothing.
        if (MoveAnswerLost(db, id)) NoteMoveReadUnmoved(db, id);
        recordReported(job, o);
    }
    std::string failure;
    auto keep = [&](std::string f) {
        if (!f.empty() && failure.empty()) failure = std::move(f);
    };
    for (const std::string& id : asked) {
        const auto it = reported.find(id);
        if (it == reported.end())
            keep(decideEnded(job, id, nullptr));
        else if (it->second.status == "EXECUTION_COMPLETE")
            keep(decideEnded(job, id, &it->second));
    }
    for (const std::string& id : asked) ForgetReadNeeded(db, id, askNumber);
    return failure;
}

namespace {

void flagRecheck(db::Connection& db, int64_t betId) {
    db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(ReCheckRequired, 0) = 0",
               betId);
}

bool same(double a, double b) {
    return std::abs(a - b) < 0.005;
}

// ---- What this run learned of the changes sent -------------------------------------------------

// Orders whose cancel (false) or move (true) reached the exchange with its answer lost, this run.
std::mutex& changesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, bool>& changesSent() {
    static std::map<std::string, bool> m;
    return m;
}
// A move whose answer was lost also leaves its exchange id in its job's row (kMoveAnswerLostJobs),
// which outlives the run: the rows an earlier run left are read at the first question of this run,
// so that after a start the bet still waits for the move's rest. (Read once: this run's own moves
// are noted in memory as they are written.)
std::set<std::string>& jobRowsRead() {
    static std::set<std::string> s;
    return s;
}
std::optional<bool> moveSent(db::Connection& db, const std::string& exchangeId) {
    const std::string file = db.fileName();
    bool read = false;
    {
        std::lock_guard lock(changesMutex());
        read = jobRowsRead().count(file) > 0;
    }
    if (!read) {
        std::vector<int64_t> lost;
        auto st = db.prepare(
            "SELECT parameters3 FROM tbl_SysRetrieve2 WHERE process = 'replaceOrders' AND "
            "ifnull(parameters3, '') <> '' AND ifnull(result, 0) = 0");
        while (st.step()) lost.push_back(ToId(st.getText(0)));
        st.reset();
        std::lock_guard lock(changesMutex());
        for (const int64_t id : lost) changesSent()[file + "|" + std::to_string(id)] = true;
        jobRowsRead().insert(file);
    }
    std::lock_guard lock(changesMutex());
    auto it = changesSent().find(file + "|" + exchangeId);
    if (it == changesSent().end()) return std::nullopt;
    return it->second;
}

// Orders whose state only an ask sent after a given point tells (NoteOrderReadNeeded): the number
// of the last ask taken then, per database and order (under changesMutex too).
std::atomic<uint64_t> askNumbers{0};
std::map<std::string, uint64_t>& readsNeeded() {
    static std::map<std::string, uint64_t> m;
    return m;
}

// Old orders whose move's rest a look-up did not find, from when it was first missed (under
// changesMutex too).
std::map<std::string, Clock::TimePoint>& restsMissed() {
    static std::map<std::string, Clock::TimePoint> m;
    return m;
}
std::optional<Clock::TimePoint> restMissedSince(const db::Connection& db, const std::string& exchangeId) {
    std::lock_guard lock(changesMutex());
    auto it = restsMissed().find(db.fileName() + "|" + exchangeId);
    if (it == restsMissed().end()) return std::nullopt;
    return it->second;
}
void noteRestMissed(const db::Connection& db, const std::string& exchangeId, Clock::TimePoint now) {
    std::lock_guard lock(changesMutex());
    restsMissed().try_emplace(db.fileName() + "|" + exchangeId, now);
}
void forgetRestMissed(const db::Connection& db, const std::string& exchangeId) {
    std::lock_guard lock(changesMutex());
    restsMissed().erase(db.fileName() + "|" + exchangeId);
}

// ---- 1. An order the exchange reports ----------------------------------------------------

// Records what the exchange reports of order `c` on the bet that holds it: its state (U, P, M),
// matched size and price, and the follow-ups of a match. An order complete with part matched
// keeps what matched: the rest was cancelled or lapsed. A bet deleted meanwhile (a cancel
// recorded after the answer was made) stays as it is.
void recordReported(JobContext& job, const ExchangeOrder& c) {
    db::Connection& db = job.db();
    const bool complete = c.status == "EXECUTION_COMPLETE";
    BetKey bet;
    std::string oldStatus, persistence;
    double required = 0, oldSize = 0, oldPrice = 0;
    int64_t waiting = 0, firstInPlay = 0;
    bool hasWaiting = false, recalculate = false;
    {
        db::Transaction tx(db);
        {
            auto& st = db.cached(
                "SELECT ID, ID_Race, ID_Horse, ifnull(ID_Trade, 0), ifnull(nBet, 0), ifnull(ID_Strategy, 0), "
                "ifnull(RequiredSize, 0), ifnull(Status, ''), ifnull(Size, 0), ifnull(Price, 0), "
                "ifnull(Persistence, ''), ID_Scommessa_torun, ifnull(FirstTimeInPlay, 0), ifnull(Deleted, 0) "
                "FROM tbl_Bets WHERE BF_Bet_ID = ? ORDER BY ID LIMIT 1");
            st.bindAll(ToId(c.betId));
            if (!st.step()) {
                st.reset();
                return;
            }
            bet.betId = st.getInt64(0);
            bet.raceId = st.getInt64(1);
            bet.horseId = st.getInt64(2);
            bet.tradeId = st.getInt64(3);
            bet.nBet = st.getInt64(4);
            bet.strategyId = st.getInt64(5);
            required = st.getDouble(6);
            oldStatus = st.getText(7);
            oldSize = st.getDouble(8);
            oldPrice = st.getDouble(9);
            persistence = st.getText(10);
            hasWaiting = !st.isNull(11);
            waiting = st.getOptInt64(11).value_or(0);
            firstInPlay = st.getInt64(12);
            const bool deleted = st.getInt64(13) != 0;
            st.reset();
            if (deleted) {
                ForgetNotReported(db, bet.betId);
                core::WriteLog("listCurrentOrders: bet " + std::to_string(bet.betId) + " bf_bet_id=" +
                               c.betId + " was deleted meanwhile; the older report does not change it.");
                return;
            }
            if (oldStatus == "S") {
                // Settled by the exchange's cleared orders: an answer of the current orders that still
                // lists the order was made before the settlement, and the settlement stands.
                core::WriteLog("listCurrentOrders: bet " + std::to_string(bet.betId) + " bf_bet_id=" +
                               c.betId + " is settled; the current orders' older report does not change it.");
                return;
            }
        }
        TradeNote note(job.clock(), "listCurrentOrders");
        const StepOptions opt = ReadStepOptions(db, bet.strategyId, bet.nBet, bet.tradeId);
        bool tradeClosed = false;
        std::string newStatus = c.sizeMatched <= 0 ? "U" : "M";
        // The state read above is the state written over: the write carries it.
        const char* unchanged = " AND ifnull(Status, '') = ? AND ifnull(Deleted, 0) = 0";
        if (newStatus == "U") {
            if (oldStatus != "C") {
                db.execute(std::string("UPDATE tbl_Bets SET Status = 'U' WHERE ID = ?") + unchanged,
                           bet.betId, oldStatus);
                if (db.changes() == 0) return;
            } else {
                newStatus = oldStatus;
            }
        } else {
            bool restCancelled = false;  // the rest was cancelled: the cancel's follow-ups, not the match's
            int64_t inPlay = firstInPlay;
            if (c.sizeMatched < required - 0.005 && complete && firstInPlay != 1) {
                // Nothing of it is open any more: the bet keeps what matched, as a cancel of the
                // rest would have left it (one whose answer was lost, or the exchange's lapse).
                required = c.sizeMatched;
                restCancelled = c.sizeLapsed <= 0;
                note.line(bet.nBet, std::string("Partially matched; the rest ") +
                                        (restCancelled ? "was cancelled" : "has lapsed") +
                                        " on the exchange. Size updated=" + Money(c.sizeMatched));
            }
            if (c.sizeMatched < required - 0.005) {
                newStatus = "P";
                if (firstInPlay == 1) {
                    inPlay = 0;
                    if (toUpper(persistence) == "LAPSE") {
                        required = c.sizeMatched;  // the bet now asks for what matched
                        newStatus = "M";
                        note.line(
                            bet.nBet,
                            "Partially matched after reconcilation. The remaining part has been lapsed.");
                    } else {
                        note.line(
                            bet.nBet,
                            "Partially matched after reconcilation. The remaining part persists in-play.");
                    }
                }
            }
            std::optional<std::string> matchedDate;
            if (!c.matchedDate.empty()) matchedDate = ExchangeTimeToLocal(c.matchedDate, job.clock());
            db.execute(std::string("UPDATE tbl_Bets SET Price = ?, Size = ?, Status = ?, Matched_Date = ?, "
                                   "RequiredSize = ?, FirstTimeInPlay = ? WHERE ID = ?") +
                           unchanged,
                       c.averagePriceMatched, c.sizeMatched, newStatus, matchedDate, required, inPlay,
                       bet.betId, oldStatus);
            if (db.changes() == 0) return;
            // A bet matched in full, or beyond, never lets a waiting bet go out after it.
            // One the cancel has released already (placed, or on its way) is the cancel's to decide.
            if (newStatus == "M" && hasWaiting)
                db.execute(
                    "UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ? AND ifnull(Status, '') = '' "
                    "AND "
                    "BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0",
                    waiting);
            // The match follow-ups only for a match of the size asked for: a bet matched
            // beyond its stake leaves the runner's inputs and its trade as they are.
            if (restCancelled) {
                CheckAndInputFollowUps(db, bet, opt, note, "Clear input");
            } else if (std::abs(c.sizeMatched - required) < 0.005) {
                if (MatchFollowUps(db, bet, opt, note, "Clear input", true)) tradeClosed = true;
            }
            if (std::abs(c.sizeMatched - oldSize) >= 0.005 ||
                std::abs(c.averagePriceMatched - oldPrice) >= 0.005) {
                if (c.averagePriceMatched > 0) RecomputeTradeTotals(db, bet.tradeId);
                recalculate = true;
            }
        }
        // The recheck flag goes only for a bet the answer reports, and only once nothing of its order
        // rests: an order matched beyond the bet's stake while part of it still rests (a bet below the
        // minimum crossed at its holding price before its surplus was cancelled) is followed on.
        const bool rests = newStatus == "M" && !complete && c.sizeRemaining > 0.005;
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = ? WHERE ID = ?", rests ? 1 : 0, bet.betId);
        if (newStatus != oldStatus || std::abs(c.sizeMatched - oldSize) >= 0.005 ||
            std::abs(c.averagePriceMatched - oldPrice) >= 0.005 || tradeClosed) {
            note.line(bet.nBet, "(" + oldStatus + ") " + Money(oldSize) + " x @" + Money(oldPrice) + " > (" +
                                    newStatus + ") " + Money(c.sizeMatched) + " x @" +
                                    Money(c.averagePriceMatched));
        }
        AppendTradeNote(db, bet.tradeId, note.text());
        tx.commit();
    }
    ForgetNotReported(db, bet.betId);
    if (recalculate) Recalculate(db, bet.raceId, bet.strategyId, true);
}

// ---- 2 to 5. An order that has ended -----------------------------------------------------------

// A live bet holding `exchangeId`, as the settling of an ended order reads it.
struct EndedBet {
    ClearedBet bet;
    int64_t raceId = 0, strategyId = 0;
    std::optional<int64_t> waiting;
    double required = 0;
};
std::optional<EndedBet> readEndedBet(db::Connection& db, const std::string& exchangeId) {
    auto& st = db.cached(
        "SELECT ID, ifnull(nBet, 0), ifnull(ID_Trade, 0), ID_Race, ifnull(ID_Strategy, 0), "
        "ID_Scommessa_torun, ifnull(RequiredSize, 0) FROM tbl_Bets WHERE BF_Bet_ID = ? AND "
        "ifnull(Deleted, 0) = 0 AND ifnull(Status, '') <> 'S' AND (ifnull(Status, '') <> 'M' OR "
        "ReCheckRequired = 1) ORDER BY ID LIMIT 1");
    st.bindAll(ToId(exchangeId));
    if (!st.step()) {
        st.reset();
        return std::nullopt;
    }
    EndedBet e;
    e.bet.betId = st.getInt64(0);
    e.bet.nBet = st.getInt64(1);
    e.bet.tradeId = st.getInt64(2);
    e.raceId = st.getInt64(3);
    e.strategyId = st.getInt64(4);
    e.waiting = st.getOptInt64(5);
    e.required = st.getDouble(6);
    e.bet.exchangeId = exchangeId;
    st.reset();
    return e;
}

// The steps the decision on it takes, in that order.
std::optional<std::string> restOfAMove(JobContext& job, const EndedBet& ended, const std::string& reference,
                                       const ExchangeOrder* report, double oldAverage);
bool takeOverMove(JobContext& job, const EndedBet& e, const MovedOrder& moved, double oldAverage,
                  std::string_view process);
std::string recordEnded(JobContext& job, const EndedBet& e, ClearedFind f);
bool lapsedAtStatusChange(JobContext& job, const std::string& exchangeId);

// Order `exchangeId` has ended: the current orders report it complete (`report`), or no longer
// list it (nullptr). Returns the failure text of a look-up that could not be made ("" otherwise).
std::string decideEnded(JobContext& job, const std::string& exchangeId, const ExchangeOrder* report) {
    db::Connection& db = job.db();
    const auto ended = readEndedBet(db, exchangeId);
    bool restAsked = false;
    if (report) {
        // 2. The report: nothing of the order is open any more. 3. When its rest was cancelled
        // rather than lapsed, a move whose answer was lost may have put it in a new order.
        if (ended && report->sizeLapsed <= 0 && report->sizeMatched < ended->required - 0.005) {
            restAsked = true;
            if (auto decided =
                    restOfAMove(job, *ended, report->customerOrderRef, report, report->averagePriceMatched))
                return *decided;
        }
        // 4. What matched is kept; an order with nothing matched has ended as if no longer reported.
        if (report->sizeMatched > 0) {
            recordReported(job, *report);
            return {};
        }
    }
    if (!ended) return {};
    // 2. Its cleared record, by its exchange id.
    ClearedFind f = FindClearedBet(job, exchangeId);
    if (f.kind == ClearedFind::Kind::Failed && !f.lacksFigures()) {
        // Nothing is decided: the bet keeps its state and is asked for again.
        flagRecheck(db, ended->bet.betId);
        return f.error;
    }
    // 3. Cancelled: a move whose answer was lost may have put its rest in a new order. The current
    // orders did not list the old order: nothing of it matched, unless its market is settled (its
    // settled record says). So may one whose move may have reached the exchange while neither list
    // knows it yet (its cancelled record lags): the rest may stand among the current orders already.
    if (!restAsked && (f.status == "CANCELLED" ||
                       (f.kind == ClearedFind::Kind::NotFound && moveSent(db, exchangeId) == true))) {
        if (auto decided = restOfAMove(job, *ended, f.order.customerOrderRef, nullptr, f.order.priceMatched))
            return *decided;
    }
    // 4 and 5.
    return recordEnded(job, *ended, std::move(f));
}

// 3. The order a move whose answer was lost put in place of `ended`'s order, taken over; nullopt when
// the move placed none (the old order's own record stands), else the decision's failure text ("" when
// decided, or while the bet waits for the rest).
std::optional<std::string> restOfAMove(JobContext& job, const EndedBet& ended, const std::string& reference,
                                       const ExchangeOrder* report, double oldAverage) {
    const MoveRest rest = FindMovedOrder(job, ended.bet.betId, ended.bet.exchangeId, reference, report);
    switch (rest.kind) {
        case MoveRest::Kind::Found:
            takeOverMove(job, ended, rest.moved, oldAverage, "listCurrentOrders");
            return std::string();
        case MoveRest::Kind::Failed:
            flagRecheck(job.db(), ended.bet.betId);
            return rest.failure;
        case MoveRest::Kind::Waiting:
            // The bet stays as it is, what matched included: recorded with the rest once it is known.
            flagRecheck(job.db(), ended.bet.betId);
            return std::string();
        case MoveRest::Kind::None:
            break;
    }
    return std::nullopt;
}

// Bet `e.bet` takes over `moved`, the order a move of its order whose answer was lost put in its
// place, as the move's answer would have recorded it; a new order that has ended since is then
// recorded as its cleared record has it. `oldAverage`: the average price of what the old order had
// matched. Returns true when the bet (or a split from it) holds the new order now.
bool takeOverMove(JobContext& job, const EndedBet& e, const MovedOrder& moved, double oldAverage,
                  std::string_view process) {
    db::Connection& db = job.db();
    const ClearedBet& bet = e.bet;
    const ExchangeOrder& o = moved.order;
    TradeNote note(job.clock(), std::string(process));
    int64_t holder = 0;
    {
        db::Transaction tx(db);
        note.line(bet.nBet, "bf_bet_id=" + bet.exchangeId +
                                " cancelled by a move whose answer was lost; bf_bet_id=" + o.betId +
                                " in its place (" + (moved.ended ? moved.status : std::string("current")) +
                                ", size " + Money(moved.size) + ")");
        const bool taken =
            RecordMove(db, bet.betId, ToId(bet.exchangeId), process, note,
                       {moved.size, o.sizeMatched, o.averagePriceMatched, o.betId, o.price, oldAverage});
        if (taken) {
            holder =
                db.queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ? ORDER BY ID LIMIT 1", ToId(o.betId))
                    .value_or(0);
            if (moved.ended && holder != 0)
                RecordClearedOrder(job, {holder, bet.nBet, bet.tradeId, o.betId, false}, moved.status,
                                   moved.response, moved.record, note);
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID IN (?, ?) AND ReCheckRequired = 1",
                       bet.betId, holder);
        }
        AppendTradeNote(db, bet.tradeId, note.text());
        tx.commit();
        if (!taken) return false;
    }
    ForgetNotReported(db, bet.betId);
    core::WriteLog("WARNING: " + std::string(process) + ": bet " + std::to_string(bet.betId) +
                   " bf_bet_id=" + bet.exchangeId + " was moved to bf_bet_id=" + o.betId +
                   " by a move whose answer was lost; bet " + std::to_string(holder) +
                   (holder == bet.betId ? "" : " (split from it)") + " holds it" +
                   (moved.ended ? ", " + moved.status + " on the exchange." : "."));
    if (moved.ended) RecalculateCleared(db, e.raceId, e.strategyId);
    Recalculate(db, e.raceId, e.strategyId, true);
    return true;
}

// The ended order's cleared record `f` of bet `ended`, recorded as it says (one without the figure its
// status is recorded with, as what else the exchange shows of it says); an order neither list
// knows goes to the rule of a market status change.
std::string recordEnded(JobContext& job, const EndedBet& e, ClearedFind f) {
    db::Connection& db = job.db();
    const ClearedBet& bet = e.bet;
    const std::string& exchangeId = bet.exchangeId;
    if (f.lacksFigures()) {
        // The answer that led here holds no match of the order: it may have ended whole.
        const auto whole = EndedWholeWithoutItsSize(job, bet, f.status, f.order, false);
        if (!whole) {
            flagRecheck(db, bet.betId);
            return f.error;
        }
        f.kind = ClearedFind::Kind::Found;
        f.order.sizeCancelled = *whole;
        f.order.sizeCancelledGiven = false;
        f.order.complete = true;
    }
    if (f.kind == ClearedFind::Kind::NotFound) {
        // Not known to either list: lapsed at a market status change, or else the bet keeps its
        // state and is asked for again, ever less often while neither list knows it. An order a
        // move may have cancelled never lapsed by that rule: the move's rest decides, once a list
        // shows it.
        if (moveSent(db, exchangeId) != true && lapsedAtStatusChange(job, exchangeId)) return {};
        flagRecheck(db, bet.betId);
        if (NoteNotReported(db, bet.betId, job.clock().now())) {
            TradeNote note(job.clock(), "listCurrentOrders");
            note.line(bet.nBet,
                      "bf_bet_id=" + exchangeId +
                          " is among neither the current nor the cleared orders: the bet stays as it "
                          "is and is asked for again.");
            AppendTradeNote(db, bet.tradeId, note.text());
            core::WriteLog("WARNING: listCurrentOrders: bet " + std::to_string(bet.betId) +
                           " bf_bet_id=" + exchangeId +
                           " is among neither the current nor the cleared orders of the exchange.");
        }
        return {};
    }
    {
        TradeNote note(job.clock(), "listCurrentOrders");
        db::Transaction tx(db);
        // Recorded meanwhile (a cancel's answer, another look-up): its record stands.
        if (!readEndedBet(db, exchangeId)) return {};
        note.line(bet.nBet,
                  "bf_bet_id=" + exchangeId + " no longer among the current orders; for status " + f.status);
        // A bet waiting for this one's cancel goes no more: the exchange ended the bet on its own
        // or by a cancel whose answer was lost, and the decision that queued it is old.
        if (e.waiting) {
            db.execute(
                "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0 WHERE ID = ? AND "
                "ifnull(Status, '') = '' AND ifnull(Deleted, 0) = 0",
                *e.waiting);
            if (db.changes() > 0) note.line(bet.nBet, "Delete of waiting bet.");
        }
        RecordClearedOrder(job, bet, f.status, f.response, f.order, note);
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ? AND ReCheckRequired = 1", bet.betId);
        AppendTradeNote(db, bet.tradeId, note.text());
        tx.commit();
    }
    // Recorded; a bet the record leaves live (a part of it cancelled, the rest to be settled) is
    // asked for at the slower pace.
    if (db.queryInt("SELECT count(*) FROM tbl_Bets WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND "
                    "ifnull(Status, '') NOT IN ('M', 'S')",
                    bet.betId)
            .value_or(0) > 0)
        NoteNotReported(db, bet.betId, job.clock().now());
    else
        ForgetNotReported(db, bet.betId);
    RecalculateCleared(db, e.raceId, e.strategyId);
    Recalculate(db, e.raceId, e.strategyId, true);
    return {};
}

// Bets holding `exchangeId` that neither list reports, after a market status change, in a market
// seen open in the last 20 seconds, have lapsed. True when one was marked so.
bool lapsedAtStatusChange(JobContext& job, const std::string& exchangeId) {
    db::Connection& db = job.db();
    auto& st = db.cached(
        "SELECT b.ID, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), r.last_active_datestamp, ifnull(b.Status, "
        "'') "
        "FROM tbl_Bets b JOIN tbl_Races r ON r.ID = b.ID_Race WHERE b.BF_Bet_ID = ? AND "
        "ifnull(b.MarketStatusChange, 0) = 1 AND ifnull(b.Deleted, 0) = 0 AND ifnull(r.MarketStatus, '') <> "
        "'CLOSED'");
    st.bindAll(ToId(exchangeId));
    std::vector<std::tuple<int64_t, int64_t, int64_t, std::string, std::string>> rows;
    while (st.step())
        rows.emplace_back(st.getInt64(0), st.getInt64(1), st.getInt64(2), st.getText(3), st.getText(4));
    st.reset();
    bool lapsed = false;
    for (const auto& [betId, tradeId, nBet, lastActive, status] : rows) {
        // last_active_datestamp is UTC.
        auto seen = ParseJobTimestamp(lastActive);
        if (!seen) continue;
        const auto nowUtc = job.clock().now();
        // Both read as the same kind of text, so their difference is the age.
        std::time_t t = Clock::TimePoint::clock::to_time_t(nowUtc);
        std::tm g{};
        gmtime_r(&t, &g);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &g);
        auto nowAsUtcText = ParseJobTimestamp(std::string(buf) + ".000");
        if (!nowAsUtcText) continue;
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(*nowAsUtcText - *seen).count();
        if (age >= 20000) continue;
        TradeNote note(job.clock(), "listCurrentOrders");
        db::Transaction tx(db);
        db.execute(
            "UPDATE tbl_Bets SET Status = 'L', ProfitLoss = 0, Deleted = 1 WHERE ID = ? AND ifnull(Status, "
            "'') = "
            "? AND ifnull(Deleted, 0) = 0",
            betId, status);
        if (db.changes() == 0) continue;  // recorded meanwhile
        note.line(nBet, "id=" + std::to_string(betId) + " bf_bet_id=" + exchangeId);
        note.line(nBet, "Bet was not found after market status change. It is marked as lapsed.");
        if (TradeHasNoLiveBet(db, tradeId)) {
            note.line(nBet, "No other bets present. Deleting trade.");
            db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
        }
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ? AND ReCheckRequired = 1", betId);
        AppendTradeNote(db, tradeId, note.text());
        tx.commit();
        ForgetNotReported(db, betId);
        lapsed = true;
    }
    return lapsed;
}

}  // namespace

// ---- 2. The cleared record of an ended order -------------------------------------------------

ClearedFind FindClearedBet(JobContext& job, const std::string& exchangeBetId) {
    // An order whose cancel or move reached the exchange is most likely cancelled: asked so first.
    std::vector<const char*> statuses(std::begin(kClearedStatuses), std::end(kClearedStatuses));
    if (moveSent(job.db(), exchangeBetId))
        std::stable_partition(statuses.begin(), statuses.end(),
                              [](const char* s) { return std::string_view(s) == "CANCELLED"; });
    for (const char* status : statuses) {
        ClearedFind f;
        std::string response;
        auto found =
            AskCleared(job, ClearedOrdersBody(status, exchangeBetId), status, true, f.error, &response);
        if (!found) {
            f.kind = ClearedFind::Kind::Failed;
            return f;
        }
        // The bet's own order decides; another order of the answer, whole or not, does not.
        for (ClearedOrder& o : *found) {
            if (o.betId != exchangeBetId) continue;
            f.kind = o.complete ? ClearedFind::Kind::Found : ClearedFind::Kind::Failed;
            if (!o.complete) f.error = kUnreadableAnswer;
            f.status = status;
            f.response = std::move(response);
            f.order = std::move(o);
            return f;
        }
    }
    return {};
}

std::optional<double> EndedWholeWithoutItsSize(JobContext& job, const ClearedBet& bet,
                                               std::string_view status, const ClearedOrder& record,
                                               bool askCurrentOrders) {
    db::Connection& db = job.db();
    if (bet.archived || (status != "LAPSED" && status != "CANCELLED")) return std::nullopt;
    // Its record shows a match: part of it matched, and only its settled record tells how much.
    if (record.priceMatched > 0 || !record.lastMatchedDate.empty()) return std::nullopt;
    const auto whole = db.queryDouble(
        "SELECT max(ifnull(OriginalSize, 0), ifnull(RequiredSize, 0)) FROM tbl_Bets WHERE ID = ? AND "
        "BF_Bet_ID = ? "
        "AND ifnull(Size, 0) <= 0",
        bet.betId, ToId(bet.exchangeId));
    if (!whole || *whole <= 0) return std::nullopt;
    std::string failure;
    if (askCurrentOrders) {
        const auto current = AskCurrentOrder(job, bet.exchangeId, failure);
        if (!failure.empty() || (current && (current->sizeMatched > 0 || current->sizeRemaining > 0)))
            return std::nullopt;
    }
    // A settled record asked before the settlement said nothing: asked again now, after the record
    // that led here, it holds any match the order had.
    const auto settled =
        AskCleared(job, ClearedOrdersBody("SETTLED", bet.exchangeId), "SETTLED", false, failure);
    if (!settled) return std::nullopt;
    for (const ClearedOrder& o : *settled)
        if (o.betId == bet.exchangeId) return std::nullopt;
    TradeNote note(job.clock(), "listClearedOrders");
    note.line(bet.nBet,
              "bf_bet_id=" + bet.exchangeId + " " + std::string(status) +
                  " without its sizeCancelled; nothing of it matched (none in its record, none among "
                  "the current orders, no settled record asked again now, none on the books): it "
                  "ended whole");
    AppendTradeNote(db, bet.tradeId, note.text());
    return whole;
}

// ---- 3. The order a lost move put in place of an ended one ------------------------------------

void NoteChangeSent(const db::Connection& db, int64_t exchangeId, bool move) {
    {
        std::lock_guard lock(changesMutex());
        bool& sent = changesSent()[db.fileName() + "|" + std::to_string(exchangeId)];
        sent = sent || move;
    }
    NoteOrderReadNeeded(db, exchangeId);
}

uint64_t NextOrderAskNumber() {
    return ++askNumbers;
}

void NoteOrderReadNeeded(const db::Connection& db, int64_t exchangeId) {
    const uint64_t last = askNumbers.load();
    std::lock_guard lock(changesMutex());
    readsNeeded()[db.fileName() + "|" + std::to_string(exchangeId)] = last;
}

bool AskedBeforeReadNeeded(const db::Connection& db, const std::string& exchangeId, uint64_t ask) {
    std::lock_guard lock(changesMutex());
    const auto it = readsNeeded().find(db.fileName() + "|" + exchangeId);
    return it != readsNeeded().end() && ask <= it->second;
}

void ForgetReadNeeded(const db::Connection& db, const std::string& exchangeId, uint64_t ask) {
    std::lock_guard lock(changesMutex());
    const auto it = readsNeeded().find(db.fileName() + "|" + exchangeId);
    if (it != readsNeeded().end() && ask > it->second) readsNeeded().erase(it);
}

bool MoveAnswerLost(db::Connection& db, const std::string& exchangeId) {
    return moveSent(db, exchangeId) == true;
}

void NoteMoveReadUnmoved(db::Connection& db, const std::string& exchangeId) {
    {
        std::lock_guard lock(changesMutex());
        const auto it = changesSent().find(db.fileName() + "|" + exchangeId);
        if (it == changesSent().end() || !it->second) return;
        // As a move the exchange refused: whatever cancels the order from now on is no move of ours
        // (a later lost move of it notes itself again).
        it->second = false;
        restsMissed().erase(db.fileName() + "|" + exchangeId);
    }
    // Over a start too: the move's job row no longer names the order (a row still open keeps it: its
    // closing reads it to send no copy of the move, and this run's memory serves meanwhile).
    db.execute(
        "UPDATE tbl_SysRetrieve2 SET parameters3 = NULL, note = ifnull(note, '') || ' bf_bet_id=' || ?1 || "
        "' read unmoved since: the move placed nothing' WHERE process = 'replaceOrders' AND parameters3 = ?1 "
        "AND ifnull(result, 0) = 0 AND ifnull(completed, 0) <> 0",
        exchangeId);
    core::WriteLog("listCurrentOrders: bf_bet_id=" + exchangeId +
                   " is open, read after a move of it lost its answer: the move placed nothing.");
}

bool MoveRestAwaited(const db::Connection& db, int64_t exchangeId) {
    return restMissedSince(db, std::to_string(exchangeId)).has_value();
}

namespace {

// A search for the order a lost move put in place of a bet's old order: what it knows of the bet,
// and what it learns on the way.
class MoveSearch {
  public:
    MoveSearch(JobContext& job, int64_t betId, const std::string& oldExchangeId,
               const ExchangeOrder* oldReported)
        : job_(job),
          db_(job.db()),
          betId_(betId),
          oldExchangeId_(oldExchangeId),
          oldId_(ToId(oldExchangeId)) {
        if (oldReported) oldMatched_ = oldReported->sizeMatched;
        // Past the wait for a rest not found, only answers asked now decide that there is none.
        missedSince_ = restMissedSince(db_, oldExchangeId_);
        reuse_ = !missedSince_ || job_.clock().now() - *missedSince_ < kMoveRestWait;
    }

    MoveRest run(const std::string& reference) {
        if (!readBet()) return rest_;
        const std::vector<std::string> refs = references(reference);
        for (const std::string& ref : refs)
            if (auto decided = amongCurrent(ref)) return *decided;
        // Not current: the new order may have ended already (settled, lapsed, cancelled, voided), and
        // is then among the cleared orders. A lost cancel puts no new order anywhere: not asked for it.
        if (moveSent(db_, oldExchangeId_) == false) return rest_;
        for (const std::string& ref : refs)
            if (auto decided = amongCleared(ref)) return *decided;
        return notFound();
    }

  private:
    MoveRest failed() {
        rest_.kind = MoveRest::Kind::Failed;
        return rest_;
    }
    MoveRest take(MovedOrder m) {
        forgetRestMissed(db_, oldExchangeId_);
        rest_.kind = MoveRest::Kind::Found;
        rest_.moved = std::move(m);
        return rest_;
    }

    // The bet's runner, side, step and stake; false when the bet is not there.
    bool readBet() {
        auto& st = db_.cached(
            "SELECT ifnull(rh.BFMarketID_W_J, b.MarketID), CAST(ifnull(rh.BFSelectionID, b.BFSelectionID) AS "
            "INTEGER), upper(ifnull(b.BidType, 'B')), ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), b.ID_Horse, "
            "ifnull(b.RequiredSize, 0), ifnull(b.OriginalSize, 0) "
            "FROM tbl_Bets b LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = "
            "b.ID_Horse WHERE b.ID = ?");
        st.bindAll(betId_);
        if (!st.step()) {
            st.reset();
            return false;
        }
        marketId_ = st.getText(0);
        selectionId_ = std::to_string(st.getInt64(1));
        side_ = st.getText(2) == "L" ? "LAY" : "BACK";
        tradeId_ = st.getInt64(3);
        nBet_ = st.getInt64(4);
        horseId_ = st.getInt64(5);
        stake_ = st.getDouble(6);
        original_ = st.getDouble(7);
        st.reset();
        return true;
    }

    // The reference the old order carries; unknown, the bet's own and those of the bets it may have
    // been split from: earlier bets of its trade, step, runner and side, of the same whole stake,
    // that hold an order of their own (a bet given up or refused holds none it was split to).
    std::vector<std::string> references(const std::string& reference) {
        std::vector<std::string> refs;
        if (!reference.empty()) {
            refs.push_back(reference);
            return refs;
        }
        auto& st = db_.cached(
            "SELECT ID, ifnull(Data, '') FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(nBet, 0) = ? AND "
            "ID_Horse = ? AND upper(ifnull(BidType, 'B')) = upper(?) AND (ID = ?5 OR (ID < ?5 AND "
            "BF_Bet_ID IS NOT NULL AND ifnull(PlaceError, 0) = 0 AND abs(ifnull(OriginalSize, 0) - ?6) < "
            "0.005)) ORDER BY ID DESC");
        st.bindAll(tradeId_, nBet_, horseId_, side_.substr(0, 1), betId_, original_);
        while (st.step()) refs.push_back(CustomerReference(st.getInt64(0), st.getText(1)));
        st.reset();
        return refs;
    }

    bool sameRunner(const std::string& market, const std::string& selection, const std::string& s) const {
        return (market.empty() || market == marketId_) &&
               (selection.empty() || ToId(selection) == ToId(selectionId_)) &&
               (s.empty() || toUpper(s) == side_);
    }

    // What the old order matched, by the exchange's figures: as the current orders reported it, else
    // its settled record asked now. A matched order stays among the current orders until it is
    // settled, so one they do not list matched nothing while its market is open (a new order of it
    // is current then).
    std::optional<double> matchedOfOld(bool candidateCurrent) {
        if (oldMatched_) return oldMatched_;
        if (candidateCurrent) return 0.0;
        return oldMatched_ = MatchedOnTheExchange(job_, oldExchangeId_, rest_.failure);
    }

    // A candidate is the move's rest only when it and what the old order kept add up to the stake.
    std::optional<bool> addsUp(const std::string& id, double size, bool current) {
        const auto kept = matchedOfOld(current);
        if (!kept) return std::nullopt;
        if (same(*kept + size, stake_)) return true;
        core::WriteLog("listCurrentOrders: bet " + std::to_string(betId_) + " bf_bet_id=" + oldExchangeId_ +
                       ": bf_bet_id=" + id + " carries its reference but is no move's rest (matched " +
                       Money(*kept) + " + size " + Money(size) + " is not the stake " + Money(stake_) + ")");
        return false;
    }

    // An order placed after the old one that a bet holds already (the sweep's take-over, say): the
    // move's rest is on the books, and the old order's own record stands. Only one whose figures add
    // up is the rest: another order of the reference (one placed beside the bet's own, held by a bet
    // split from it) says nothing of the move, and the wait for its rest goes on.
    bool heldAddsUp(bool current) {
        for (const auto& [id, size] : held_) {
            const auto fits = addsUp(id, size, current);
            if (!fits) return false;
            heldLater_ = heldLater_ || *fits;
        }
        held_.clear();
        return true;
    }

    // The rest among the current orders of reference `ref`; nullopt when not found there.
    std::optional<MoveRest> amongCurrent(const std::string& ref) {
        const auto orders = AskCurrent(job_, CurrentOrdersOfReferenceBody(marketId_, ref), reuse_,
                                       rest_.failure, oldExchangeId_);
        if (!orders) return failed();
        std::optional<ExchangeOrder> found;
        for (const ExchangeOrder& o : *orders) {
            if (o.betId == oldExchangeId_ || o.customerOrderRef != ref) continue;
            if (!sameRunner(o.marketId, o.selectionId, o.side)) continue;
            if (o.sizeRemaining <= 0 && o.sizeMatched <= 0) continue;
            if (OrderHeld(db_, ToId(o.betId))) {
                if (ToId(o.betId) > oldId_)
                    held_.emplace_back(o.betId, o.size > 0 ? o.size : o.sizeMatched + o.sizeRemaining);
                continue;
            }
            // Of several, the oldest: the one the first lost move placed.
            if (!found || ToId(o.betId) < ToId(found->betId)) found = o;
        }
        if (!heldAddsUp(true)) return failed();
        if (!found) return std::nullopt;
        const double size = found->size > 0 ? found->size : found->sizeMatched + found->sizeRemaining;
        const auto fits = addsUp(found->betId, size, true);
        if (!fits) return failed();
        if (!*fits) return std::nullopt;
        MovedOrder m;
        m.order = *found;
        m.size = size;
        return take(std::move(m));
    }

    // The rest among the cleared orders of reference `ref`; nullopt when not found there.
    std::optional<MoveRest> amongCleared(const std::string& ref) {
        struct Ended {
            double size = 0;
            MovedOrder moved;
        };
        std::map<int64_t, Ended> ended;
        std::map<std::string, double> heldEnded;
        bool unreadable = false;
        rest_.failure = AskClearedOfReference(
            job_, ref, reuse_, oldExchangeId_,
            [&](const char* status, std::vector<ClearedOrder>& orders, const std::string& response) {
                for (const ClearedOrder& o : orders) {
                    // A move's new order comes after the old one; earlier orders of the reference are
                    // the bet's own history.
                    if (ToId(o.betId) <= oldId_ || (!o.customerOrderRef.empty() && o.customerOrderRef != ref))
                        continue;
                    if (!sameRunner(o.marketId, o.selectionId, o.side)) continue;
                    if (!o.complete) return unreadable = true;
                    const bool settled =
                        std::string_view(status) == "SETTLED" || std::string_view(status) == "VOIDED";
                    if (OrderHeld(db_, ToId(o.betId))) {
                        heldEnded[o.betId] += settled ? o.sizeSettled : o.sizeCancelled;
                        continue;
                    }
                    Ended& e = ended[ToId(o.betId)];
                    e.size += settled ? o.sizeSettled : o.sizeCancelled;
                    // The settled record is the one recorded; another status only when it is the only one.
                    if (!e.moved.ended || std::string_view(status) == "SETTLED") {
                        e.moved.ended = true;
                        e.moved.status = status;
                        e.moved.response = response;
                        e.moved.record = o;
                        e.moved.order.betId = o.betId;
                        e.moved.order.customerOrderRef = ref;
                        e.moved.order.matchedDate = o.lastMatchedDate;
                        e.moved.order.price = o.priceRequested;
                        e.moved.order.averagePriceMatched = o.priceMatched;
                        e.moved.order.sizeMatched = std::string_view(status) == "SETTLED" ? o.sizeSettled : 0;
                    }
                }
                return false;
            });
        if (unreadable) rest_.failure = kUnreadableAnswer;
        if (!rest_.failure.empty()) return failed();
        held_.assign(heldEnded.begin(), heldEnded.end());
        if (!heldAddsUp(false)) return failed();
        for (auto& [id, e] : ended) {
            const auto fits = addsUp(e.moved.order.betId, e.size, false);
            if (!fits) return failed();
            if (!*fits) continue;
            e.moved.size = e.size;
            return take(std::move(e.moved));
        }
        return std::nullopt;
    }

    // Neither list shows the rest. Only a move known to have reached the exchange, or that may have
    // (its answer lost), has one to wait for: nothing of ours moved the order otherwise this run.
    MoveRest notFound() {
        if (heldLater_ || moveSent(db_, oldExchangeId_) != true) {
            forgetRestMissed(db_, oldExchangeId_);
            return rest_;
        }
        // Its rest is waited for, and only then found to be none. The answers that did not show it
        // are not kept: the next look-up asks afresh. Each search costs the exchange a call of each
        // list: the bet is asked on the flagged bets' back-off, on which the lost move's own look-up
        // counts its tries too (the clock counts the turns it gives the bet).
        ForgetKeptAnswers(job_, oldExchangeId_);
        if (job_.parameters2 == kMoveLookUp)
            NoteLookUpFailed(db_, LookUpKind::Flagged, betId_, job_.clock().now());
        if (!missedSince_) {
            noteRestMissed(db_, oldExchangeId_, job_.clock().now());
            note(
                "the order it put in its place is among neither the current nor the cleared orders yet: the "
                "bet stays as it is and is asked for again");
            core::WriteLog("WARNING: bet " + std::to_string(betId_) + " bf_bet_id=" + oldExchangeId_ +
                           ": the order a move whose answer was lost put in its place is among neither the "
                           "current nor the cleared orders yet; asked for again.");
            rest_.kind = MoveRest::Kind::Waiting;
        } else if (reuse_) {
            rest_.kind = MoveRest::Kind::Waiting;
        } else {
            forgetRestMissed(db_, oldExchangeId_);
            note("no order in its place after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::minutes>(kMoveRestWait).count()) +
                 " minutes of asking: the move placed nothing");
        }
        return rest_;
    }

    void note(const std::string& text) {
        TradeNote line(job_.clock(), job_.process.empty() ? "listCurrentOrders" : job_.process);
        line.line(nBet_,
                  "bf_bet_id=" + oldExchangeId_ + " cancelled by a move whose answer was lost; " + text);
        AppendTradeNote(db_, tradeId_, line.text());
    }

    JobContext& job_;
    db::Connection& db_;
    const int64_t betId_;
    const std::string& oldExchangeId_;
    const int64_t oldId_;
    MoveRest rest_;
    std::optional<Clock::TimePoint> missedSince_;
    bool reuse_ = true;
    std::string marketId_, selectionId_, side_;
    int64_t tradeId_ = 0, nBet_ = 0, horseId_ = 0;
    double stake_ = 0, original_ = 0;
    std::optional<double> oldMatched_;
    bool heldLater_ = false;                            // a held later order is the rest
    std::vector<std::pair<std::string, double>> held_;  // later orders a bet holds: exchange id, size
};

}  // namespace

MoveRest FindMovedOrder(JobContext& job, int64_t betId, const std::string& oldExchangeId,
                        const std::string& reference, const ExchangeOrder* oldReported) {
    return MoveSearch(job, betId, oldExchangeId, oldReported).run(reference);
}

std::optional<double> MatchedOnTheExchange(JobContext& job, const std::string& exchangeId,
                                           std::string& failure) {
    // A matched order stays among the current orders until it is settled.
    if (const auto current = AskCurrentOrder(job, exchangeId, failure)) return current->sizeMatched;
    if (!failure.empty()) return std::nullopt;
    const auto settled = AskCleared(job, ClearedOrdersBody("SETTLED", exchangeId), "SETTLED", false, failure);
    if (!settled) return std::nullopt;
    double matched = 0;
    for (const ClearedOrder& o : *settled)
        if (o.betId == exchangeId) matched = o.sizeSettled;
    return matched;
}

MoveRest TakeOverMovedRest(JobContext& job, const ClearedBet& bet, const ClearedOrder& cancelled) {
    if (bet.archived) return {};
    const auto ended = readEndedBet(job.db(), bet.exchangeId);
    if (!ended || ended->bet.betId != bet.betId) return {};
    MoveRest rest = FindMovedOrder(job, bet.betId, bet.exchangeId, cancelled.customerOrderRef, nullptr);
    if (rest.kind == MoveRest::Kind::Found &&
        !takeOverMove(job, *ended, rest.moved, cancelled.priceMatched, "listClearedOrders"))
        rest.kind = MoveRest::Kind::None;
    return rest;
}

}  // namespace tarvolen::core::processor::orders
