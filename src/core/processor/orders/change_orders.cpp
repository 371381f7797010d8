// cancelOrders, replaceOrders and updateOrders: changes to bets already on the exchange.
//
// An answer that does not say for certain what became of a bet (a lost answer,
// a refusal) never cancels it locally: the bet is flagged for a recheck
// (ReCheckRequired 1) and the exchange's current orders decide. An answer is read
// whole, as JSON, before anything is written: one that is cut, is not JSON or lacks
// the figures its decision needs is such an answer too (the job fails as unreadable).

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/engine/step_holdings.h"
#include "core/engine/throttle.h"
#include "core/processor/orders/below_minimum.h"
#include "core/processor/orders/order_age.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_changes.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/orders/order_hold.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

BetRow readBet(db::Connection& db, int64_t betId) {
    BetRow b;
    auto& st = db.cached(
        "SELECT b.ID_Race, b.ID_Horse, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), ifnull(b.ID_Strategy, 0), "
        "ifnull(b.BidType, 'B'), ifnull(b.Persistence, ''), ifnull(rh.BFMarketID_W_J, b.MarketID), "
        "ifnull(b.Status, ''), "
        "b.BF_Bet_ID, b.ID_Scommessa_torun, ifnull(b.RequiredSize, 0), ifnull(b.RequiredPrice, 0), "
        "ifnull(b.Size, 0), "
        "b.UpdateSize, b.UpdatePrice, ifnull(b.IsBelowMin, 0), b.Data, b.RequiredSize IS NOT NULL, "
        "b.RequiredPrice IS NOT NULL, upper(ifnull(b.OrderType, 'LIMIT')), ifnull(b.Deleted, 0), "
        "ifnull(b.ReCheckRequired, 0) FROM "
        "tbl_Bets b "
        "LEFT JOIN tbl_Races_Horses rh "
        "ON rh.ID_Race = b.ID_Race AND rh.ID_Horse = b.ID_Horse WHERE b.ID = ?");
    st.bindAll(betId);
    if (st.step()) {
        b.found = true;
        b.key = {betId, st.getInt64(0), st.getInt64(1), st.getInt64(2), st.getInt64(3), st.getInt64(4)};
        b.side = st.getText(5);
        b.persistence = st.getText(6);
        b.marketId = st.getText(7);
        b.status = st.getText(8);
        b.exchangeId = st.getOptInt64(9);
        b.waiting = st.getOptInt64(10);
        b.required = st.getDouble(11);
        b.price = st.getDouble(12);
        b.size = st.getDouble(13);
        b.updateSize = st.getOptDouble(14);
        b.updatePrice = st.getOptDouble(15);
        b.belowMin = st.getInt64(16);
        b.created = st.getText(17);
        b.requiredKnown = st.getInt64(18) != 0;
        b.priceKnown = st.getInt64(19) != 0;
        b.orderType = st.getText(20);
        b.deleted = st.getInt64(21) != 0;
        b.recheck = st.getInt64(22) != 0;
    }
    st.reset();
    return b;
}

int64_t parseId(const std::string& text) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? 0 : static_cast<int64_t>(v);
}

bool same(double a, double b) {
    return std::abs(a - b) < 0.005;
}

void otherWriterWon(db::Connection& db, int64_t betId, int64_t nBet, std::string_view process,
                    std::string_view what, TradeNote& note) {
    db.execute(
        "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND "
        "ifnull(ReCheckRequired, 0) = 0",
        betId);
    note.line(nBet, std::string(what) +
                        ": the bet changed meanwhile; its record stands, the exchange's "
                        "current orders decide");
    core::WriteLog(std::string(process) + ": bet " + std::to_string(betId) + " changed while " +
                   std::string(what) + " was under way; not written, the other record stands.");
}

void deleteFollowUps(db::Connection& db, const BetRow& b, const StepOptions& opt, TradeNote& note) {
    const BetKey& k = b.key;
    const char* where = " WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?";
    if (opt.deleteRemoveCheck) {
        db.execute(std::string("UPDATE tbl_Races_Horses_Strategies SET Selected = 0") + where, k.raceId,
                   k.horseId, k.strategyId);
        note.line(k.nBet, "Removing check");
    }
    if (opt.clearInputOnDelete) {
        db.execute(std::string("UPDATE tbl_Races_Horses_Strategies SET CustomValue3 = NULL") + where,
                   k.raceId, k.horseId, k.strategyId);
        note.line(k.nBet, "Clear input");
    }
    db.execute(
        std::string("UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = NULL, CustomValue1b = NULL, "
                    "CustomValue1c = NULL") +
            where,
        k.raceId, k.horseId, k.strategyId);
    if ((opt.deleteCloseTrade || k.nBet == 99) && b.belowMin == 0 && opt.hedgeRequest == 0) {
        const double matched =
            db.queryDouble(
                  "SELECT ifnull(sum(Size), 0) FROM tbl_Bets WHERE ID_Trade = ? AND nBet = ? "
                  "AND ifnull(Deleted, 0) = 0",
                  k.tradeId, k.nBet)
                .value_or(0);
        if (matched <= 0) {
            note.line(k.nBet, "Closing trade");
            db.execute("UPDATE tbl_Trades SET Status = 'F' WHERE ID = ?", k.tradeId);
        }
    }
    if (TradeHasNoLiveBet(db, k.tradeId)) {
        note.line(k.nBet, "No other bets present. Deleting trade.");
        db.execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1 WHERE ID = ?", k.tradeId);
    }
}

namespace {

// What a replaceOrders answer says of the one bet it was asked to move.
struct ReplaceAnswer {
    enum class Kind { Replaced, Refused, RpcError, Unreadable };
    Kind kind = Kind::Unreadable;
    std::string status;
    std::string code;             // Refused: the instruction's error code, else the report's, else its status
    std::string instructionCode;  // Refused: the instruction's own error code ("" when none)
    double cancelled = 0, matched = 0, average = 0;
    std::string newBetId;
};

// A SUCCESS decides only with an instruction report of SUCCESS whose cancel part gives the
// size cancelled (of bet `betId`, when it echoes the instruction) and whose place part
// gives the new bet's id; matched size and average price count as 0 when absent.
ReplaceAnswer readReplaceAnswer(const std::string& response, std::string_view betId) {
    ReplaceAnswer a;
    simdjson::dom::parser parser;
    const OrderReport report = ReadOrderReport(parser, response);
    if (report.kind == OrderReport::Kind::Unreadable) return a;
    if (report.kind == OrderReport::Kind::RpcError) {
        a.kind = ReplaceAnswer::Kind::RpcError;
        a.code = report.errorCode;
        return a;
    }
    a.status = report.status;
    if (report.status != "SUCCESS") {
        a.kind = ReplaceAnswer::Kind::Refused;
        if (report.instruction) a.instructionCode = JsonText(*report.instruction, "errorCode").value_or("");
        a.code = report.firstErrorCode();
        if (a.code.empty()) a.code = report.status;
        return a;
    }
    if (!report.instruction || JsonText(*report.instruction, "status").value_or("") != "SUCCESS") return a;
    simdjson::dom::object cancel, place, echo;
    simdjson::dom::element e;
    if ((*report.instruction)["cancelInstructionReport"].get_object().get(cancel) != simdjson::SUCCESS ||
        (*report.instruction)["placeInstructionReport"].get_object().get(place) != simdjson::SUCCESS)
        return a;
    if (cancel["sizeCancelled"].get(e) != simdjson::SUCCESS) return a;
    const auto cancelled = JsonNumber(e);
    if (!cancelled || *cancelled < 0) return a;
    if (cancel["instruction"].get_object().get(echo) == simdjson::SUCCESS) {
        std::string_view named;
        if (echo["betId"].get_string().get(named) == simdjson::SUCCESS && named != betId) return a;
    }
    const std::string newId = JsonText(place, "betId").value_or("");
    if (newId.empty() || newId == "0" || newId.find_first_not_of("0123456789") != std::string::npos) return a;
    double* figures[] = {&a.matched, &a.average};
    const char* keys[] = {"sizeMatched", "averagePriceMatched"};
    for (int i = 0; i < 2; ++i) {
        if (place[keys[i]].get(e) != simdjson::SUCCESS) continue;
        const auto v = JsonNumber(e);
        if (!v) return a;
        *figures[i] = *v;
    }
    a.cancelled = *cancelled;
    a.newBetId = newId;
    a.kind = ReplaceAnswer::Kind::Replaced;
    return a;
}

// What an updateOrders answer says: SUCCESS only with an instruction report of SUCCESS.
struct UpdateAnswer {
    enum class Kind { Updated, Refused, RpcError, Unreadable };
    Kind kind = Kind::Unreadable;
    std::string code;  // Refused: the instruction's error code; RpcError: the request's
};

UpdateAnswer readUpdateAnswer(const std::string& response) {
    UpdateAnswer a;
    simdjson::dom::parser parser;
    const OrderReport report = ReadOrderReport(parser, response);
    if (report.kind == OrderReport::Kind::Unreadable) return a;
    if (report.kind == OrderReport::Kind::RpcError) {
        a.kind = UpdateAnswer::Kind::RpcError;
        a.code = report.errorCode;
        return a;
    }
    if (report.status != "SUCCESS") {
        a.kind = UpdateAnswer::Kind::Refused;
        if (report.instruction) a.code = JsonText(*report.instruction, "errorCode").value_or("");
        return a;
    }
    if (!report.instruction || JsonText(*report.instruction, "status").value_or("") != "SUCCESS") return a;
    a.kind = UpdateAnswer::Kind::Updated;
    return a;
}

// An answer that could not be read: nothing is decided on it. The bet keeps its state and is flagged
// for a recheck: the exchange's current orders decide, asked for this bet alone at once (unless such a
// look-up waits to be sent) rather than at its turn among the open bets. A whole cancel's or a move's
// (`lost`, what held the order) holds the order for that read. Written in one transaction with the
// trade's note.
JobOutcome unreadableAnswer(JobContext& job, const BetKey& k, const std::string& response, TradeNote& note,
                            std::optional<HoldWhy> lost = std::nullopt) {
    db::Connection& db = job.db();
    note.line(k.nBet, NoteAnswer(response));
    note.line(k.nBet, std::string("Outcome unknown (") + kUnreadableAnswer +
                          "): the bet is checked against the exchange's current orders");
    const auto exchangeId =
        db.queryInt("SELECT BF_Bet_ID FROM tbl_Bets WHERE ID = ? AND BF_Bet_ID > 0", k.betId);
    if (lost && exchangeId) {
        HoldForRead(job, k, *exchangeId, *lost, note);
        return JobOutcome::failure(kUnreadableAnswer);
    }
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", k.betId);
    if (exchangeId) QueueBetLookUp(db, *exchangeId);
    AppendTradeNote(db, k.tradeId, note.text());
    tx.commit();
    note.clear();
    return JobOutcome::failure(kUnreadableAnswer);
}

// True while a placement of the bet may still be under way: an open placeOrders
// job for it, or a placement whose outcome is being checked.
bool orderJobInFlight(db::Connection& db, int64_t betId, int64_t ownJob) {
    return db.queryInt(
                 "SELECT (SELECT count(*) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND ID <> ?1 "
                 "AND "
                 "((process = 'placeOrders' AND parameters = ?2) OR (process = 'listCurrentOrders' AND "
                 "parameters3 = ?2))) "
                 "+ (SELECT count(*) FROM tbl_Bets WHERE ID = ?3 AND ReCheckRequired = 2)",
                 ownJob, std::to_string(betId), betId)
               .value_or(0) > 0;
}

// Every answer of a cancel or a move, a skip included, gives the bet back to the engine's updates,
// deletes and fill-or-kill, unless another cancel or move of it is still on its way (whose answer
// gives it back in turn).
void releaseBet(JobContext& job) {
    const int64_t betId = parseId(job.parameters);
    if (betId <= 0) return;
    job.db().execute(
        "UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?1 AND ifnull(SkipThrottle, 0) <> 0 AND NOT "
        "EXISTS (SELECT 1 FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND ID <> ?2 AND process IN "
        "('cancelOrders', 'replaceOrders') AND parameters = ?3)",
        betId, job.id, std::to_string(betId));
}

// ---- cancelOrders, step by step ----------------------------------------------------------------

// A bet without an exchange id: nothing is sent. A bet that never went out, and is not going out,
// is cancelled here; one whose placement is still under way is left to that placement. A cancel the
// user asked for also stops a placement that has not claimed the bet yet (a placement sends only a
// new bet it claims, ReCheckRequired 2, so it then finds nothing to send), and one that has waits
// for the placement's outcome: it goes once the bet holds its order (PlacementUnderWay).
JobOutcome cancelWithoutOrder(CancelRun& c) {
    const BetKey& k = c.b.key;
    const bool user = AskedByUser(c.job);
    c.note.line(k.nBet, "Deletion skipped due null bf_bet_id");
    db::Transaction tx(c.db);
    c.db.execute("UPDATE tbl_Trades SET HedgeRequest = 0 WHERE ID = ?", k.tradeId);
    if (user || !orderJobInFlight(c.db, k.betId, c.job.id)) {
        c.db.execute(
            "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0, IsBelowMin = 0 "
            "WHERE ID = ?1 AND BF_Bet_ID IS NULL AND ifnull(ReCheckRequired, 0) <> 2 AND NOT EXISTS (SELECT "
            "1 "
            "FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters3 = CAST(?1 AS TEXT) "
            "AND "
            "ifnull(completed, 0) = 0)",
            k.betId);
        if (c.db.changes() > 0) {
            deleteFollowUps(c.db, c.b, c.opt, c.note);
        } else if (user && PlacementUnderWay(c.job, c.b, c.note)) {
            AppendTradeNote(c.db, k.tradeId, c.note.text());
            tx.commit();
            return JobOutcome::success(kWaitsForRead);
        }
    }
    AppendTradeNote(c.db, k.tradeId, c.note.text());
    tx.commit();
    return JobOutcome::success("SKIP");
}

// The exchange answered BET_TAKEN_OR_LAPSED: the order matched, was cancelled or lapsed first.
// Recorded in one transaction with the trade's note.
JobOutcome takenOrLapsed(CancelRun& c) {
    db::Connection& db = c.db;
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    const bool sp = b.orderType == "MARKET_ON_CLOSE" || b.orderType == "LIMIT_ON_CLOSE";
    // Only LIMIT orders can be cancelled once placed: for an SP bet the code is a
    // refusal, and the bet stays on the exchange whatever became of it.
    const std::string spWhy = "an SP bet cannot be cancelled once placed; it stays on the exchange.";
    {
        db::Transaction tx(db);
        c.note.line(k.nBet, "BET_TAKEN_OR_LAPSED");
        if (b.waiting) {
            c.note.line(k.nBet, "Deleted due triggering bet matched.");
            db.execute(
                "UPDATE tbl_Bets SET IsBelowMin = 0, Deleted = 1, Status = 'C', SkipThrottle = 0 WHERE "
                "ID = ?",
                *b.waiting);
        }
        // The order matched, was cancelled or lapsed: it is held until the read queued at once
        // records the bet as the exchange says.
        if (sp) c.note.line(k.nBet, "SP bet (" + b.orderType + "): " + spWhy);
        HoldForRead(c.job, k, *b.exchangeId, HoldWhy::CancelRefused, c.note);
        tx.commit();
    }
    if (sp) {
        core::WriteLog("WARNING: cancelOrders: bet " + std::to_string(k.betId) +
                       " bf_bet_id=" + std::to_string(*b.exchangeId) + " not cancelled: " + spWhy);
        return JobOutcome::failure("SP BET NOT CANCELLABLE");
    }
    return JobOutcome::success("");
}

// The stake change that waits for this cancel goes no more (its waiting bet was never sent): the
// engine decides again once the bet is read, and a cancel the user asked for places nothing.
void dropWaitingBet(CancelRun& c, const char* why) {
    if (!c.b.waiting) return;
    c.db.execute(
        "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0 WHERE ID = ? AND ifnull(Status, '') "
        "= "
        "'' AND BF_Bet_ID IS NULL AND ifnull(Deleted, 0) = 0",
        *c.b.waiting);
    if (c.db.changes() > 0) c.note.line(c.b.key.nBet, std::string("Delete of waiting bet") + why);
}

// The whole bet was cancelled and a waiting bet (a stake change) goes out in its place.
void cancelledReleasingWaiting(CancelRun& c) {
    const BetRow& b = c.b;
    c.note.line(b.key.nBet, "Deletion succeded. Unlocking waiting bet:" + std::to_string(*b.waiting));
    if (!c.endCancelled()) return;
    c.db.execute(
        "UPDATE tbl_Bets SET Status = 'N' WHERE ID = ? AND ifnull(Status, '') = '' AND "
        "ifnull(Deleted, 0) = 0",
        *b.waiting);
    if (c.db.changes() > 0) db::QueueJob(c.db, OrderJob("placeOrders", std::to_string(*b.waiting)));
}

// The whole bet was cancelled.
void cancelledWhole(CancelRun& c) {
    c.note.line(c.b.key.nBet, "Deletion succeded");
    if (!c.endCancelled()) return;
    deleteFollowUps(c.db, c.b, c.opt, c.note);
    c.recalculate = true;
}

// Part of the bet was cancelled, `cancelled` of it; its waiting bet takes what the matched part
// leaves of the stake it was written for.
void partlyCancelledWithWaiting(CancelRun& c, double cancelled) {
    db::Connection& db = c.db;
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    const double s = b.required;
    c.note.line(k.nBet, "Partial delete. Old trunk bet (" + std::to_string(k.betId) +
                            ") updated. Size=" + Money(s - cancelled) + " Status=P ");
    // The matched part stays at the requested price until the current orders say otherwise.
    if (!c.writeUnchanged("Size = ?1, RequiredSize = ?1, Status = 'M', ReCheckRequired = 1", s - cancelled))
        return;
    // The waiting bet was written for all the bet was to hold: it takes what the matched
    // part leaves of that, and nothing when the matched part holds it all.
    const double wanted =
        db.queryDouble("SELECT ifnull(RequiredSize, 0) FROM tbl_Bets WHERE ID = ?", *b.waiting).value_or(0);
    const double rest = round2(wanted - (s - cancelled));
    if (rest >= 0.01) {
        db.execute(
            "UPDATE tbl_Bets SET RequiredSize = ?, Status = 'N' WHERE ID = ? AND "
            "ifnull(Status, '') = '' AND ifnull(Deleted, 0) = 0",
            rest, *b.waiting);
        c.note.line(k.nBet, "Partial delete. New trunk bet updated. Size=" + Money(rest) +
                                " Unlocking waiting bet:" + std::to_string(*b.waiting));
        if (db.changes() > 0) db::QueueJob(db, OrderJob("placeOrders", std::to_string(*b.waiting)));
    } else {
        c.note.line(k.nBet,
                    "Partial delete. The matched part holds all the bet was to hold: "
                    "delete of waiting bet " +
                        std::to_string(*b.waiting));
        db.execute(
            "UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ? AND ifnull(Status, "
            "'') = '' AND ifnull(Deleted, 0) = 0",
            *b.waiting);
        CheckAndInputFollowUps(db, k, c.opt, c.note, "Clear input");
        RecomputeTradeTotals(db, k.tradeId);
        c.recalculate = true;
    }
}

// Nothing was cancelled: the bet with a waiting bet had matched in full before the cancel.
void remainedMatchedWithWaiting(CancelRun& c) {
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    c.note.line(k.nBet, "Bet remained full matched.");
    if (!c.writeUnchanged("Status = 'M', Size = RequiredSize, Price = coalesce(nullif(Price, 0), "
                          "RequiredPrice), SkipThrottle = 0, ReCheckRequired = 1"))
        return;
    c.note.line(k.nBet, "Delete of waiting bet.");
    c.db.execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", *b.waiting);
    CheckAndInputFollowUps(c.db, k, c.opt, c.note, "Clear input");
    RecomputeTradeTotals(c.db, k.tradeId);
    c.recalculate = true;
}

// Part of the bet, or none of it, was cancelled: it keeps what matched.
void partlyCancelled(CancelRun& c, double cancelled) {
    const BetKey& k = c.b.key;
    const double s = c.b.required;
    c.note.line(k.nBet, "Partial delete, size updated=" + Money(s - cancelled));
    if (!c.writeUnchanged("Status = 'M', Size = ?1, RequiredSize = ?1, Price = CASE WHEN ifnull(Size, 0) > 0 "
                          "AND ifnull(Price, 0) > 0 THEN Price ELSE RequiredPrice END, SkipThrottle = 0, "
                          "ReCheckRequired = 1",
                          s - cancelled))
        return;
    CheckAndInputFollowUps(c.db, k, c.opt, c.note, "Clear input");
    RecomputeTradeTotals(c.db, k.tradeId);
    c.recalculate = true;
}

// The exchange cancelled `cancelled` of the order: the bet's record, as the first case that fits
// says, in one transaction with the trade's note; the market is recalculated after it.
JobOutcome cancelledOnExchange(CancelRun& c, const TryPlan& plan, double cancelled) {
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    const double s = b.required;
    c.note.line(k.nBet, "BFid=" + std::to_string(*b.exchangeId) + " required size_to_delete=" + Money(s) +
                            " size_deleted=" + Money(cancelled));
    {
        db::Transaction tx(c.db);
        // A cancel the user asked for places nothing: the stake change waiting for it goes no more.
        const bool waiting = b.waiting && !AskedByUser(c.job);
        if (b.waiting && !waiting) dropWaitingBet(c, ": the cancel asked by the user places nothing");
        if (plan.whole)
            wholeOrderCancelled(c, plan, cancelled);
        else if (b.belowMin == 1 && same(s + c.minStake, cancelled))
            stakeAndSurplusCancelled(c);
        else if (same(s, cancelled) && waiting)
            cancelledReleasingWaiting(c);
        else if (same(s, cancelled))
            cancelledWhole(c);
        else if (b.belowMin == 1)
            reductionMade(c);
        else if (waiting && cancelled > 0)
            partlyCancelledWithWaiting(c, cancelled);
        else if (waiting)
            remainedMatchedWithWaiting(c);
        else
            partlyCancelled(c, cancelled);
        AppendTradeNote(c.db, k.tradeId, c.note.text());
        tx.commit();
    }
    if (c.recalculate) Recalculate(c.db, k.raceId, k.strategyId, true);
    return JobOutcome::success();
}

// What became of the cancel sent.
struct CancelSent {
    JobOutcome outcome;
    std::string code;       // the exchange's code of a refusal
    bool recorded = false;  // the exchange cancelled: recorded, the note's lines with it
};

// Sends the cancel (of all that rests, or of the minimum's surplus of a bet below the minimum) and
// records what its answer says. An answer that decides nothing leaves the bet live, flagged for a
// recheck.
CancelSent sendCancel(CancelRun& c, const TryPlan& plan) {
    db::Connection& db = c.db;
    const BetRow& b = c.b;
    const BetKey& k = b.key;
    const bool reduction = b.belowMin == 1 && !plan.whole;
    const std::string body = CancelOrdersBody(b.marketId, *b.exchangeId,
                                              reduction ? std::optional<double>(c.minStake) : std::nullopt);
    OrderCall call = CallBetting(c.job, body);
    const CancelAnswer answer =
        call.ok ? ReadCancelAnswer(call.response, std::to_string(*b.exchangeId)) : CancelAnswer{};
    if (!call.ok) {
        c.note.line(k.nBet, "CLR runtime Error. Log: " + NoteAnswer(call.log));
        if (reduction) {
            // The reduction may have been made: the procedure's next try looks at the order first.
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", k.betId);
            NoteChangeSent(db, *b.exchangeId, false);
        } else {
            // The whole cancel may have been made: the order is held until the read queued now.
            HoldForRead(c.job, k, *b.exchangeId, HoldWhy::CancelLost, c.note, true);
        }
        return {JobOutcome::failure(fun_HttpGetErr(call.log)), answer.code};
    }
    if (answer.kind == CancelAnswer::Kind::RpcError) {
        c.note.line(k.nBet, "errorCode: " + answer.code);
        return {JobOutcome::failure(answer.code), answer.code};
    }
    if (answer.kind == CancelAnswer::Kind::Unreadable) {
        if (reduction) NoteChangeSent(db, *b.exchangeId, false);
        return {unreadableAnswer(c.job, k, call.response, c.note,
                                 reduction ? std::nullopt : std::optional<HoldWhy>(HoldWhy::CancelLost)),
                answer.code};
    }
    if (answer.status != "SUCCESS" && answer.code == "BET_TAKEN_OR_LAPSED")
        return {takenOrLapsed(c), answer.code};
    if (answer.status != "SUCCESS") {
        c.note.line(k.nBet, NoteAnswer(call.response));
        // The bet may well still be live: the current orders decide.
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", k.betId);
        return {JobOutcome::failure(answer.status.empty() ? "ERROR" : answer.status), answer.code};
    }
    return {cancelledOnExchange(c, plan, answer.sizeCancelled), answer.code, true};
}

}  // namespace

CancelRun::CancelRun(JobContext& j, const BetRow& bet)
    : job(j),
      db(j.db()),
      b(bet),
      minStake(j.settings.minCurrencyStake),
      opt(ReadStepOptions(j.db(), bet.key.strategyId, bet.key.nBet, bet.key.tradeId)),
      note(j.clock(), "cancelOrders") {}

bool CancelRun::written() {
    if (db.changes() > 0) return true;
    otherWriterWon(db, b.key.betId, b.key.nBet, "cancelOrders", "the cancel", note);
    return false;
}

bool CancelRun::endCancelled() {
    return writeUnchanged("IsBelowMin = 0, Deleted = 1, Status = 'C', SkipThrottle = 0");
}

static JobOutcome cancelBet(JobContext& job) {
    const BetRow b = readBet(job.db(), parseId(job.parameters));
    if (!b.found) return JobOutcome::success("SKIP");
    CancelRun c(job, b);
    if (!b.exchangeId) return cancelWithoutOrder(c);
    // A try of a bet below the minimum sends nothing for an order its bet holds no more, and a later
    // one nothing before it knows what the order holds.
    std::optional<JobOutcome> skipped;
    const int tryNo = tryOfCancel(c, skipped);
    if (skipped) return *skipped;
    TryPlan plan;
    if (auto done = lookBeforeTry(c, tryNo, plan)) return *done;
    // A try of a bet below the minimum looks at its order itself before it sends anything.
    if (tryNo == 0) {
        // Recorded ended since the cancel was asked (a look-up read its order matched, cancelled,
        // lapsed or settled; this may be the copy of a cancel whose answer was lost), or held for a
        // read of its order: the exchange would only refuse it.
        const bool ended = b.ended();
        if (ended) c.note.line(b.key.nBet, "Not sent: the bet was recorded ended meanwhile");
        const bool held = !ended && WaitForRead(job, b, c.note);
        if (ended || held) {
            db::Transaction tx(job.db());
            // The stake change that waits for this cancel goes no more: the engine decides again
            // once the bet is read, and the user's cancel (which goes once the order is read, the
            // hold's end queuing it again) places nothing.
            dropWaitingBet(c, ".");
            AppendTradeNote(job.db(), b.key.tradeId, c.note.text());
            tx.commit();
            return JobOutcome::success(held && AskedByUser(job) ? kWaitsForRead : "SKIP");
        }
    }
    const CancelSent sent = sendCancel(c, plan);
    if (sent.recorded) return sent.outcome;
    // A failed try of a bet below the minimum is followed by the next one (a bet taken or lapsed
    // meanwhile has nothing left to reduce).
    if (tryNo > 0 && sent.outcome.close == JobOutcome::Close::Failure && sent.code != "BET_TAKEN_OR_LAPSED")
        tryFailed(c, tryNo);
    AppendTradeNote(job.db(), b.key.tradeId, c.note.text());
    return sent.outcome;
}

bool RecordMove(db::Connection& db, int64_t betId, int64_t oldExchangeId, std::string_view process,
                TradeNote& note, const MoveRecord& move) {
    const std::string& newId = move.newId;
    const int64_t newExchangeId = ToId(newId);
    BetKey k;
    {
        db::Transaction tx(db);
        const BetRow b = readBet(db, betId);
        if (!b.found) return false;
        k = b.key;
        if (OrderHeld(db, newExchangeId)) {
            note.line(k.nBet, "bf_bet_id=" + newId +
                                  " is held by a bet already: the move is not recorded here, the exchange's "
                                  "current orders decide");
            db.execute(
                "UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0 AND "
                "ifnull(ReCheckRequired, 0) = 0",
                betId);
            tx.commit();
            core::WriteLog(std::string(process) + ": bet " + std::to_string(betId) + ": bf_bet_id=" + newId +
                           " of its move is held by a bet already; only the recheck flag written.");
            return false;
        }
        if (b.deleted || b.exchangeId != oldExchangeId) {
            otherWriterWon(db, betId, k.nBet, process, "the move's record", note);
            tx.commit();
            return false;
        }
        const StepOptions opt = ReadStepOptions(db, k.strategyId, k.nBet, k.tradeId);
        const double s = b.required, q = move.price;
        const double c = move.cancelled, mm = move.matched, a = move.average;
        note.line(k.nBet, "sizeCancelled=" + Money(c) + " sizeMatched=" + Money(mm) +
                              " average_price=" + Money(a) + " newid=" + newId);
        std::optional<double> newSize, newPrice;
        if (mm > 0) {
            newSize = mm;
            newPrice = a;
        }
        int64_t last = betId;
        if (same(c, s)) {
            db.execute(
                "UPDATE tbl_Bets SET Size = ?, Price = ?, RequiredPrice = ?, BF_Bet_ID = ?, "
                "LastGet = '2001-02-02 00:00:00.000', SkipThrottle = 0 WHERE ID = ? AND BF_Bet_ID = ? AND "
                "ifnull(Deleted, 0) = 0",
                newSize, newPrice, q, newExchangeId, betId, oldExchangeId);
            if (db.changes() == 0) return false;
            if (same(mm, s)) {
                note.line(k.nBet, "Full update + full match. updating bet status");
                db.execute("UPDATE tbl_Bets SET Status = 'M' WHERE ID = ?", betId);
                MatchFollowUps(db, k, opt, note, "Clear input check", true);
            } else {
                note.line(k.nBet, mm <= 0 ? "Full update + full unmatch" : "Full update + partial match");
                if (b.belowMin == 1) givePersistenceBack(db, betId, note);
            }
        } else {
            note.line(k.nBet, "splitting the bet due partially matched during the update");
            note.line(k.nBet, "updating status and size of first trunk. size=" + Money(s - c));
            std::optional<double> keptAverage;
            if (move.keptAverage > 0) keptAverage = move.keptAverage;
            db.execute(
                "UPDATE tbl_Bets SET Status = 'M', Price = coalesce(?3, RequiredPrice), Size = ?1, "
                "RequiredSize = ?1, SkipThrottle = 0 WHERE ID = ?2 AND BF_Bet_ID = ?4 AND ifnull(Deleted, 0) "
                "= 0",
                s - c, betId, keptAverage, oldExchangeId);
            if (db.changes() == 0) return false;
            // The new trunk stakes what the exchange moved, the cancelled size: the step's other live
            // bets (earlier trunks of a split) never count against it.
            const double kept = s - c;
            db.execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
                "OrderType, "
                "OriginalSize, OriginalPrice, BidType, ID_Strategy, Persistence, CheckMode, Status, "
                "RequiredSize, "
                "RequiredPrice, noTrig, BF_Bet_ID, IsBelowMin, SkipThrottle, Size, Price) "
                "SELECT ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
                "OriginalSize, "
                "OriginalPrice, BidType, ID_Strategy, Persistence, CheckMode, 'U', ?, ?, 1, ?, 0, 0, "
                "?, ? "
                "FROM tbl_Bets WHERE ID = ?",
                c, q, newExchangeId, newSize, newPrice, betId);
            last = db.lastInsertRowId();
            note.line(k.nBet,
                      "creating second trunk with size " + Money(s) + "-" + Money(kept) + "=" + Money(c));
            note.line(k.nBet, "new trunk bet id=" + std::to_string(last));
            PassUserCancel(db, betId, last);
            if (same(mm, c)) {
                note.line(k.nBet, "Partial update + full match. updating bet status");
                db.execute("UPDATE tbl_Bets SET Status = 'M' WHERE ID = ?", last);
                BetKey second = k;
                second.betId = last;
                MatchFollowUps(db, second, opt, note, "Clear input check", true);
            } else {
                note.line(k.nBet,
                          mm <= 0 ? "Partial update + full unmatch" : "Partial update + partial match");
                // The new trunk holds the moved order.
                if (b.belowMin == 1) givePersistenceBack(db, last, note);
            }
        }
        RecomputeTradeTotals(db, k.tradeId);
        db.execute("UPDATE tbl_Bets SET IsBelowMin = 0 WHERE ID = ?", last);
        tx.commit();
    }
    Recalculate(db, k.raceId, k.strategyId, false);
    return true;
}

static JobOutcome replaceBet(JobContext& job) {
    if (SkipStaleOrderJob(job)) {
        // Not sent, a bet below the minimum would stay at its holding price.
        const BetRow b = readBet(job.db(), parseId(job.parameters));
        if (b.found && b.belowMin == 1 && b.exchangeId) {
            TradeNote note(job.clock(), "replaceOrders");
            note.line(b.key.nBet, "Stake below minimum: the move was not sent, decided on old prices");
            moveNotMade(job, b, note, false);
            AppendTradeNote(job.db(), b.key.tradeId, note.text());
        }
        return JobOutcome::success("SKIP");
    }
    db::Connection& db = job.db();
    const int64_t betId = parseId(job.parameters);
    BetRow b = readBet(db, betId);
    if (!b.found) return JobOutcome::success("SKIP");
    const BetKey& k = b.key;
    TradeNote note(job.clock(), "replaceOrders");
    if (b.ended()) {
        // Recorded ended since the move was asked: nothing rests on the exchange to move.
        note.line(k.nBet, "Not sent: the bet was recorded ended meanwhile");
        AppendTradeNote(db, k.tradeId, note.text());
        return JobOutcome::success("SKIP");
    }
    const bool back = toUpper(b.side) != "L";
    const double z = b.size, s = b.required;
    double p = b.price;
    if (b.belowMin == 1) p = back ? 1000 : fun_GetPivotPrice(s);
    const double u = b.updateSize.value_or(-1), q = b.updatePrice.value_or(-1);
    // The engine asks a bet to hold U in all, matched and resting alike: it is compared with what the
    // bet holds that way, by the rule the engine sized U with (its matched part plus its rest while it
    // is live). U equal to it is a move of the rest alone, at any part matched. U is what the bet may
    // hold: the engine sized it against the step's other bets at what each was asked to hold, so the
    // step's total stays within its stake whichever of its bets' changes runs first.
    const double held = engine::StepHoldingsOf(db, betId).own;
    // The note shows an absent stake or price as -1.
    const std::string shownS = b.requiredKnown ? Money(s) : Money(-1);
    const std::string shownP = b.priceKnown || b.belowMin == 1 ? Money(p) : Money(-1);
    db.execute(
        "UPDATE tbl_Races_Horses_Strategies SET LastBetPrice = ? WHERE ID_Race = ? AND ID_Horse = ? "
        "AND ID_Strategy IN (0, ?)",
        b.updatePrice, k.raceId, k.horseId, k.strategyId);
    note.line(k.nBet, b.side + " " + shownS + " x @" + shownP + " -> " + Money(u) + " x @" + Money(q));
    JobOutcome outcome = JobOutcome::success();

    // The cancel this move follows (the reduction of a bet below the minimum, named in parameters2)
    // queued it from inside its own job, which may not have closed yet: that one is no concurrent process.
    const bool cancelQueued =
        db.queryInt(
              "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND parameters = ? AND "
              "ifnull(completed, 0) = 0 AND Datestamp >= strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', "
              "'-60 seconds') AND ID <> ?",
              std::to_string(betId), parseId(job.parameters2))
            .value_or(0) > 0;
    if (cancelQueued) {
        note.line(k.nBet, "Skipped due concurrent process");
        outcome = JobOutcome::success("SKIP");
    } else if ((same(q, p) && same(u, held)) || same(z, s)) {
        outcome = JobOutcome::success("SKIP");
        if (same(z, s)) {
            note.line(k.nBet, "Skipped due bet full matched before the update");
        } else {
            note.line(k.nBet, "Skipped due same size and price");
            db.execute("UPDATE tbl_Bets SET IsBelowMin = 0 WHERE ID = ?", betId);
            if (b.belowMin == 1) givePersistenceBack(db, betId, note);
        }
    } else if (q < 1.01 || q > 1000) {
        note.line(k.nBet, "Aborted due invalid price");
        db.execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", betId);
        moveNotMade(job, b, note, !b.priceKnown || b.price < 1.01 || b.price > 1000);
        outcome = JobOutcome::success("SKIP");
    } else if (WaitForRead(job, b, note)) {
        // Neither the move nor the cancel a change of its size would queue: the engine decides
        // again once the bet is read. A bet below the minimum may stand at its holding price: the
        // procedure's next try looks at its order first.
        outcome = JobOutcome::success("SKIP");
        moveNotMade(job, b, note, false);
    } else if (!same(u, held) && b.belowMin != 1 && b.updateSize && u < z + 0.005) {
        // What matched already holds all the bet may: its rest is cancelled and nothing replaces it.
        // The bet stays the cancel's until its answer.
        note.line(k.nBet, "Size changed to no more than matched (" + Money(z) + "): the rest is cancelled.");
        db.execute("UPDATE tbl_Bets SET SkipThrottle = 1 WHERE ID = ?", betId);
        db::QueueJob(db, OrderJob("cancelOrders", std::to_string(betId)));
    } else if (!same(u, held) && b.belowMin != 1) {
        note.line(k.nBet, "New waiting bet created due size changed, waiting for deletion.");
        db.execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "OriginalSize, "
            "OriginalPrice, BidType, ID_Strategy, Persistence, CheckMode, Status, RequiredSize, "
            "RequiredPrice, noTrig, "
            "IsBelowMin, SkipThrottle) SELECT ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
            "OrderType, "
            "OriginalSize, OriginalPrice, BidType, ID_Strategy, Persistence, CheckMode, '', ?, ?, 1, 0, 1 "
            "FROM tbl_Bets WHERE ID = ?",
            u, q, betId);
        const int64_t w = db.lastInsertRowId();
        db.execute("UPDATE tbl_Bets SET ID_Scommessa_torun = ?, SkipThrottle = 0 WHERE ID = ?", w, betId);
        db::QueueJob(db, OrderJob("cancelOrders", std::to_string(betId)));
    } else if (!b.exchangeId) {
        note.line(k.nBet, "Skipped due null bf_bet_id");
        outcome = JobOutcome::success("SKIP");
    } else {
        const std::string body = ReplaceOrdersBody(b.marketId, *b.exchangeId, q);
        OrderCall call = CallBetting(job, body);
        const ReplaceAnswer answer =
            call.ok ? readReplaceAnswer(call.response, std::to_string(*b.exchangeId)) : ReplaceAnswer{};
        // What the answer says is written whole, with the trade's note: a write of it that fails
        // leaves none of it, and the job's closing as failed holds the order for a read.
        db::Transaction answerTx(db);
        if (!call.ok) {
            // The exchange may have moved the order: it is held (the frame sends no copy, the engine
            // and the order jobs wait) until the look-up queued now has read it.
            note.line(k.nBet, "CLR runtime Error. Log: \r" + NoteAnswer(call.log));
            note.line(k.nBet, "Outcome unknown: the order is looked up before anything more is sent");
            HoldForRead(job, k, *b.exchangeId, HoldWhy::MoveLost, note, true);
            outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
        } else if (answer.kind == ReplaceAnswer::Kind::RpcError) {
            note.line(k.nBet, "errorCode: " + answer.code);
            outcome = JobOutcome::failure(answer.code);
        } else if (answer.kind == ReplaceAnswer::Kind::Unreadable) {
            outcome = unreadableAnswer(job, k, call.response, note, HoldWhy::MoveLost);
        } else {
            if (answer.kind == ReplaceAnswer::Kind::Refused &&
                answer.instructionCode == "BET_TAKEN_OR_LAPSED") {
                // The order matched, lapsed or was cancelled (by a cancel or an earlier move of ours
                // whose answer was lost, say): it is held until a read sent after this answer records
                // the bet, queued at once whatever ask of it went out before. The move placed nothing.
                note.line(k.nBet, "BET_TAKEN_OR_LAPSED");
                db::Transaction tx(db);
                db.execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?", betId);
                HoldForRead(job, k, *b.exchangeId, HoldWhy::MoveRefused, note);
                tx.commit();
                outcome = JobOutcome::success("");
            } else if (answer.kind == ReplaceAnswer::Kind::Refused) {
                const std::string& err = answer.code;
                note.line(k.nBet, NoteAnswer(call.response));
                // A refused move may leave the bet live where it stood, or cancelled by a move whose
                // placement failed: the current orders decide, and no new order is looked for.
                db.execute("UPDATE tbl_Bets SET SkipThrottle = 0, ReCheckRequired = 1 WHERE ID = ?", betId);
                NoteChangeSent(db, *b.exchangeId, false);
                db.execute("UPDATE tbl_Trades SET Error = ? WHERE ID = ?", err, k.tradeId);
                outcome = JobOutcome::failure(err);
            } else {
                RecordMove(db, betId, *b.exchangeId, "replaceOrders", note,
                           {answer.cancelled, answer.matched, answer.average, answer.newBetId, q});
            }
        }
        // A bet below the minimum whose move failed may still stand at its holding price: the
        // procedure's next try looks at its order and moves it again, or cancels it.
        if (outcome.close == JobOutcome::Close::Failure) moveNotMade(job, b, note, false);
        AppendTradeNote(db, k.tradeId, note.text());
        note.clear();
        answerTx.commit();
    }
    AppendTradeNote(db, k.tradeId, note.text());
    return outcome;
}

JobOutcome cancelOrders(JobContext& job) {
    const JobOutcome outcome = cancelBet(job);
    releaseBet(job);
    return outcome;
}

JobOutcome replaceOrders(JobContext& job) {
    const JobOutcome outcome = replaceBet(job);
    releaseBet(job);
    return outcome;
}

bool OrderHeld(db::Connection& db, int64_t exchangeId) {
    return db.queryInt(
                 "SELECT (SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?1) + "
                 "(SELECT count(*) FROM tbl_Bets_old WHERE BF_Bet_ID = ?1)",
                 exchangeId)
               .value_or(0) > 0;
}

JobOutcome updateOrders(JobContext& job) {
    db::Connection& db = job.db();
    const int64_t betId = parseId(job.parameters);
    BetRow b = readBet(db, betId);
    if (!b.found) return JobOutcome::success("SKIP");
    TradeNote note(job.clock(), "UpdateOrders");
    note.line(b.key.nBet, "newPersistence=" + job.parameters2);
    JobOutcome outcome = JobOutcome::success();
    if (!b.exchangeId) {
        AppendTradeNote(db, b.key.tradeId, note.text());
        return JobOutcome::success("SKIP");
    }
    const std::string body = UpdateOrdersBody(b.marketId, *b.exchangeId, toUpper(job.parameters2));
    OrderCall call = CallBetting(job, body);
    const UpdateAnswer answer = call.ok ? readUpdateAnswer(call.response) : UpdateAnswer{};
    if (!call.ok) {
        note.line(b.key.nBet, "CLR runtime Error. Log: \r" + NoteAnswer(call.log));
        outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
    } else if (answer.kind == UpdateAnswer::Kind::RpcError) {
        note.line(b.key.nBet, "errorCode=" + answer.code);
        outcome = JobOutcome::failure(answer.code);
    } else if (answer.kind == UpdateAnswer::Kind::Unreadable) {
        outcome = unreadableAnswer(job, b.key, call.response, note);
    } else if (answer.kind == UpdateAnswer::Kind::Refused) {
        note.line(b.key.nBet, "errorCode=" + answer.code);
        outcome = JobOutcome::failure(answer.code.empty() ? "ERROR" : answer.code);
    } else {
        note.line(b.key.nBet, "SUCCESS");
        // The order updated is the one the bet held when it was read: moved meanwhile, the bet
        // holds another order, whose persistence the move's record decides.
        db.execute("UPDATE tbl_Bets SET Persistence = ? WHERE ID = ? AND BF_Bet_ID = ?", job.parameters2,
                   betId, *b.exchangeId);
        if (db.changes() == 0)
            core::WriteLog("updateOrders: bet " + std::to_string(betId) +
                           " holds another order since the update was sent; its persistence is not written.");
        for (const auto& [column, side] :
             {std::pair{"Persistence_Back", "B"}, std::pair{"Persistence_lay", "L"}}) {
            db.execute(std::string("UPDATE tbl_Trades SET ") + column +
                           " = (SELECT min(Persistence) FROM tbl_Bets WHERE ID_Trade = ?1 AND BidType = ?2) "
                           "WHERE ID = ?1 "
                           "AND (SELECT count(DISTINCT upper(ifnull(Persistence, ''))) FROM tbl_Bets WHERE "
                           "ID_Trade = ?1 "
                           "AND BidType = ?2) = 1",
                       b.key.tradeId, side);
        }
    }
    AppendTradeNote(db, b.key.tradeId, note.text());
    return outcome;
}

}  // namespace tarvolen::core::processor::orders
