// listClearedOrders: the settled outcome of one bet, through the chain of cleared
// statuses SETTLED, LAPSED, VOIDED, CANCELLED.

#include <cstdlib>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/engine/returns.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

JobOutcome listClearedOrders(JobContext& job) {
    db::Connection& db = job.db();
    const std::string asked = job.parameters3.empty() ? "SETTLED" : job.parameters3;
    char* end = nullptr;
    const int64_t betId = static_cast<int64_t>(std::strtoll(job.parameters.c_str(), &end, 10));
    if (job.parameters.empty() || *end != '\0') return JobOutcome::success("SKIP");

    bool archived = false;
    std::optional<int64_t> exchangeId;
    int64_t nBet = 0, tradeId = 0, raceId = 0;
    auto readFrom = [&](const char* table) {
        auto& st = db.cached(std::string("SELECT BF_Bet_ID, ifnull(nBet, 0), ifnull(ID_Trade, 0), ID_Race FROM ") + table +
                             " WHERE ID = ?");
        st.bindAll(betId);
        bool found = st.step();
        if (found) {
            exchangeId = st.getOptInt64(0);
            nBet = st.getInt64(1);
            tradeId = st.getInt64(2);
            raceId = st.getInt64(3);
        }
        st.reset();
        return found;
    };
    readFrom("tbl_Bets");
    if (!exchangeId) {
        archived = true;
        readFrom("tbl_Bets_old");
    }
    const int64_t strategyId =
        db.queryInt(archived ? "SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades_old WHERE ID = ?"
                             : "SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades WHERE ID = ?",
                    tradeId)
            .value_or(0);
    const std::string exId = exchangeId ? std::to_string(*exchangeId) : "";
    job.newNote = exId;
    TradeNote note(job.clock(), "listClearedOrders");
    JobOutcome outcome = JobOutcome::success();

    const std::string body = ClearedOrdersBody(asked, exId);
    OrderCall call = CallBetting(job, body);
    auto errorCode = [&]() -> std::optional<std::string> {
        static constexpr std::string_view marker = "\"errorCode\":\"";
        size_t p = call.response.find(marker);
        if (p == std::string::npos) return std::nullopt;
        p += marker.size();
        return call.response.substr(p, call.response.find('"', p) - p);
    };
    if (!call.ok) {
        note.line(nBet, "CLR runtime Error. Log: " + call.log);
        outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
    } else if (note.line(nBet, "for status " + asked); errorCode()) {
        note.line(nBet, "errorCode: " + *errorCode());
        outcome = JobOutcome::failure(*errorCode());
    } else {
        const bool found = call.response.find("\"clearedOrders\":[]") == std::string::npos;
        if (found) {
            const std::string letter = asked == "SETTLED" ? "S" : asked == "VOIDED" ? "V" : asked == "LAPSED" ? "L" : "C";
            note.raw(NoteStamp(job.clock()) + " " + std::to_string(nBet) + " JSON Response=" + call.response + "\r");
            db.execute("UPDATE tbl_Bets SET MarketStatusChange = 0 WHERE ID = ?", betId);
            note.line(nBet, "confirmed_status=" + letter);
            if (letter == "S") {
                const double settled = FirstNumber(call.response, "sizeSettled").value_or(0);
                const double a = FirstNumber(call.response, "priceMatched").value_or(0);
                const double profit = FirstNumber(call.response, "profit").value_or(0);
                db.execute("UPDATE tbl_Bets SET Status = 'S', Size = ?, Price = ?, ProfitLoss = ?, Deleted = 0 WHERE ID = ?",
                           settled, a, profit, betId);
                if (a > 0) RecomputeTradeTotals(db, tradeId);
                if (profit == 0) {
                    note.line(nBet, "Trade deleted due @profitAndLoss=0");
                    db.execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID = ?", betId);
                }
                note.line(nBet, "Closing trade");
                db.execute("UPDATE tbl_Trades SET Status = 'F', Deleted = 0 WHERE ID = ?", tradeId);
            } else {
                const double original =
                    db.queryDouble("SELECT ifnull(OriginalSize, 0) FROM tbl_Bets WHERE ID = ?", betId).value_or(0);
                const double cancelled = FirstNumber(call.response, "sizeCancelled").value_or(0);
                note.line(nBet, "id=" + std::to_string(betId) + " bf_bet_id=" + exId);
                note.line(nBet, "Bet size=" + Money(original));
                note.line(nBet, "Bet sizeCancelled=" + Money(cancelled));
                if (letter == "V" || cancelled + 0.005 >= original)
                    db.execute("UPDATE tbl_Bets SET Status = 'C', ProfitLoss = 0, Deleted = 1 WHERE ID = ?", betId);
                RecomputeTradeTotals(db, tradeId);
                if (!archived && TradeHasNoLiveBet(db, tradeId)) {
                    note.line(nBet, "No other bets present. Deleting trade.");
                    db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
                }
            }
        } else {
            const char* next = asked == "SETTLED" ? "LAPSED" : asked == "LAPSED" ? "VOIDED" : asked == "VOIDED" ? "CANCELLED" : "";
            if (*next) db::QueueJob(db, OrderJob("listClearedOrders", job.parameters, job.parameters2, next));
        }
    }
    AppendTradeNote(db, tradeId, note.text(), archived);
    // The returns of the bet's market, and of its event's parent market first.
    auto parent = db.queryInt(
        "SELECT p.ID FROM tbl_Races r JOIN tbl_Races p ON p.EventId = r.EventId AND p.IsParent = 1 AND p.ID <> r.ID "
        "WHERE r.ID = ?",
        raceId);
    if (parent) engine::sp_CalcReturns(db, *parent, strategyId);
    engine::sp_CalcReturns(db, raceId, strategyId);
    return outcome;
}

}  // namespace tarvolen::core::processor::orders
