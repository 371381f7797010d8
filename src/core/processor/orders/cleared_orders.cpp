// listClearedOrders: the settled outcome of one bet, through the chain of cleared
// statuses SETTLED, LAPSED, VOIDED, CANCELLED.

#include <simdjson.h>

#include <cstdlib>
#include <stdexcept>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/returns.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

const char* NextClearedStatus(std::string_view asked) {
    for (size_t i = 0; i + 1 < std::size(kClearedStatuses); ++i)
        if (asked == kClearedStatuses[i]) return kClearedStatuses[i + 1];
    return "";
}

std::vector<int64_t> ClearedChecksDue(db::Connection& db, const Clock& clock, int limit) {
    // Seconds since the market was last seen open (UTC), or, lacking that, since the bet was
    // written (local time); a tenth of it between two asks, from 5 s to an hour.
    auto& st = db.cached(
        "SELECT b.ID FROM tbl_Bets b JOIN tbl_Races r ON r.ID = b.ID_Race WHERE r.MarketStatus = 'CLOSED' "
        "AND ifnull(b.Deleted, 0) = 0 AND b.ProfitLoss IS NULL AND b.BF_Bet_ID IS NOT NULL "
        "AND (julianday(:loc) - ifnull(julianday(b.LastGet), 0)) * 86400 >= max(5, min(3600, ifnull(CASE "
        "WHEN r.last_active_datestamp IS NOT NULL THEN julianday(:utc) - julianday(r.last_active_datestamp) "
        "ELSE julianday(:loc) - julianday(b.Data) END, 0) * 8640)) "
        "ORDER BY b.LastGet LIMIT :n");
    st.bind(":loc", db::formatDateTime(db::nowLocal(clock)))
        .bind(":utc", db::formatDateTime(db::nowUtc(clock)))
        .bind(":n", int64_t{limit});
    std::vector<int64_t> out;
    while (st.step()) out.push_back(st.getInt64(0));
    st.reset();
    return out;
}

std::vector<ClearedOrder> ReadClearedOrders(const std::string& response) {
    simdjson::dom::parser parser;
    std::vector<ClearedOrder> out;
    for (const OrderObject& o : ReadOrderList(parser, response, "clearedOrders", "cleared orders")) {
        ClearedOrder x;
        x.betId = o.betId;
        x.customerOrderRef = o.text("customerOrderRef");
        x.lastMatchedDate = o.text("lastMatchedDate");
        x.sizeSettled = o.number("sizeSettled");
        x.priceMatched = o.number("priceMatched");
        x.profit = o.number("profit");
        x.sizeCancelled = o.number("sizeCancelled");
        out.push_back(std::move(x));
    }
    return out;
}

void RecordClearedOrder(JobContext& job, const ClearedBet& bet, std::string_view asked,
                        const std::string& response, const ClearedOrder& o, TradeNote& note) {
    db::Connection& db = job.db();
    const std::string letter = asked == "SETTLED"  ? "S"
                               : asked == "VOIDED" ? "V"
                               : asked == "LAPSED" ? "L"
                                                   : "C";
    note.raw(NoteStamp(job.clock()) + " " + std::to_string(bet.nBet) + " JSON Response=" + response + "\r");
    db.execute("UPDATE tbl_Bets SET MarketStatusChange = 0 WHERE ID = ?", bet.betId);
    note.line(bet.nBet, "confirmed_status=" + letter);
    if (letter == "S") {
        db.execute(
            "UPDATE tbl_Bets SET Status = 'S', Size = ?, Price = ?, ProfitLoss = ?, Deleted = 0 WHERE ID = ?",
            o.sizeSettled, o.priceMatched, o.profit, bet.betId);
        if (o.priceMatched > 0) RecomputeTradeTotals(db, bet.tradeId);
        if (o.profit == 0) {
            note.line(bet.nBet, "Trade deleted due @profitAndLoss=0");
            db.execute("UPDATE tbl_Bets SET Deleted = 1 WHERE ID = ?", bet.betId);
        }
        note.line(bet.nBet, "Closing trade");
        db.execute("UPDATE tbl_Trades SET Status = 'F', Deleted = 0 WHERE ID = ?", bet.tradeId);
        return;
    }
    const double original =
        db.queryDouble("SELECT ifnull(OriginalSize, 0) FROM tbl_Bets WHERE ID = ?", bet.betId).value_or(0);
    note.line(bet.nBet, "id=" + std::to_string(bet.betId) + " bf_bet_id=" + bet.exchangeId);
    note.line(bet.nBet, "Bet size=" + Money(original));
    note.line(bet.nBet, "Bet sizeCancelled=" + Money(o.sizeCancelled));
    if (letter == "V" || o.sizeCancelled + 0.005 >= original)
        db.execute("UPDATE tbl_Bets SET Status = 'C', ProfitLoss = 0, Deleted = 1 WHERE ID = ?", bet.betId);
    RecomputeTradeTotals(db, bet.tradeId);
    if (!bet.archived && TradeHasNoLiveBet(db, bet.tradeId)) {
        note.line(bet.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", bet.tradeId);
    }
}

void RecalculateCleared(db::Connection& db, int64_t raceId, int64_t strategyId) {
    // The returns of the bet's market, and of its event's parent market first.
    auto parent = db.queryInt(
        "SELECT p.ID FROM tbl_Races r JOIN tbl_Races p ON p.EventId = r.EventId AND p.IsParent = 1 AND p.ID "
        "<> "
        "r.ID "
        "WHERE r.ID = ?",
        raceId);
    if (parent) engine::sp_CalcReturns(db, *parent, strategyId);
    engine::sp_CalcReturns(db, raceId, strategyId);
}

JobOutcome listClearedOrders(JobContext& job) {
    db::Connection& db = job.db();
    const std::string asked = job.parameters3.empty() ? "SETTLED" : job.parameters3;
    char* end = nullptr;
    const int64_t betId = static_cast<int64_t>(std::strtoll(job.parameters.c_str(), &end, 10));
    if (job.parameters.empty() || *end != '\0') return JobOutcome::success("SKIP");

    ClearedBet bet;
    bet.betId = betId;
    std::optional<int64_t> exchangeId;
    int64_t raceId = 0;
    auto readFrom = [&](const char* table) {
        auto& st =
            db.cached(std::string("SELECT BF_Bet_ID, ifnull(nBet, 0), ifnull(ID_Trade, 0), ID_Race FROM ") +
                      table + " WHERE ID = ?");
        st.bindAll(betId);
        bool found = st.step();
        if (found) {
            exchangeId = st.getOptInt64(0);
            bet.nBet = st.getInt64(1);
            bet.tradeId = st.getInt64(2);
            raceId = st.getInt64(3);
        }
        st.reset();
        return found;
    };
    readFrom("tbl_Bets");
    if (!exchangeId) {
        bet.archived = true;
        readFrom("tbl_Bets_old");
    }
    const int64_t strategyId =
        db.queryInt(bet.archived ? "SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades_old WHERE ID = ?"
                                 : "SELECT ifnull(ID_Strategy, 0) FROM tbl_Trades WHERE ID = ?",
                    bet.tradeId)
            .value_or(0);
    bet.exchangeId = exchangeId ? std::to_string(*exchangeId) : "";
    job.newNote = bet.exchangeId;
    TradeNote note(job.clock(), "listClearedOrders");
    JobOutcome outcome = JobOutcome::success();

    const std::string body = ClearedOrdersBody(asked, bet.exchangeId);
    OrderCall call = CallBetting(job, body);
    auto errorCode = [&]() -> std::optional<std::string> {
        static constexpr std::string_view marker = "\"errorCode\":\"";
        size_t p = call.response.find(marker);
        if (p == std::string::npos) return std::nullopt;
        p += marker.size();
        return call.response.substr(p, call.response.find('"', p) - p);
    };
    if (!call.ok) {
        note.line(bet.nBet, "CLR runtime Error. Log: " + call.log);
        outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
    } else if (note.line(bet.nBet, "for status " + asked); errorCode()) {
        note.line(bet.nBet, "errorCode: " + *errorCode());
        outcome = JobOutcome::failure(*errorCode());
    } else {
        const bool found = call.response.find("\"clearedOrders\":[]") == std::string::npos;
        if (found) {
            ClearedOrder o;
            o.sizeSettled = FirstNumber(call.response, "sizeSettled").value_or(0);
            o.priceMatched = FirstNumber(call.response, "priceMatched").value_or(0);
            o.profit = FirstNumber(call.response, "profit").value_or(0);
            o.sizeCancelled = FirstNumber(call.response, "sizeCancelled").value_or(0);
            RecordClearedOrder(job, bet, asked, call.response, o, note);
        } else if (const char* next = NextClearedStatus(asked); *next) {
            db::QueueJob(db, OrderJob("listClearedOrders", job.parameters, job.parameters2, next));
        }
    }
    AppendTradeNote(db, bet.tradeId, note.text(), bet.archived);
    RecalculateCleared(db, raceId, strategyId);
    return outcome;
}

}  // namespace tarvolen::core::processor::orders
