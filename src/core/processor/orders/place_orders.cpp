// placeOrders: sends one new bet and records the exchange's answer on the bet,
// its trade and the runner's strategy rows.
//
// A bet is sent at most once: the job first claims it (status "N", no exchange
// id, not deleted, not already sent), and every request carries a customer
// reference made from the bet, so that the exchange itself refuses a second copy.
// Only an answer that can be read decides the bet. Whatever else comes back (no
// answer, a cut or foreign text, a time-out, a duplicate, an error that is not a
// lost session) leaves the bet claimed and undecided: it is looked up by its
// customer reference until the exchange shows it or can no longer place it.

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/orders/below_minimum.h"
#include "core/processor/orders/order_age.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

namespace {

// Cancels a bet locally after a definite refusal; deletes its trade when no live bet is left.
void cancelRefused(db::Connection& db, const BetKey& bet, TradeNote& note,
                   const std::optional<std::string>& error) {
    db.execute(
        "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', PlaceError = 1, ReCheckRequired = 0, SkipThrottle = "
        "0 "
        "WHERE ID = ?",
        bet.betId);
    if (error) db.execute("UPDATE tbl_Trades SET Error = ? WHERE ID = ?", *error, bet.tradeId);
    if (TradeHasNoLiveBet(db, bet.tradeId)) {
        note.line(bet.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", bet.tradeId);
    }
}

// Ends a new bet that nobody sent and nobody will (see EndUnsentPlacements). `ownJob`, the
// placement job at hand, does not count as one that still sends it. True when it was ended.
bool endUnsent(db::Connection& db, const Clock& clock, int64_t betId, int64_t ownJob, std::string_view why) {
    db::Transaction tx(db);
    db.execute(
        "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', PlaceError = 1, ReCheckRequired = 0, SkipThrottle = "
        "0 "
        "WHERE ID = ?1 AND Status = 'N' AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0 "
        "AND ifnull(ReCheckRequired, 0) <> 2 AND NOT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j "
        "WHERE j.process = 'placeOrders' AND j.parameters = CAST(?1 AS TEXT) AND ifnull(j.completed, 0) = 0 "
        "AND j.ID <> ?2)",
        betId, ownJob);
    if (db.changes() == 0) return false;
    int64_t tradeId = 0, nBet = 0;
    {
        auto& st = db.cached("SELECT ifnull(ID_Trade, 0), ifnull(nBet, 0) FROM tbl_Bets WHERE ID = ?");
        st.bindAll(betId);
        if (st.step()) {
            tradeId = st.getInt64(0);
            nBet = st.getInt64(1);
        }
        st.reset();
    }
    TradeNote note(clock, "placeOrders");
    note.line(nBet, "Not placed: " + std::string(why));
    if (tradeId != 0 && TradeHasNoLiveBet(db, tradeId)) {
        note.line(nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", tradeId);
    }
    if (tradeId != 0) AppendTradeNote(db, tradeId, note.text());
    tx.commit();
    core::WriteLog("placeOrders: bet " + std::to_string(betId) + " not placed: " + std::string(why));
    return true;
}

constexpr std::string_view kNoSession = "it was never sent: no exchange session (not logged in)";
constexpr std::string_view kOldPrices = "it was never sent: decided on old prices";

// What a placeOrders answer says.
struct PlaceAnswer {
    enum class Kind { Placed, Refused, SessionLost, Undecided };
    Kind kind = Kind::Undecided;
    std::string code;  // the job's result text
    std::string betId;
    double matched = 0, average = 0;
    std::string placedDate;
};

// Only a JSON answer with a "result" object decides: "SUCCESS" with a bet id places
// the bet, "FAILURE" with an error code refuses it (a duplicate excepted: an earlier
// copy may live). An error object is a refusal of the whole request: a lost session
// keeps the bet for the next login; any other leaves it undecided.
PlaceAnswer readPlaceAnswer(const std::string& response) {
    PlaceAnswer a;
    const PlaceAnswer unreadable{PlaceAnswer::Kind::Undecided, kUnreadableAnswer, {}, 0, 0, {}};
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(response).get(doc) != simdjson::SUCCESS || !doc.is_object()) return unreadable;
    simdjson::dom::object result;
    if (doc["result"].get_object().get(result) != simdjson::SUCCESS) {
        simdjson::dom::element error;
        if (doc["error"].get(error) != simdjson::SUCCESS) return unreadable;
        a.code = RpcErrorOf(error);
        a.kind = IsSessionError(a.code) ? PlaceAnswer::Kind::SessionLost : PlaceAnswer::Kind::Undecided;
        return a;
    }
    std::string_view status;
    if (result["status"].get_string().get(status) != simdjson::SUCCESS) return unreadable;
    if (status == "SUCCESS") {
        simdjson::dom::array reports;
        simdjson::dom::object report;
        if (result["instructionReports"].get_array().get(reports) != simdjson::SUCCESS ||
            reports.at(0).get_object().get(report) != simdjson::SUCCESS)
            return {PlaceAnswer::Kind::Undecided, "NO BF BET ID", {}, 0, 0, {}};
        std::string_view betId;
        simdjson::dom::element e;
        if (report["betId"].get(e) == simdjson::SUCCESS && e.get_string().get(betId) != simdjson::SUCCESS)
            return unreadable;  // a bet id of another type
        if (betId.empty() || betId == "0" || betId.find_first_not_of("0123456789") != std::string_view::npos)
            return {PlaceAnswer::Kind::Undecided, "NO BF BET ID", {}, 0, 0, {}};
        a.betId = std::string(betId);
        for (const char* key : {"sizeMatched", "averagePriceMatched"}) {
            if (report[key].get(e) != simdjson::SUCCESS) continue;
            auto v = JsonNumber(e);
            if (!v) return unreadable;
            (std::string_view(key) == "sizeMatched" ? a.matched : a.average) = *v;
        }
        std::string_view placed;
        if (report["placedDate"].get_string().get(placed) == simdjson::SUCCESS)
            a.placedDate = std::string(placed);
        a.kind = PlaceAnswer::Kind::Placed;
        a.code = "OK";
        return a;
    }
    // The code is the answer's first one, as the note and the job have always shown it:
    // the report's own, else its instruction's.
    std::string_view code;
    if (result["errorCode"].get_string().get(code) != simdjson::SUCCESS || code.empty()) {
        simdjson::dom::array reports;
        simdjson::dom::object report;
        if (result["instructionReports"].get_array().get(reports) != simdjson::SUCCESS ||
            reports.at(0).get_object().get(report) != simdjson::SUCCESS ||
            report["errorCode"].get_string().get(code) != simdjson::SUCCESS)
            code = {};
    }
    a.code = std::string(code);
    if (status == "FAILURE" && !a.code.empty() && a.code != "DUPLICATE_TRANSACTION") {
        a.kind = PlaceAnswer::Kind::Refused;
        return a;
    }
    if (a.code.empty()) a.code = std::string(status);
    a.kind = PlaceAnswer::Kind::Undecided;
    return a;
}

std::mutex& probeMutex() {
    static std::mutex m;
    return m;
}
std::function<void(PlacementPoint, int64_t)>& probe() {
    static std::function<void(PlacementPoint, int64_t)> p;
    return p;
}
void reach(PlacementPoint point, int64_t betId) {
    std::function<void(PlacementPoint, int64_t)> p;
    {
        std::lock_guard lock(probeMutex());
        p = probe();
    }
    if (p) p(point, betId);
}

}  // namespace

void SetPlacementProbe(std::function<void(PlacementPoint, int64_t)> p) {
    std::lock_guard lock(probeMutex());
    probe() = std::move(p);
}

int EndUnsentPlacements(db::Connection& db, const Clock& clock) {
    // Refused for want of a session (the login marks such a job NO__SESSION, and sends a copy
    // only while the bet's prices are fresh) and not waiting for another login.
    std::vector<int64_t> bets;
    {
        auto& st = db.cached(
            "SELECT b.ID FROM tbl_Bets b WHERE b.Status = 'N' AND b.BF_Bet_ID IS NULL AND ifnull(b.Deleted, "
            "0) "
            "= 0 AND ifnull(b.ReCheckRequired, 0) <> 2 AND EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE "
            "j.process = 'placeOrders' AND j.parameters = CAST(b.ID AS TEXT) AND j.result_txt = "
            "'NO__SESSION') "
            "AND NOT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 j WHERE j.process = 'placeOrders' AND "
            "j.parameters = "
            "CAST(b.ID AS TEXT) AND (ifnull(j.completed, 0) = 0 OR j.result_txt = 'NO_SESSION')) ORDER BY "
            "b.ID");
        while (st.step()) bets.push_back(st.getInt64(0));
        st.reset();
    }
    int ended = 0;
    for (const int64_t bet : bets)
        if (endUnsent(db, clock, bet, 0,
                      "the exchange refused it for want of a session, and it was not sent again after the "
                      "login: decided on old prices"))
            ++ended;
    return ended;
}

JobOutcome placeOrders(JobContext& job) {
    db::Connection& db = job.db();
    char* end = nullptr;
    const int64_t betId = std::strtoll(job.parameters.c_str(), &end, 10);
    const bool hasBet = !job.parameters.empty() && *end == '\0';
    if (SkipStaleOrderJob(job)) {
        if (hasBet) endUnsent(db, job.clock(), betId, job.id, kOldPrices);
        return JobOutcome::success("SKIP");
    }
    if (!hasBet) return JobOutcome::success("SKIP");
    // Without a session the exchange refuses the request whole: it is not sent at all.
    if (exchange::RegisteredSessionToken().empty()) {
        if (!endUnsent(db, job.clock(), betId, job.id, kNoSession)) return JobOutcome::success("SKIP");
        job.appendNote(" not sent: no exchange session");
        return JobOutcome::failure("NOT SENT no exchange session");
    }

    // Claim the bet: only a new bet that nobody has sent yet goes out.
    db.execute(
        "UPDATE tbl_Bets SET ReCheckRequired = 2, SkipThrottle = 1, LastGet = NULL WHERE ID = ? AND Status = "
        "'N' "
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
            "SELECT b.ID_Race, b.ID_Horse, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), ifnull(b.ID_Strategy, "
            "0), "
            "b.BidType, b.OrderType, b.Persistence, ifnull(b.RequiredSize, 0), ifnull(b.RequiredPrice, 0), "
            "b.Data, "
            "rh.BFMarketID_W_J, rh.BFSelectionID, ifnull(r.in_play, 0), ifnull(r.turnInPlayEnabled, 0), "
            "ifnull(r.bspMarket, 0) "
            "FROM tbl_Bets b LEFT JOIN tbl_Races_Horses rh ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = "
            "b.ID_Horse "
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
    const std::string t = belowMin ? std::string("LAPSE")
                                   : PersistenceOnMarket(persistence, inPlay != 0, turnInPlay != 0, bsp != 0);
    const PlaceOrder order{.marketId = marketId,
                           .selectionId = selectionId,
                           .side = side,
                           .orderType = orderType,
                           .persistence = t,
                           .stake = stake,
                           .price = price,
                           .customerRef = ref};
    const std::string body = PlaceOrdersBody(order);
    job.fundsAsked = FundsAskedBy(order);

    // The moment of sending goes on the bet (LastGet) before the request leaves: the
    // look-ups count from it, also after a crash; a claimed bet without it never went out.
    const Clock::TimePoint sent = job.clock().now();
    const std::string sentAt = JobTimestamp(sent);
    {
        db::Transaction tx(db);
        db.execute(
            "UPDATE tbl_Races_Horses_Strategies SET LastBetPrice = ? WHERE ID_Race = ? AND ID_Horse = ? "
            "AND ID_Strategy IN (0, ?)",
            price, bet.raceId, bet.horseId, bet.strategyId);
        db.execute("UPDATE tbl_Bets SET LastGet = ? WHERE ID = ?", sentAt, betId);
        // The bet (and its trade's side) shows the persistence sent, where the market made it
        // differ from the one asked: a bet to stay on in play goes out to lapse on a market that
        // never goes in play, or that is in play already. A bet below the minimum keeps the one
        // asked, which its move gives it back (its lapse is for the holding price only).
        if (!belowMin && t != persistence)
            ShowPersistenceSent(db, betId, bet.tradeId, side == "BACK" ? "B" : "L", t);
        tx.commit();
    }

    reach(PlacementPoint::BeforeRequest, betId);
    OrderCall call = CallBetting(job, body);
    reach(PlacementPoint::AnswerReceived, betId);
    JobOutcome outcome;
    // The outcome is open: the bet may live on the exchange. It stays claimed and
    // the look-ups by its reference decide.
    auto undecided = [&](std::string resultTxt) {
        note.line(bet.nBet, "Outcome unknown (" + resultTxt +
                                "): the bet is looked up by its customer reference " + ref);
        QueuePlacementCheck(db, betId, sentAt,
                            JobTimestamp(NextLookUp(sent, job.clock().now()).value_or(job.clock().now())));
        return JobOutcome::failure(std::move(resultTxt));
    };

    const PlaceAnswer answer = call.ok ? readPlaceAnswer(call.response) : PlaceAnswer{};
    if (!call.ok) {
        note.line(bet.nBet, "CLR runtime Error. Log: " + NoteAnswer(call.log));
        outcome = undecided(fun_HttpGetErr(call.log));
    } else if (answer.kind == PlaceAnswer::Kind::SessionLost) {
        // The request was refused as a whole: nothing was placed, the bet stays new
        // and the login's copy of the job sends it. Logged out meanwhile (the shut-down),
        // no login follows: the bet ends as not placed.
        note.line(bet.nBet, "errorCode: " + answer.code);
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 0, LastGet = NULL WHERE ID = ?", betId);
        outcome = JobOutcome::failure(answer.code);
        if (exchange::RegisteredSessionToken().empty()) {
            AppendTradeNote(db, bet.tradeId, note.text());
            endUnsent(db, job.clock(), betId, job.id,
                      "the exchange refused it for want of a session, after the logout");
            return outcome;
        }
    } else if (answer.kind == PlaceAnswer::Kind::Undecided) {
        note.line(bet.nBet, NoteAnswer(call.response));
        outcome = undecided(answer.code);
    } else if (answer.kind == PlaceAnswer::Kind::Refused) {
        outcome = JobOutcome::failure(answer.code);
        note.line(bet.nBet, NoteAnswer(call.response));
        cancelRefused(db, bet, note, answer.code);
        core::WriteLog("placeOrders: bet " + std::to_string(betId) +
                       " refused by the exchange: " + answer.code);
    } else {
        std::optional<std::string> placed;
        if (!answer.placedDate.empty()) placed = ExchangeTimeToLocal(answer.placedDate, job.clock());
        if (!placed) placed = LocalDateTime(job.clock());
        const std::string* exchangeId = &answer.betId;
        // The look-up or the sweep may have recorded the bet while the answer was on its way.
        db.execute(
            "UPDATE tbl_Bets SET BF_Bet_ID = ?, ReCheckRequired = 0, LastGet = NULL WHERE ID = ? "
            "AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0",
            ToId(*exchangeId), betId);
        if (db.changes() == 0) {
            const bool recorded =
                db.queryInt("SELECT count(*) FROM tbl_Bets WHERE ID = ? AND BF_Bet_ID IS NOT NULL", betId)
                    .value_or(0) > 0;
            note.line(bet.nBet, "resultcode=OK bet_id=" + std::to_string(betId) +
                                    " bf_bet_id=" + *exchangeId +
                                    (recorded ? " already recorded" : " arrived after the bet was given up"));
            AppendTradeNote(db, bet.tradeId, note.text());
            if (!recorded) {
                // Decided at once: adopted when nothing took its place, else cancelled.
                ExchangeOrder late;
                late.betId = *exchangeId;
                late.marketId = marketId;
                late.customerOrderRef = ref;
                late.sizeMatched = answer.matched;
                late.sizeRemaining = std::max(0.0, stake - answer.matched);
                late.averagePriceMatched = answer.average;
                late.matchedDate = answer.matched > 0 ? answer.placedDate : "";
                AdoptOrder(job, betId, late, "late answer");
            }
            return JobOutcome::success();
        } else {
            {
                const double matched = answer.matched;
                note.line(bet.nBet, "resultcode=OK bet_id=" + std::to_string(betId) +
                                        " bf_bet_id=" + *exchangeId + " matched_size=" + Money(matched));
                if (matched > 0) {
                    const double avg = answer.average;
                    db.execute(
                        "UPDATE tbl_Races_Horses_Strategies SET LastBetPrice = ? WHERE ID_Race = ? "
                        "AND ID_Horse = ? AND ID_Strategy IN (0, ?)",
                        avg, bet.raceId, bet.horseId, bet.strategyId);
                    if (std::abs(matched - stake) < 0.005) {
                        const double sum = db.queryDouble(
                                                 "SELECT ifnull(sum(Size), 0) FROM tbl_Bets WHERE "
                                                 "ID_Trade = ? AND ifnull(Deleted, 0) = 0",
                                                 bet.tradeId)
                                               .value_or(0);
                        note.line(bet.nBet, "Full matched at first attempt SUM=" + Fixed(sum, 6));
                        db.execute(
                            "UPDATE tbl_Bets SET Status = 'M', Size = ?, Price = ?, Matched_Date = ?, "
                            "SkipThrottle = 0 WHERE ID = ?",
                            matched, avg, *placed, betId);
                        MatchFollowUps(db, bet, opt, note, "Clear input", true);
                    } else {
                        note.line(bet.nBet,
                                  "Partially matched at first attempt. size matched=" + Money(matched));
                        db.execute(
                            "UPDATE tbl_Bets SET Status = 'P', Size = ?, Price = ?, Matched_Date = ?, "
                            "SkipThrottle = 0 WHERE ID = ?",
                            matched, avg, *placed, betId);
                        if (belowMin) {
                            note.line(bet.nBet,
                                      "Stake below minimum: part of it matched at the holding price; what "
                                      "rests there is cancelled");
                            cancelRestAtHoldingPrice(db, betId, ToId(*exchangeId));
                        }
                    }
                    RecomputeTradeTotals(db, bet.tradeId);
                    Recalculate(db, bet.raceId, bet.strategyId, true);
                } else if (belowMin) {
                    note.line(bet.nBet, "Deletion required for bet BFid=" + *exchangeId +
                                            "below min size_to_delete=" + Money(minStake) +
                                            " current_bet_price=" + Money(price));
                    db.execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", betId);
                    beginBelowMinimum(db, betId, ToId(*exchangeId));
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
