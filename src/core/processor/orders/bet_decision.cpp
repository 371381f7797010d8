// The decision on a bet from what the exchange reports of the orders carrying its reference, in
// the order the facts are read. Every path that needs it comes here: the look-up of a flagged
// bet and the clock's asks of the open bets (listCurrentOrders), a lost move, the sweep's
// take-over of an order no bet holds, and a closed market's booking (listClearedOrders).
//
// 1. An order the exchange reports open: its matched part and state are recorded.
// 2. An order that has ended (complete, or no longer reported) is looked up among the cleared
//    orders by its exchange id.
// 3. A move (replaceOrders) whose answer was lost ended it: the new order the move put in its
//    place, found by the reference the old order carries, is taken over as the move's answer would
//    have recorded it.
// 4. Otherwise a complete order with part matched keeps what matched (the rest was cancelled or
//    lapsed), and an order no longer reported is recorded as its cleared record has it.
// 5. Only an order neither list knows may have lapsed at a market status change (the old rule of
//    a market seen open in the last 20 seconds); else it keeps its state and is asked again.
//
// Each bet is read and written in one transaction, and its state writes carry the state read:
// a cancel recorded meanwhile is never overwritten by an older report.

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

namespace {

int64_t toId(const std::string& digits) {
    return static_cast<int64_t>(std::strtoll(digits.c_str(), nullptr, 10));
}

void flagRecheck(db::Connection& db, int64_t betId) {
    db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(ReCheckRequired, 0) = 0",
               betId);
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
            st.bindAll(toId(c.betId));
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
            if (newStatus == "M" && hasWaiting)
                db.execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", waiting);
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
        // The recheck flag goes only for a bet the answer reports.
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ?", bet.betId);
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

// ---- 2. The order a lost move put in place of an ended one -----------------------------------

// Bet `betId` takes over `moved`, the order a move of `exchangeId` whose answer was lost put in
// its place. `cancelled`: what the old order had cancelled (below 0 when unknown); `oldAverage`:
// the average price of what it had matched.
void takeOverMove(JobContext& job, int64_t betId, int64_t nBet, int64_t tradeId,
                  const std::string& exchangeId, const ExchangeOrder& moved, double cancelled,
                  double oldAverage) {
    db::Connection& db = job.db();
    TradeNote note(job.clock(), "listCurrentOrders");
    {
        db::Transaction tx(db);
        note.line(nBet, "bf_bet_id=" + exchangeId + " cancelled by a move whose answer was lost; bf_bet_id=" +
                            moved.betId + " in its place");
        const bool taken = TakeOverLostMove(job, betId, exchangeId, moved, cancelled, note, oldAverage);
        if (taken)
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ? AND ReCheckRequired = 1", betId);
        AppendTradeNote(db, tradeId, note.text());
        tx.commit();
        if (!taken) return;
    }
    ForgetNotReported(db, betId);
    const int64_t holder =
        db.queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ? ORDER BY ID LIMIT 1", toId(moved.betId))
            .value_or(0);
    core::WriteLog("WARNING: listCurrentOrders: bet " + std::to_string(betId) + " bf_bet_id=" + exchangeId +
                   " was moved to bf_bet_id=" + moved.betId + " by a move whose answer was lost; bet " +
                   std::to_string(holder) + (holder == betId ? "" : " (split from it)") + " holds it.");
}

// ---- 4. The old rule of a market status change -----------------------------------------------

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
    st.bindAll(toId(exchangeId));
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

// ---- 3. An order that has ended ------------------------------------------------------------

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
        "ifnull(Deleted, 0) = 0 AND (ifnull(Status, '') NOT IN ('M', 'S') OR ReCheckRequired = 1) "
        "ORDER BY ID LIMIT 1");
    st.bindAll(toId(exchangeId));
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

// Bet `exchangeId`, live on the books, that the current orders no longer report (or report
// complete with nothing matched): the order a lost move put in its place, else its cleared
// record, else the rule of a market status change. `movedAsked`: the moved order was looked for
// already. Returns the failure text of a look-up that could not be made ("" otherwise).
std::string settleUnreported(JobContext& job, const std::string& exchangeId, bool movedAsked) {
    db::Connection& db = job.db();
    const auto ended = readEndedBet(db, exchangeId);
    if (!ended) return {};
    const ClearedBet& bet = ended->bet;
    ClearedFind f = FindClearedBet(job, exchangeId);
    if (f.kind == ClearedFind::Kind::Failed && !f.lacksFigures()) {
        // Nothing is decided: the bet keeps its state and is asked for again.
        flagRecheck(db, bet.betId);
        return f.error;
    }
    // Cancelled by a move whose answer was lost? Then its rest stands on the exchange as a new
    // order, which the bet takes over instead of ending. The status and the reference say so;
    // what was cancelled, should the record lack it, the new order's own size tells.
    if (!movedAsked && f.status == "CANCELLED") {
        std::string failure;
        if (auto moved = FindMovedOrder(job, bet.betId, exchangeId, f.order.customerOrderRef, failure)) {
            takeOverMove(job, bet.betId, bet.nBet, bet.tradeId, exchangeId, *moved,
                         f.lacksFigures() ? -1 : f.order.sizeCancelled, f.order.priceMatched);
            return {};
        }
        if (!failure.empty()) {
            flagRecheck(db, bet.betId);
            return failure;
        }
    }
    if (f.lacksFigures()) {
        // The answer that led here holds no match of the order: it may have ended whole.
        const auto whole = EndedWholeWithoutItsSize(job, bet, f.status, false);
        if (!whole) {
            flagRecheck(db, bet.betId);
            return f.error;
        }
        f.kind = ClearedFind::Kind::Found;
        f.order.sizeCancelled = *whole;
        f.order.complete = true;
    }
    if (f.kind == ClearedFind::Kind::NotFound) {
        // Not known to either list: lapsed at a market status change, or else the bet keeps its
        // state and is asked for again, ever less often while neither list knows it.
        if (lapsedAtStatusChange(job, exchangeId)) return {};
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
        if (ended->waiting) {
            db.execute(
                "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0 WHERE ID = ? AND "
                "ifnull(Status, '') = '' AND ifnull(Deleted, 0) = 0",
                *ended->waiting);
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
    RecalculateCleared(db, ended->raceId, ended->strategyId);
    Recalculate(db, ended->raceId, ended->strategyId, true);
    return {};
}

// Order `c`, reported complete: nothing of it is open any more. When its rest was cancelled
// rather than lapsed, a move whose answer was lost may have put it in a new order, which the bet
// takes over. Otherwise what matched is kept, and an order with nothing matched has ended as if
// no longer reported.
std::string settleComplete(JobContext& job, const ExchangeOrder& c) {
    db::Connection& db = job.db();
    bool movedAsked = false;
    if (c.sizeLapsed <= 0) {
        if (const auto ended = readEndedBet(db, c.betId); ended && c.sizeMatched < ended->required - 0.005) {
            std::string failure;
            movedAsked = true;
            if (auto moved = FindMovedOrder(job, ended->bet.betId, c.betId, c.customerOrderRef, failure)) {
                takeOverMove(job, ended->bet.betId, ended->bet.nBet, ended->bet.tradeId, c.betId, *moved,
                             c.sizeCancelled, c.averagePriceMatched);
                return {};
            }
            if (!failure.empty()) {
                flagRecheck(db, ended->bet.betId);
                return failure;
            }
        }
    }
    if (c.sizeMatched > 0) {
        recordReported(job, c);
        return {};
    }
    return settleUnreported(job, c.betId, movedAsked);
}

}  // namespace

// ---- 2. The cleared record of an ended order -------------------------------------------------

ClearedFind FindClearedBet(JobContext& job, const std::string& exchangeBetId) {
    for (const char* status : kClearedStatuses) {
        OrderCall call = CallBetting(job, ClearedOrdersBody(status, exchangeBetId));
        ClearedFind f;
        if (!call.ok) {
            f.kind = ClearedFind::Kind::Failed;
            f.error = fun_HttpGetErr(call.log);
            return f;
        }
        if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
            f.kind = ClearedFind::Kind::Failed;
            f.error = rpc;
            return f;
        }
        std::vector<ClearedOrder> found;
        try {
            found = ReadClearedOrderList(call.response, status);
        } catch (const std::exception&) {
            f.kind = ClearedFind::Kind::Failed;
            f.error = kUnreadableAnswer;
            return f;
        }
        // The bet's own order decides; another order of the answer, whole or not, does not.
        for (ClearedOrder& o : found) {
            if (o.betId != exchangeBetId) continue;
            f.kind = o.complete ? ClearedFind::Kind::Found : ClearedFind::Kind::Failed;
            if (!o.complete) f.error = kUnreadableAnswer;
            f.status = status;
            f.response = std::move(call.response);
            f.order = std::move(o);
            return f;
        }
    }
    return {};
}

std::optional<double> EndedWholeWithoutItsSize(JobContext& job, const ClearedBet& bet,
                                               std::string_view status, bool askCurrentOrders) {
    db::Connection& db = job.db();
    if (bet.archived || (status != "LAPSED" && status != "CANCELLED")) return std::nullopt;
    const auto whole = db.queryDouble(
        "SELECT max(ifnull(OriginalSize, 0), ifnull(RequiredSize, 0)) FROM tbl_Bets WHERE ID = ? AND "
        "BF_Bet_ID = ? "
        "AND ifnull(Size, 0) <= 0",
        bet.betId, static_cast<int64_t>(std::strtoll(bet.exchangeId.c_str(), nullptr, 10)));
    if (!whole || *whole <= 0) return std::nullopt;
    if (askCurrentOrders) {
        OrderCall call = CallBetting(job, CurrentOrdersOfBetsBody("\"" + bet.exchangeId + "\""));
        if (!call.ok || !RpcErrorCode(call.response).empty()) return std::nullopt;
        try {
            for (const ExchangeOrder& o : ReadCurrentOrders(call.response))
                if (o.betId == bet.exchangeId && (o.sizeMatched > 0 || o.sizeRemaining > 0))
                    return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    TradeNote note(job.clock(), "listClearedOrders");
    note.line(bet.nBet, "bf_bet_id=" + bet.exchangeId + " " + std::string(status) +
                            " without its sizeCancelled; nothing of it matched (no match among the current "
                            "orders, no settled record, none on the books): it ended whole");
    AppendTradeNote(db, bet.tradeId, note.text());
    return whole;
}

// ---- 3. The order a lost move put in place of an ended one ------------------------------------

std::optional<ExchangeOrder> FindMovedOrder(JobContext& job, int64_t betId, const std::string& oldExchangeId,
                                            const std::string& reference, std::string& failure) {
    db::Connection& db = job.db();
    std::string marketId, selectionId, side;
    int64_t tradeId = 0, nBet = 0, horseId = 0;
    {
        auto& st = db.cached(
            "SELECT ifnull(rh.BFMarketID_W_J, b.MarketID), CAST(ifnull(rh.BFSelectionID, b.BFSelectionID) AS "
            "INTEGER), upper(ifnull(b.BidType, 'B')), ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), b.ID_Horse "
            "FROM tbl_Bets b LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = "
            "b.ID_Horse WHERE b.ID = ?");
        st.bindAll(betId);
        if (!st.step()) {
            st.reset();
            return std::nullopt;
        }
        marketId = st.getText(0);
        selectionId = std::to_string(st.getInt64(1));
        side = st.getText(2) == "L" ? "LAY" : "BACK";
        tradeId = st.getInt64(3);
        nBet = st.getInt64(4);
        horseId = st.getInt64(5);
        st.reset();
    }
    // The reference the old order carries; unknown, the bet's own and those of the bets it may
    // have been split from (a split's later bets come after the bet that was moved).
    std::vector<std::string> refs;
    if (!reference.empty()) {
        refs.push_back(reference);
    } else {
        auto& st = db.cached(
            "SELECT ID, ifnull(Data, '') FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(nBet, 0) = ? AND "
            "ID_Horse = ? AND upper(ifnull(BidType, 'B')) = upper(?) AND ID <= ? ORDER BY ID DESC");
        st.bindAll(tradeId, nBet, horseId, side.substr(0, 1), betId);
        while (st.step()) refs.push_back(CustomerReference(st.getInt64(0), st.getText(1)));
        st.reset();
    }
    const auto idOf = [](const std::string& id) { return std::strtoll(id.c_str(), nullptr, 10); };
    std::optional<ExchangeOrder> found;
    for (const std::string& ref : refs) {
        OrderCall call = CallBetting(job, CurrentOrdersOfReferenceBody(marketId, ref));
        if (!call.ok) {
            failure = fun_HttpGetErr(call.log);
            return std::nullopt;
        }
        if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
            failure = rpc;
            return std::nullopt;
        }
        std::vector<ExchangeOrder> orders;
        try {
            orders = ReadCurrentOrders(call.response);
        } catch (const std::exception&) {
            failure = kUnreadableAnswer;
            return std::nullopt;
        }
        for (ExchangeOrder& o : orders) {
            if (o.betId == oldExchangeId || o.customerOrderRef != ref) continue;
            if (!o.marketId.empty() && o.marketId != marketId) continue;
            if (!o.selectionId.empty() && idOf(o.selectionId) != idOf(selectionId)) continue;
            if (!o.side.empty() && toUpper(o.side) != side) continue;
            if (o.sizeRemaining <= 0 && o.sizeMatched <= 0) continue;
            if (OrderHeld(db, idOf(o.betId))) continue;
            // Of several, the oldest: the one the first lost move placed.
            if (!found || idOf(o.betId) < idOf(found->betId)) found = std::move(o);
        }
        if (found) break;
    }
    return found;
}

bool TakeOverLostMove(JobContext& job, int64_t betId, const std::string& oldExchangeId,
                      const ExchangeOrder& moved, double cancelled, TradeNote& note, double oldAverage) {
    db::Connection& db = job.db();
    double required = 0, price = 0;
    {
        auto& st = db.cached(
            "SELECT ifnull(RequiredSize, 0), coalesce(UpdatePrice, RequiredPrice, 0) FROM tbl_Bets WHERE ID "
            "= ?");
        st.bindAll(betId);
        const bool found = st.step();
        if (found) {
            required = st.getDouble(0);
            price = st.getDouble(1);
        }
        st.reset();
        if (!found) return false;
    }
    if (moved.price > 0) price = moved.price;
    // The move placed what it cancelled; a partial cancel of the old order before it (a stake below
    // the minimum) is in `cancelled` too and must not count as moved.
    double moveCancelled = moved.size > 0 ? moved.size : moved.sizeMatched + moved.sizeRemaining;
    if (cancelled >= 0) moveCancelled = std::min(moveCancelled, cancelled);
    moveCancelled = std::min(moveCancelled, required);
    return RecordMove(
        db, betId, static_cast<int64_t>(std::strtoll(oldExchangeId.c_str(), nullptr, 10)),
        "listCurrentOrders", note,
        {moveCancelled, moved.sizeMatched, moved.averagePriceMatched, moved.betId, price, oldAverage});
}

// ---- The decision on the bets of asked orders ----------------------------------------------

std::string ReconcileOrders(JobContext& job, const std::vector<std::string>& exchangeIds) {
    db::Connection& db = job.db();
    std::set<std::string> asked(exchangeIds.begin(), exchangeIds.end());
    asked.erase("");
    if (asked.empty()) return {};
    const std::string now = LocalDateTime(job.clock());
    std::string ids;
    for (const std::string& id : asked) {
        db.execute("UPDATE tbl_Bets SET LastGet = ? WHERE BF_Bet_ID = ?", now, toId(id));
        ids += (ids.empty() ? "\"" : ",\"") + id + "\"";
    }
    OrderCall call = CallBetting(job, CurrentOrdersOfBetsBody(ids));
    if (!call.ok) return fun_HttpGetErr(call.log);
    // A refused request reports nothing: no bet is judged on it.
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) return rpc;
    std::map<std::string, ExchangeOrder> reported;
    try {
        for (ExchangeOrder& o : ReadCurrentOrders(call.response))
            if (asked.count(o.betId))
                reported[o.betId] = std::move(o);  // not asked for: nothing is judged on it
    } catch (const std::exception&) {
        // Nothing is judged on a cut or garbled answer: the bets are asked for again.
        for (const std::string& id : asked)
            db.execute(
                "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE BF_Bet_ID = ? AND ifnull(Deleted, 0) = 0 AND "
                "ifnull(ReCheckRequired, 0) = 0",
                toId(id));
        return kUnreadableAnswer;
    }
    // Open orders first: what they report is the newest fact of the answer. Then the ended ones,
    // each settled by what the exchange holds in its place.
    for (const auto& [id, o] : reported)
        if (o.status != "EXECUTION_COMPLETE") recordReported(job, o);
    std::string failure;
    auto keep = [&](std::string f) {
        if (!f.empty() && failure.empty()) failure = std::move(f);
    };
    for (const std::string& id : asked) {
        const auto it = reported.find(id);
        if (it == reported.end())
            keep(settleUnreported(job, id, false));
        else if (it->second.status == "EXECUTION_COMPLETE")
            keep(settleComplete(job, it->second));
    }
    return failure;
}

}  // namespace tarvolen::core::processor::orders
