// listCurrentOrders: the matching state of up to five open bets. The same job, without
// bet ids, looks up an undecided placement or sweeps the account's orders.
//
// A bet the answer does not report (or reports complete with nothing matched) has ended on
// the exchange: it is looked up among the cleared orders by its exchange id at once and
// recorded as they have it. A bet reported complete with part of it matched keeps what
// matched: the rest was cancelled or lapsed.

#include <simdjson.h>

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

struct Current {
    std::string betId;
    double avg = 0, matched = 0, lapsed = 0;
    std::string matchedDate;
    bool complete = false;  // nothing of it is open any more
};

// The current orders of an answer, in order; throws when the answer cannot be read
// (then no bet is judged on it).
std::vector<Current> readCurrent(const std::string& response) {
    std::vector<Current> out;
    for (const ExchangeOrder& o : ReadCurrentOrders(response))
        out.push_back({o.betId, o.averagePriceMatched, o.sizeMatched, o.sizeLapsed, o.matchedDate,
                       o.status == "EXECUTION_COMPLETE"});
    return out;
}

// The order that a move of bet `betId` put in place of `exchangeId`: a current order with the
// bet's customer reference and another exchange id that no bet holds. Moves answer with the new
// id; when that answer was lost, only this finds it. `failure` receives the text of a look-up
// that could not be made.
std::optional<ExchangeOrder> movedOrder(JobContext& job, int64_t betId, const std::string& exchangeId,
                                        std::string& failure) {
    db::Connection& db = job.db();
    const auto created = db.queryText("SELECT ifnull(Data, '') FROM tbl_Bets WHERE ID = ?", betId);
    if (!created) return std::nullopt;
    OrderCall call = CallBetting(job, CurrentOrdersOfReferenceBody("", CustomerReference(betId, *created)));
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
    for (const ExchangeOrder& o : orders) {
        if (o.betId == exchangeId) continue;
        const int64_t id = static_cast<int64_t>(std::strtoll(o.betId.c_str(), nullptr, 10));
        const bool held = db.queryInt(
                                "SELECT (SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?1) + "
                                "(SELECT count(*) FROM tbl_Bets_old WHERE BF_Bet_ID = ?1)",
                                id)
                              .value_or(0) > 0;
        if (!held) return o;
    }
    return std::nullopt;
}

// Bet `exchangeId`, live on the books, that the current orders no longer report: looked up
// among the cleared orders and recorded as they have it. Returns the failure text of a
// look-up that could not be made ("" otherwise).
std::string lookUpUnreported(JobContext& job, const std::string& exchangeId) {
    db::Connection& db = job.db();
    ClearedBet bet;
    int64_t raceId = 0, strategyId = 0;
    std::optional<int64_t> waiting;
    {
        auto& st = db.cached(
            "SELECT ID, ifnull(nBet, 0), ifnull(ID_Trade, 0), ID_Race, ifnull(ID_Strategy, 0), "
            "ID_Scommessa_torun FROM tbl_Bets WHERE BF_Bet_ID = ? AND ifnull(Deleted, 0) = 0 "
            "AND (ifnull(Status, '') NOT IN ('M', 'S') OR ReCheckRequired = 1) ORDER BY ID LIMIT 1");
        st.bindAll(static_cast<int64_t>(std::strtoll(exchangeId.c_str(), nullptr, 10)));
        if (!st.step()) {
            st.reset();
            return {};
        }
        bet.betId = st.getInt64(0);
        bet.nBet = st.getInt64(1);
        bet.tradeId = st.getInt64(2);
        raceId = st.getInt64(3);
        strategyId = st.getInt64(4);
        waiting = st.getOptInt64(5);
        st.reset();
    }
    bet.exchangeId = exchangeId;
    const ClearedFind f = FindClearedBet(job, exchangeId);
    // Cancelled by a move whose answer was lost? Then its rest stands on the exchange as a new
    // order, which the bet takes over instead of ending.
    std::optional<ExchangeOrder> moved;
    if (f.kind == ClearedFind::Kind::Found && f.status == "CANCELLED") {
        std::string failure;
        moved = movedOrder(job, bet.betId, exchangeId, failure);
        if (!failure.empty()) {
            db.execute(
                "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(ReCheckRequired, 0) = 0",
                bet.betId);
            return failure;
        }
    }
    TradeNote note(job.clock(), "listCurrentOrders");
    if (f.kind != ClearedFind::Kind::Found) {
        // Not known to either list (or the cleared orders could not be asked): the bet keeps its
        // state and is asked for again, ever less often while neither list knows it.
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(ReCheckRequired, 0) = 0",
                   bet.betId);
        if (f.kind == ClearedFind::Kind::Failed) return f.error;
        if (NoteNotReported(db, bet.betId, job.clock().now())) {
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
        db::Transaction tx(db);
        if (moved) {
            note.line(bet.nBet, "bf_bet_id=" + exchangeId +
                                    " cancelled by a move whose answer was lost; bf_bet_id=" + moved->betId +
                                    " in its place");
            TakeOverLostMove(job, bet.betId, *moved, f.order.sizeCancelled, note);
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ? AND ReCheckRequired = 1",
                       bet.betId);
            AppendTradeNote(db, bet.tradeId, note.text());
            tx.commit();
            ForgetNotReported(db, bet.betId);
            core::WriteLog("WARNING: listCurrentOrders: bet " + std::to_string(bet.betId) +
                           " bf_bet_id=" + exchangeId + " was moved to bf_bet_id=" + moved->betId +
                           " by a move whose answer was lost.");
            return {};
        }
        note.line(bet.nBet,
                  "bf_bet_id=" + exchangeId + " no longer among the current orders; for status " + f.status);
        // A bet waiting for this one's cancel goes no more: the exchange ended the bet on its own
        // or by a cancel whose answer was lost, and the decision that queued it is old.
        if (waiting) {
            db.execute(
                "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0 WHERE ID = ? AND "
                "ifnull(Status, '') = '' AND ifnull(Deleted, 0) = 0",
                *waiting);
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
    RecalculateCleared(db, raceId, strategyId);
    Recalculate(db, raceId, strategyId, true);
    return {};
}

}  // namespace

JobOutcome listCurrentOrders(JobContext& job) {
    db::Connection& db = job.db();
    if (IsOrderSweep(job)) return OrderSweep(job);
    if (job.parameters.empty() && !job.parameters3.empty()) {
        char* end = nullptr;
        const int64_t betId = std::strtoll(job.parameters3.c_str(), &end, 10);
        if (*end != '\0') return JobOutcome::success("SKIP");
        if (job.parameters2.rfind(kLateLookUp, 0) == 0)
            return LateOrderCheck(job, betId, job.parameters2.substr(std::string_view(kLateLookUp).size()));
        return PlacementCheck(job, betId);
    }

    // The asked ids, quotes removed, each not yet answered.
    std::map<std::string, bool> asked;
    {
        std::string id;
        for (char c : job.parameters + ",") {
            if (c == ',') {
                if (!id.empty()) asked[id] = false;
                id.clear();
            } else if (c != '"' && c != ' ') {
                id += c;
            }
        }
    }
    const std::string now = LocalDateTime(job.clock());
    for (const auto& [id, _] : asked)
        db.execute("UPDATE tbl_Bets SET LastGet = ? WHERE BF_Bet_ID = ?", now,
                   static_cast<int64_t>(std::strtoll(id.c_str(), nullptr, 10)));

    const std::string body = CurrentOrdersOfBetsBody(job.parameters);
    OrderCall call = CallBetting(job, body);
    if (!call.ok) return JobOutcome::failure(fun_HttpGetErr(call.log));
    // A refused request reports nothing: no bet is judged on it.
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) return JobOutcome::failure(rpc);

    std::vector<Current> current;
    try {
        current = readCurrent(call.response);
    } catch (const std::exception&) {
        // Nothing is judged on a cut or garbled answer: the bets are asked for again.
        for (const auto& [id, _] : asked)
            db.execute(
                "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE BF_Bet_ID = ? AND ifnull(Deleted, 0) = 0 AND "
                "ifnull(ReCheckRequired, 0) = 0",
                static_cast<int64_t>(std::strtoll(id.c_str(), nullptr, 10)));
        return JobOutcome::failure("ERROR unreadable answer");
    }
    bool tradeClosed = false;
    for (const Current& c : current) {
        // Complete with nothing matched: ended (cancelled, lapsed, voided), as if not reported.
        if (c.complete && c.matched <= 0) continue;
        if (!asked.count(c.betId)) continue;  // not asked for: nothing is judged on it
        BetKey bet;
        std::string oldStatus, persistence;
        double required = 0, oldSize = 0, oldPrice = 0;
        int64_t waiting = 0, firstInPlay = 0;
        bool hasWaiting = false;
        {
            auto& st = db.cached(
                "SELECT ID, ID_Race, ID_Horse, ifnull(ID_Trade, 0), ifnull(nBet, 0), ifnull(ID_Strategy, 0), "
                "ifnull(RequiredSize, 0), ifnull(Status, ''), ifnull(Size, 0), ifnull(Price, 0), "
                "ifnull(Persistence, ''), "
                "ID_Scommessa_torun, ifnull(FirstTimeInPlay, 0) FROM tbl_Bets WHERE BF_Bet_ID = ? ORDER BY "
                "ID LIMIT 1");
            st.bindAll(static_cast<int64_t>(std::strtoll(c.betId.c_str(), nullptr, 10)));
            if (!st.step()) {
                st.reset();
                continue;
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
            st.reset();
        }
        asked[c.betId] = true;
        ForgetNotReported(db, bet.betId);
        // The recheck flag goes only for a bet the answer reports.
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ?", bet.betId);
        TradeNote note(job.clock(), "listCurrentOrders");
        const StepOptions opt = ReadStepOptions(db, bet.strategyId, bet.nBet, bet.tradeId);
        std::string newStatus = c.matched <= 0 ? "U" : "M";
        if (newStatus == "U") {
            if (oldStatus != "C")
                db.execute("UPDATE tbl_Bets SET Status = 'U' WHERE ID = ?", bet.betId);
            else
                newStatus = oldStatus;
        } else {
            bool restCancelled = false;  // the rest was cancelled: the cancel's follow-ups, not the match's
            if (c.matched < required - 0.005 && c.complete && firstInPlay != 1) {
                // Nothing of it is open any more: the bet keeps what matched, as a cancel of the
                // rest would have left it (one whose answer was lost, or the exchange's lapse).
                db.execute("UPDATE tbl_Bets SET RequiredSize = ? WHERE ID = ?", c.matched, bet.betId);
                required = c.matched;
                restCancelled = c.lapsed <= 0;
                note.line(bet.nBet, std::string("Partially matched; the rest ") +
                                        (restCancelled ? "was cancelled" : "has lapsed") +
                                        " on the exchange. Size updated=" + Money(c.matched));
            }
            if (c.matched < required - 0.005) {
                newStatus = "P";
                if (firstInPlay == 1) {
                    if (toUpper(persistence) == "LAPSE") {
                        db.execute("UPDATE tbl_Bets SET RequiredSize = ?, FirstTimeInPlay = 0 WHERE ID = ?",
                                   c.matched, bet.betId);
                        required = c.matched;  // the bet now asks for what matched
                        newStatus = "M";
                        note.line(
                            bet.nBet,
                            "Partially matched after reconcilation. The remaining part has been lapsed.");
                    } else {
                        db.execute("UPDATE tbl_Bets SET FirstTimeInPlay = 0 WHERE ID = ?", bet.betId);
                        note.line(
                            bet.nBet,
                            "Partially matched after reconcilation. The remaining part persists in-play.");
                    }
                }
            }
            std::optional<std::string> matchedDate;
            if (!c.matchedDate.empty()) matchedDate = ExchangeTimeToLocal(c.matchedDate, job.clock());
            db.execute("UPDATE tbl_Bets SET Price = ?, Size = ?, Status = ?, Matched_Date = ? WHERE ID = ?",
                       c.avg, c.matched, newStatus, matchedDate, bet.betId);
            // A bet matched in full, or beyond, never lets a waiting bet go out after it.
            if (newStatus == "M" && hasWaiting)
                db.execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", waiting);
            // The match follow-ups only for a match of the size asked for: a bet matched
            // beyond its stake leaves the runner's inputs and its trade as they are.
            if (restCancelled) {
                CheckAndInputFollowUps(db, bet, opt, note, "Clear input");
            } else if (std::abs(c.matched - required) < 0.005) {
                if (MatchFollowUps(db, bet, opt, note, "Clear input", true)) tradeClosed = true;
            }
            if (std::abs(c.matched - oldSize) >= 0.005 || std::abs(c.avg - oldPrice) >= 0.005) {
                if (c.avg > 0) RecomputeTradeTotals(db, bet.tradeId);
                Recalculate(db, bet.raceId, bet.strategyId, true);
            }
        }
        if (newStatus != oldStatus || std::abs(c.matched - oldSize) >= 0.005 ||
            std::abs(c.avg - oldPrice) >= 0.005 || tradeClosed) {
            note.line(bet.nBet, "(" + oldStatus + ") " + Money(oldSize) + " x @" + Money(oldPrice) + " > (" +
                                    newStatus + ") " + Money(c.matched) + " x @" + Money(c.avg));
        }
        AppendTradeNote(db, bet.tradeId, note.text());
    }

    // Bets no longer reported after a market status change, in a market seen open
    // in the last 20 seconds, have lapsed.
    for (const auto& [id, answered] : asked) {
        if (answered) continue;
        auto& st = db.cached(
            "SELECT b.ID, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), r.last_active_datestamp FROM tbl_Bets b "
            "JOIN tbl_Races r ON r.ID = b.ID_Race WHERE b.BF_Bet_ID = ? AND ifnull(b.MarketStatusChange, 0) "
            "= 1 "
            "AND ifnull(b.Deleted, 0) = 0 AND ifnull(r.MarketStatus, '') <> 'CLOSED'");
        st.bindAll(static_cast<int64_t>(std::strtoll(id.c_str(), nullptr, 10)));
        std::vector<std::tuple<int64_t, int64_t, int64_t, std::string>> rows;
        while (st.step()) rows.emplace_back(st.getInt64(0), st.getInt64(1), st.getInt64(2), st.getText(3));
        st.reset();
        for (const auto& [betId, tradeId, nBet, lastActive] : rows) {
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
            const auto age =
                std::chrono::duration_cast<std::chrono::milliseconds>(*nowAsUtcText - *seen).count();
            if (age >= 20000) continue;
            TradeNote note(job.clock(), "listCurrentOrders");
            note.line(nBet, "id=" + std::to_string(betId) + " bf_bet_id=" + id);
            note.line(nBet, "Bet was not found after market status change. It is marked as lapsed.");
            db.execute("UPDATE tbl_Bets SET Status = 'L', ProfitLoss = 0, Deleted = 1 WHERE ID = ?", betId);
            if (TradeHasNoLiveBet(db, tradeId)) {
                note.line(nBet, "No other bets present. Deleting trade.");
                db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
            }
            AppendTradeNote(db, tradeId, note.text());
        }
    }

    // The others have ended on the exchange: the cleared orders say how.
    std::string failure;
    for (const auto& [id, answered] : asked) {
        if (answered) continue;
        if (std::string f = lookUpUnreported(job, id); !f.empty() && failure.empty()) failure = f;
    }
    if (!failure.empty()) return JobOutcome::failure(failure);
    return JobOutcome::success();
}

}  // namespace tarvolen::core::processor::orders
