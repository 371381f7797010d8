// placeOrders: sends one new bet and records the exchange's answer on the bet,
// its trade and the runner's strategy rows.
//
// A bet is sent at most once: the job first claims it (status "N", no exchange
// id, not deleted, not already sent), and every request carries a customer
// reference made from the bet, so that the exchange itself refuses a second copy.
// When the answer is lost (transport failure, time-out) the bet is not taken as
// failed: it stays marked (ReCheckRequired 2) and a listCurrentOrders check by its
// customer order reference adopts or fails it.

#include <cmath>
#include <cstdlib>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/processor/orders/order_common.h"

namespace tarvolen::core::processor::orders {

namespace {

// Cancels a bet locally after a definite refusal; deletes its trade when no live bet is left.
void cancelRefused(db::Connection& db, const BetKey& bet, TradeNote& note, const std::optional<std::string>& error,
                   std::string_view process) {
    db.execute(
        "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', PlaceError = 1, ReCheckRequired = 0, SkipThrottle = 0 "
        "WHERE ID = ?",
        bet.betId);
    if (error) db.execute("UPDATE tbl_Trades SET Error = ? WHERE ID = ?", *error, bet.tradeId);
    if (TradeHasNoLiveBet(db, bet.tradeId)) {
        note.line(bet.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", bet.tradeId);
    }
    (void)process;
}

}  // namespace

void QueuePlacementCheck(db::Connection& db, int64_t betId, const std::string& sentAt, const std::string& dateStart) {
    db::NewJob check = OrderJob("listCurrentOrders", "", sentAt, std::to_string(betId));
    if (!dateStart.empty()) check.dateStart = dateStart;
    db::QueueJob(db, check);
}

JobOutcome placeOrders(JobContext& job) {
    db::Connection& db = job.db();
    char* end = nullptr;
    const int64_t betId = std::strtoll(job.parameters.c_str(), &end, 10);
    if (job.parameters.empty() || *end != '\0') return JobOutcome::success("SKIP");

    // Claim the bet: only a new bet that nobody has sent yet goes out.
    db.execute(
        "UPDATE tbl_Bets SET ReCheckRequired = 2, SkipThrottle = 1 WHERE ID = ? AND Status = 'N' "
        "AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0 AND ifnull(ReCheckRequired, 0) <> 2",
        betId);
    if (db.changes() == 0) return JobOutcome::success("SKIP");

    BetKey bet;
    bet.betId = betId;
    std::string side, orderType, persistence, created, marketId, selectionId;
    double stake = 0, price = 0;
    int64_t inPlay = 0, turnInPlay = 0, bsp = 0;
    {
        auto& st = db.cached(
            "SELECT b.ID_Race, b.ID_Horse, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), ifnull(b.ID_Strategy, 0), "
            "b.BidType, b.OrderType, b.Persistence, ifnull(b.RequiredSize, 0), ifnull(b.RequiredPrice, 0), b.Data, "
            "rh.BFMarketID_W_J, rh.BFSelectionID, ifnull(r.in_play, 0), ifnull(r.turnInPlayEnabled, 0), "
            "ifnull(r.bspMarket, 0) "
            "FROM tbl_Bets b LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = b.ID_Horse "
            "LEFT JOIN tbl_Races r ON r.ID = b.ID_Race WHERE b.ID = ?");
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
        side = toUpper(st.getText(5)) == "B" ? "BACK" : "LAY";
        orderType = toUpper(st.getText(6));
        if (orderType.empty()) orderType = "LIMIT";
        persistence = toUpper(st.getText(7));
        stake = st.getDouble(8);
        price = st.getDouble(9);
        created = st.getText(10);
        marketId = st.getText(11);
        selectionId = st.getText(12);
        inPlay = st.getInt64(13);
        turnInPlay = st.getInt64(14);
        bsp = st.getInt64(15);
        st.reset();
    }
    const StepOptions opt = ReadStepOptions(db, bet.strategyId, bet.nBet, bet.tradeId);
    TradeNote note(job.clock(), "placeOrders");
    note.raw(job.note);
    const double minStake = job.settings.minCurrencyStake;

    // Below the minimum: a larger bet at a holding price, reduced and moved afterwards.
    bool belowMin = false;
    if (stake < minStake - 1e-9) {
        belowMin = true;
        if (side == "BACK") {
            price = 1000;
        } else {
            const double pivot = fun_GetPivotPrice(stake);
            if (price < pivot - 1e-9) {
                db.execute("UPDATE tbl_Bets SET RequiredPrice = ? WHERE ID = ?", pivot, betId);
                note.line(bet.nBet, "INVALID_PROFIT_RATIO Adjusted price=" + Money(pivot));
            }
            price = pivot;
        }
        stake += minStake;
        note.line(bet.nBet, "Stake below minimum. Adjusted size=" + Money(stake) +
                                (persistence != "LAPSE" ? " temporary_persistence=LAPSE" : ""));
        db.execute("UPDATE tbl_Bets SET IsBelowMin = 1 WHERE ID = ?", betId);
    }

    const std::string ref = CustomerReference(betId, created);
    std::string instruction = "{\"selectionId\":\"" + selectionId + "\",\"side\":\"" + side + "\",";
    if (orderType == "LIMIT_ON_CLOSE") {
        instruction += "\"orderType\":\"LIMIT_ON_CLOSE\",\"limitOnCloseOrder\":{\"liability\":\"" + Money(stake) +
                       "\",\"price\":\"" + Money(price) + "\"}";
    } else if (orderType == "MARKET_ON_CLOSE") {
        instruction += "\"orderType\":\"MARKET_ON_CLOSE\",\"marketOnCloseOrder\":{\"liability\":\"" + Money(stake) + "\"}";
    } else {
        std::string t = persistence;
        if (belowMin) t = "LAPSE";
        else if (persistence == "PERSIST" && (inPlay != 0 || turnInPlay == 0)) t = "LAPSE";
        else if (persistence == "MARKET_ON_CLOSE" && (inPlay != 0 || bsp == 0)) t = "LAPSE";
        instruction += "\"orderType\":\"LIMIT\",\"limitOrder\":{\"size\":\"" + Money(stake) + "\",\"price\":\"" +
                       Money(price) + "\",\"persistenceType\":\"" + t + "\"}";
    }
    instruction += ",\"customerOrderRef\":\"" + ref + "\"}";
    const std::string body =
        "{\"jsonrpc\":\"2.0\",\"method\":\"SportsAPING/v1.0/placeOrders\",\"params\":{\"marketId\":\"" + marketId +
        "\",\"instructions\":[" + instruction + "],\"customerRef\":\"" + ref + "\"}}";

    db.execute("UPDATE tbl_Races_Horses_Strategies SET LastBetPrice = ? WHERE ID_Race = ? AND ID_Horse = ? "
               "AND ID_Strategy IN (0, ?)",
               price, bet.raceId, bet.horseId, bet.strategyId);

    const std::string sentAt = JobTimestamp(job.clock().now());
    OrderCall call = CallBetting(job, body);
    JobOutcome outcome;
    // The outcome is unknown: the bet may live on the exchange. It stays claimed
    // and the check by its reference decides.
    auto unknown = [&](std::string resultTxt) {
        QueuePlacementCheck(db, betId, sentAt, "");
        return JobOutcome::failure(std::move(resultTxt));
    };

    if (!call.ok) {
        note.line(bet.nBet, "CLR runtime Error. Log: " + call.log);
        outcome = unknown(fun_HttpGetErr(call.log));
    } else if (std::string rpc = RpcErrorCode(call.response); !rpc.empty()) {
        // The request was refused as a whole (session lost, throttled): nothing was
        // placed, the bet stays new and may be sent again.
        note.line(bet.nBet, "errorCode: " + rpc);
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ?", betId);
        outcome = JobOutcome::failure(rpc);
    } else {
        const auto status = FirstText(call.response, "status");
        const auto errorCode = FirstText(call.response, "errorCode");
        if (status == "TIMEOUT" || errorCode == "DUPLICATE_TRANSACTION") {
            // The exchange did not finish in time, or has this reference already: the bet may be live.
            note.line(bet.nBet, call.response);
            outcome = unknown(errorCode.value_or(*status));
        } else if (status && *status != "SUCCESS") {
            outcome = JobOutcome::failure(errorCode.value_or(*status));
            note.line(bet.nBet, call.response);
            cancelRefused(db, bet, note, errorCode.value_or(""), "placeOrders");
        } else {
            const auto exchangeId = FirstText(call.response, "betId");
            std::optional<std::string> placed;
            if (auto pd = FirstText(call.response, "placedDate")) placed = ExchangeTimeToLocal(*pd, job.clock());
            if (!placed) placed = LocalDateTime(job.clock());
            if (!exchangeId || exchangeId->empty() || *exchangeId == "0") {
                outcome = JobOutcome::failure("NO BF BET ID");
                note.line(bet.nBet, "Deleted due no BF bet_id");
                cancelRefused(db, bet, note, std::nullopt, "placeOrders");
            } else {
                const double matched = FirstNumber(call.response, "sizeMatched").value_or(0);
                db.execute("UPDATE tbl_Bets SET BF_Bet_ID = ?, ReCheckRequired = 0 WHERE ID = ?",
                           static_cast<int64_t>(std::strtoll(exchangeId->c_str(), nullptr, 10)), betId);
                note.line(bet.nBet, "resultcode=OK bet_id=" + std::to_string(betId) + " bf_bet_id=" + *exchangeId +
                                        " matched_size=" + Money(matched));
                if (matched > 0) {
                    const double avg = FirstNumber(call.response, "averagePriceMatched").value_or(0);
                    db.execute("UPDATE tbl_Races_Horses_Strategies SET LastBetPrice = ? WHERE ID_Race = ? "
                               "AND ID_Horse = ? AND ID_Strategy IN (0, ?)",
                               avg, bet.raceId, bet.horseId, bet.strategyId);
                    if (std::abs(matched - stake) < 0.005) {
                        const double sum = db.queryDouble("SELECT ifnull(sum(Size), 0) FROM tbl_Bets WHERE "
                                                          "ID_Trade = ? AND ifnull(Deleted, 0) = 0",
                                                          bet.tradeId)
                                               .value_or(0);
                        note.line(bet.nBet, "Full matched at first attempt SUM=" + Fixed(sum, 6));
                        db.execute("UPDATE tbl_Bets SET Status = 'M', Size = ?, Price = ?, Matched_Date = ?, "
                                   "SkipThrottle = 0 WHERE ID = ?",
                                   matched, avg, *placed, betId);
                        MatchFollowUps(db, bet, opt, note, "Clear input", true);
                    } else {
                        note.line(bet.nBet, "Partially matched at first attempt. size matched=" + Money(matched));
                        db.execute("UPDATE tbl_Bets SET Status = 'P', Size = ?, Price = ?, Matched_Date = ?, "
                                   "SkipThrottle = 0 WHERE ID = ?",
                                   matched, avg, *placed, betId);
                    }
                    RecomputeTradeTotals(db, bet.tradeId);
                    Recalculate(db, bet.raceId, bet.strategyId, true);
                } else if (belowMin) {
                    note.line(bet.nBet, "Deletion required for bet BFid=" + *exchangeId +
                                            "below min size_to_delete=" + Money(minStake) +
                                            " current_bet_price=" + Money(price));
                    db.execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", betId);
                    db::QueueJob(db, OrderJob("cancelOrders", std::to_string(betId), "1"));
                } else {
                    note.line(bet.nBet, "Unmatched at first attempt");
                    db.execute("UPDATE tbl_Bets SET Status = 'U', SkipThrottle = 0 WHERE ID = ?", betId);
                    Recalculate(db, bet.raceId, bet.strategyId, false);
                }
                outcome = JobOutcome::success();
            }
        }
    }
    AppendTradeNote(db, bet.tradeId, note.text());
    return outcome;
}

}  // namespace tarvolen::core::processor::orders
