// listCurrentOrders: the matching state of up to five open bets, and the check
// that decides a placement whose answer was lost (by its customer order reference).

#include <simdjson.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

namespace {

struct Current {
    std::string betId;
    double avg = 0, matched = 0;
    std::string matchedDate;
};

std::string textOf(simdjson::dom::element e, const char* key) {
    std::string_view v;
    if (e[key].get_string().get(v) == simdjson::SUCCESS) return std::string(v);
    return {};
}
double numOf(simdjson::dom::element e, const char* key) {
    double d = 0;
    if (e[key].get_double().get(d) == simdjson::SUCCESS) return d;
    int64_t i = 0;
    if (e[key].get_int64().get(i) == simdjson::SUCCESS) return static_cast<double>(i);
    return 0;
}

// The current orders of an answer, in order; throws when the answer is no JSON.
std::vector<Current> readCurrent(const std::string& response) {
    std::vector<Current> out;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(response).get(doc) != simdjson::SUCCESS) throw std::runtime_error("the exchange's answer is no JSON text");
    simdjson::dom::array list;
    if (doc["result"]["currentOrders"].get_array().get(list) != simdjson::SUCCESS) return out;
    for (simdjson::dom::element o : list) {
        Current c;
        c.betId = textOf(o, "betId");
        c.avg = numOf(o, "averagePriceMatched");
        c.matched = numOf(o, "sizeMatched");
        c.matchedDate = textOf(o, "matchedDate");
        out.push_back(std::move(c));
    }
    return out;
}

// The placement check: the bet `betId` was sent at `sentAt` and its answer was lost.
JobOutcome placementCheck(JobContext& job, int64_t betId) {
    db::Connection& db = job.db();
    BetKey bet;
    bet.betId = betId;
    std::string created, marketId, status;
    double stake = 0, minStake = job.settings.minCurrencyStake;
    int64_t belowMin = 0, recheck = 0;
    bool hasExchangeId = false;
    {
        auto& st = db.cached(
            "SELECT b.ID_Race, b.ID_Horse, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), ifnull(b.ID_Strategy, 0), b.Data, "
            "b.MarketID, ifnull(b.RequiredSize, 0), ifnull(b.IsBelowMin, 0), ifnull(b.ReCheckRequired, 0), "
            "b.BF_Bet_ID IS NOT NULL, b.Status, rh.BFMarketID_W_J FROM tbl_Bets b LEFT JOIN tbl_Races_Horses rh "
            "ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = b.ID_Horse WHERE b.ID = ?");
        st.bindAll(betId);
        if (!st.step()) {
            st.reset();
            return JobOutcome::success("SKIP");
        }
        bet.raceId = st.getInt64(0);
        bet.horseId = st.getInt64(1);
        bet.tradeId = st.getInt64(2);
        bet.nBet = st.getInt64(3);
        bet.strategyId = st.getInt64(4);
        created = st.getText(5);
        stake = st.getDouble(7);
        belowMin = st.getInt64(8);
        recheck = st.getInt64(9);
        hasExchangeId = st.getInt64(10) != 0;
        status = st.getText(11);
        marketId = st.isNull(12) ? st.getText(6) : st.getText(12);
        st.reset();
    }
    // Decided meanwhile (another check adopted it): nothing to do.
    if (recheck != 2 || hasExchangeId) return JobOutcome::success("SKIP");

    const std::string ref = CustomerReference(betId, created);
    const std::string body =
        "{\"jsonrpc\":\"2.0\",\"method\":\"SportsAPING/v1.0/listCurrentOrders\",\"params\":{\"marketIds\":[\"" +
        marketId + "\"],\"customerOrderRefs\":[\"" + ref + "\"]}}";
    OrderCall call = CallBetting(job, body);
    if (!call.ok) {
        // Still unknown: ask again a little later.
        QueuePlacementCheck(db, betId, job.parameters2, JobTimestamp(job.clock().now() + std::chrono::seconds(2)));
        return JobOutcome::failure(fun_HttpGetErr(call.log));
    }
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
        QueuePlacementCheck(db, betId, job.parameters2, JobTimestamp(job.clock().now() + std::chrono::seconds(2)));
        return JobOutcome::failure(rpc);
    }
    TradeNote note(job.clock(), "listCurrentOrders");
    std::vector<Current> found;
    try {
        found = readCurrent(call.response);
    } catch (const std::exception&) {
        // An unreadable answer decides nothing: ask again.
        QueuePlacementCheck(db, betId, job.parameters2, JobTimestamp(job.clock().now() + std::chrono::seconds(2)));
        return JobOutcome::failure("ERROR");
    }
    if (!found.empty()) {
        const Current& c = found.front();
        const double sent = belowMin ? stake + minStake : stake;
        std::string newStatus = c.matched <= 0 ? "U" : (c.matched + 0.005 >= sent ? "M" : "P");
        if (belowMin && c.matched <= 0) newStatus = "N";  // stays in the below-minimum procedure
        note.line(bet.nBet, "Placement confirmed by customer reference " + ref + " bf_bet_id=" + c.betId +
                                " matched_size=" + Money(c.matched));
        std::optional<std::string> matchedDate;
        if (!c.matchedDate.empty()) matchedDate = ExchangeTimeToLocal(c.matchedDate, job.clock());
        std::optional<double> size, price;
        if (c.matched > 0) {
            size = c.matched;
            price = c.avg;
        }
        db.execute(
            "UPDATE tbl_Bets SET BF_Bet_ID = ?, ReCheckRequired = 0, Status = ?, Size = ?, Price = ?, "
            "Matched_Date = coalesce(?, Matched_Date), SkipThrottle = 0, LastGet = ? WHERE ID = ?",
            static_cast<int64_t>(std::strtoll(c.betId.c_str(), nullptr, 10)), newStatus, size, price, matchedDate,
            LocalDateTime(job.clock()), betId);
        if (newStatus == "M") MatchFollowUps(db, bet, ReadStepOptions(db, bet.strategyId, bet.nBet, bet.tradeId), note,
                                             "Clear input", true);
        if (belowMin && c.matched <= 0)
            db::QueueJob(db, OrderJob("cancelOrders", std::to_string(betId), "1"));
        RecomputeTradeTotals(db, bet.tradeId);
        Recalculate(db, bet.raceId, bet.strategyId, c.matched > 0);
        AppendTradeNote(db, bet.tradeId, note.text());
        return JobOutcome::success();
    }
    // Not (yet) there. Only once the placement window has passed is it taken as never made.
    auto sent = ParseJobTimestamp(job.parameters2);
    const auto now = job.clock().now();
    if (sent && now < *sent + std::chrono::milliseconds(kPlacementWindowMs)) {
        QueuePlacementCheck(db, betId, job.parameters2,
                            JobTimestamp(*sent + std::chrono::milliseconds(kPlacementWindowMs + 500)));
        return JobOutcome::success("SKIP");
    }
    note.line(bet.nBet, "Placement not found on the exchange by customer reference " + ref + ". Bet cancelled.");
    db.execute(
        "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', PlaceError = 1, ReCheckRequired = 0, SkipThrottle = 0 "
        "WHERE ID = ?",
        betId);
    if (TradeHasNoLiveBet(db, bet.tradeId)) {
        note.line(bet.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", bet.tradeId);
    }
    AppendTradeNote(db, bet.tradeId, note.text());
    (void)status;
    return JobOutcome::success();
}

}  // namespace

JobOutcome listCurrentOrders(JobContext& job) {
    db::Connection& db = job.db();
    if (job.parameters.empty() && !job.parameters3.empty()) {
        char* end = nullptr;
        const int64_t betId = std::strtoll(job.parameters3.c_str(), &end, 10);
        if (*end != '\0') return JobOutcome::success("SKIP");
        return placementCheck(job, betId);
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
        db.execute("UPDATE tbl_Bets SET LastGet = ? WHERE BF_Bet_ID = ?", now, static_cast<int64_t>(std::strtoll(id.c_str(), nullptr, 10)));

    const std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"SportsAPING/v1.0/listCurrentOrders\",\"params\":{\"betIds\":[" +
                             job.parameters + "]}}";
    OrderCall call = CallBetting(job, body);
    if (!call.ok) return JobOutcome::failure(fun_HttpGetErr(call.log));
    // A refused request reports nothing: no bet is judged on it.
    if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) return JobOutcome::failure(rpc);

    bool tradeClosed = false;
    for (const Current& c : readCurrent(call.response)) {
        BetKey bet;
        std::string oldStatus, persistence;
        double required = 0, oldSize = 0, oldPrice = 0;
        int64_t waiting = 0, firstInPlay = 0;
        bool hasWaiting = false;
        {
            auto& st = db.cached(
                "SELECT ID, ID_Race, ID_Horse, ifnull(ID_Trade, 0), ifnull(nBet, 0), ifnull(ID_Strategy, 0), "
                "ifnull(RequiredSize, 0), ifnull(Status, ''), ifnull(Size, 0), ifnull(Price, 0), ifnull(Persistence, ''), "
                "ID_Scommessa_torun, ifnull(FirstTimeInPlay, 0) FROM tbl_Bets WHERE BF_Bet_ID = ? ORDER BY ID LIMIT 1");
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
        // The recheck flag goes only for a bet the answer reports.
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ?", bet.betId);
        TradeNote note(job.clock(), "listCurrentOrders");
        const StepOptions opt = ReadStepOptions(db, bet.strategyId, bet.nBet, bet.tradeId);
        std::string newStatus = c.matched <= 0 ? "U" : "M";
        if (newStatus == "U") {
            if (oldStatus != "C") db.execute("UPDATE tbl_Bets SET Status = 'U' WHERE ID = ?", bet.betId);
            else newStatus = oldStatus;
        } else {
            if (c.matched < required - 0.005) {
                newStatus = "P";
                if (firstInPlay == 1) {
                    if (toUpper(persistence) == "LAPSE") {
                        db.execute("UPDATE tbl_Bets SET RequiredSize = ?, FirstTimeInPlay = 0 WHERE ID = ?", c.matched,
                                   bet.betId);
                        required = c.matched;  // the bet now asks for what matched
                        newStatus = "M";
                        note.line(bet.nBet, "Partially matched after reconcilation. The remaining part has been lapsed.");
                    } else {
                        db.execute("UPDATE tbl_Bets SET FirstTimeInPlay = 0 WHERE ID = ?", bet.betId);
                        note.line(bet.nBet, "Partially matched after reconcilation. The remaining part persists in-play.");
                    }
                }
            }
            std::optional<std::string> matchedDate;
            if (!c.matchedDate.empty()) matchedDate = ExchangeTimeToLocal(c.matchedDate, job.clock());
            db.execute("UPDATE tbl_Bets SET Price = ?, Size = ?, Status = ?, Matched_Date = ? WHERE ID = ?", c.avg,
                       c.matched, newStatus, matchedDate, bet.betId);
            // A bet matched in full, or beyond, never lets a waiting bet go out after it.
            if (newStatus == "M" && hasWaiting)
                db.execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", waiting);
            // The match follow-ups only for a match of the size asked for: a bet matched
            // beyond its stake leaves the runner's inputs and its trade as they are.
            if (std::abs(c.matched - required) < 0.005) {
                if (MatchFollowUps(db, bet, opt, note, "Clear input", true)) tradeClosed = true;
            }
            if (std::abs(c.matched - oldSize) >= 0.005 || std::abs(c.avg - oldPrice) >= 0.005) {
                if (c.avg > 0) RecomputeTradeTotals(db, bet.tradeId);
                Recalculate(db, bet.raceId, bet.strategyId, true);
            }
        }
        if (newStatus != oldStatus || std::abs(c.matched - oldSize) >= 0.005 || std::abs(c.avg - oldPrice) >= 0.005 ||
            tradeClosed) {
            note.line(bet.nBet, "(" + oldStatus + ") " + Money(oldSize) + " x @" + Money(oldPrice) + " > (" + newStatus +
                                    ") " + Money(c.matched) + " x @" + Money(c.avg));
        }
        AppendTradeNote(db, bet.tradeId, note.text());
    }

    // Bets no longer reported after a market status change, in a market seen open
    // in the last 20 seconds, have lapsed.
    for (const auto& [id, answered] : asked) {
        if (answered) continue;
        auto& st = db.cached(
            "SELECT b.ID, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), r.last_active_datestamp FROM tbl_Bets b "
            "JOIN tbl_Races r ON r.ID = b.ID_Race WHERE b.BF_Bet_ID = ? AND ifnull(b.MarketStatusChange, 0) = 1 "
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
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(*nowAsUtcText - *seen).count();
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
    return JobOutcome::success();
}

}  // namespace tarvolen::core::processor::orders
