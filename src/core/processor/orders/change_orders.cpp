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
#include "core/processor/orders/kept_answers.h"
#include "core/processor/orders/order_age.h"
#include "core/processor/orders/order_bodies.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/orders/order_json.h"

namespace tarvolen::core::processor::orders {

namespace {

struct BetRow {
    BetKey key;
    std::string side, persistence, marketId, status, created, orderType;
    std::optional<int64_t> exchangeId, waiting;
    double required = 0, price = 0, size = 0;
    std::optional<double> updateSize, updatePrice;
    int64_t belowMin = 0;
    bool requiredKnown = false, priceKnown = false;  // RequiredSize, RequiredPrice present
    bool deleted = false;
    bool found = false;
};

BetRow readBet(db::Connection& db, int64_t betId) {
    BetRow b;
    auto& st = db.cached(
        "SELECT b.ID_Race, b.ID_Horse, ifnull(b.ID_Trade, 0), ifnull(b.nBet, 0), ifnull(b.ID_Strategy, 0), "
        "ifnull(b.BidType, 'B'), ifnull(b.Persistence, ''), ifnull(rh.BFMarketID_W_J, b.MarketID), "
        "ifnull(b.Status, ''), "
        "b.BF_Bet_ID, b.ID_Scommessa_torun, ifnull(b.RequiredSize, 0), ifnull(b.RequiredPrice, 0), "
        "ifnull(b.Size, 0), "
        "b.UpdateSize, b.UpdatePrice, ifnull(b.IsBelowMin, 0), b.Data, b.RequiredSize IS NOT NULL, "
        "b.RequiredPrice IS NOT NULL, upper(ifnull(b.OrderType, 'LIMIT')), ifnull(b.Deleted, 0) FROM "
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
    }
    st.reset();
    return b;
}

int64_t parseId(const std::string& text) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? 0 : static_cast<int64_t>(v);
}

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

// An answer that could not be read: nothing is decided on it. The bet keeps its state
// and is flagged for a recheck: the exchange's current orders decide, asked for this bet
// alone at once (unless such a look-up already waits) rather than at its turn among the
// open bets.
JobOutcome unreadableAnswer(db::Connection& db, int64_t betId, int64_t nBet, const std::string& response,
                            TradeNote& note) {
    note.line(nBet, NoteAnswer(response));
    note.line(nBet, std::string("Outcome unknown (") + kUnreadableAnswer +
                        "): the bet is checked against the exchange's current orders");
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", betId);
    if (auto exchangeId = db.queryInt("SELECT BF_Bet_ID FROM tbl_Bets WHERE ID = ? AND BF_Bet_ID > 0", betId))
        QueueBetLookUp(db, *exchangeId);
    tx.commit();
    return JobOutcome::failure(kUnreadableAnswer);
}

bool same(double a, double b) {
    return std::abs(a - b) < 0.005;
}

// A state write that found the bet changed since it was read: the other writer's record stands
// and the exchange's current orders decide (the bet is flagged for a recheck while it is live).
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

// The delete follow-ups of a bet cancelled for good.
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

// ---- A bet below the minimum ------------------------------------------------------------------
//
// Such a bet goes out with the minimum added at a holding price, where no one is meant to take it,
// and must leave it within seconds: the surplus is cancelled (a size reduction) and the rest moved to
// the bet's price. The procedure's own cancels carry their try in parameters2 (placeOrders queues
// the first as "1"). A try that fails is followed by the next one 3 s later, which first asks the
// exchange what the order holds, since an answer lost on its way may belong to a reduction the
// exchange made. After kReductionTries the reduction is given up: the whole order is cancelled, in
// kWholeCancelTries tries at most, and the bet ends with a note saying why. Three tries of each keep
// an order at the holding price some 15 s at most; with one call in ten spoiled, one reduction in a
// thousand is given up.
// The move to the bet's price that follows the reduction counts among the reduction's tries: a move
// that fails, or that is not sent (its job waited too long in the queue, or its price is none the
// exchange takes), is followed by the next try, which finds the order reduced and moves it again at
// the bet's own price as it reads it then. A bet whose own price is none the exchange takes goes
// straight to the cancel of the whole order.
constexpr int kReductionTries = 3;
constexpr int kWholeCancelTries = 3;
constexpr std::chrono::seconds kNextTryAfter{3};

// The try of cancel `job` of bet `b` in the procedure (from 1); 0 for any other cancel.
int belowMinTry(const JobContext& job, const BetRow& b) {
    if (b.belowMin != 1 || !b.exchangeId) return 0;
    const int64_t n = parseId(job.parameters2);
    return n > 0 && n <= kReductionTries + kWholeCancelTries ? static_cast<int>(n) : 0;
}

// Queues try `next` of the procedure for bet `b`, a few seconds from now; the first cancel of the
// whole order notes why (`givenUp`, by default the reduction's tries spent). With every try spent
// the order is left as the exchange keeps it (it went out to lapse at the off) and the user is
// warned.
void queueNextTry(JobContext& job, const BetRow& b, int next, TradeNote& note, std::string givenUp = {}) {
    if (givenUp.empty())
        givenUp = "the reduction could not be made in " + std::to_string(kReductionTries) + " tries";
    db::Connection& db = job.db();
    const BetKey& k = b.key;
    if (next > kReductionTries + kWholeCancelTries) {
        const std::string why =
            "Stake below minimum: neither the reduction nor a cancel of the whole order "
            "could be made in " +
            std::to_string(kReductionTries + kWholeCancelTries) +
            " tries; the order stays until the exchange ends it (it lapses at the off)";
        note.line(k.nBet, why);
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ? AND ifnull(Deleted, 0) = 0",
                   k.betId);
        core::WriteLog("WARNING: cancelOrders: bet " + std::to_string(k.betId) +
                       " bf_bet_id=" + std::to_string(*b.exchangeId) + ": " + why);
        return;
    }
    db::NewJob retry = OrderJob("cancelOrders", std::to_string(k.betId), std::to_string(next));
    retry.dateStart = JobTimestamp(job.clock().now() + kNextTryAfter);
    db::QueueJob(db, retry);
    note.line(k.nBet, next > kReductionTries
                          ? "Stake below minimum: " + givenUp + "; the whole order is cancelled (try " +
                                std::to_string(next - kReductionTries) + " of " +
                                std::to_string(kWholeCancelTries) + ")"
                          : "Stake below minimum: tried again in " + std::to_string(kNextTryAfter.count()) +
                                " s, its order looked at first (try " + std::to_string(next) + " of " +
                                std::to_string(kReductionTries) + ")");
}

// Whether a move of bet `betId` has been tried by the procedure (its moves name the cancel that
// queued them in parameters2).
bool moveTried(db::Connection& db, int64_t betId) {
    return db.queryInt(
                 "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'replaceOrders' AND parameters = ? "
                 "AND ifnull(parameters2, '') <> ''",
                 std::to_string(betId))
               .value_or(0) > 0;
}

// The state of the bet's order as a later try finds it before it sends anything.
struct HeldOrder {
    enum class Kind { Unknown, Ended, Open };
    Kind kind = Kind::Unknown;
    double matched = 0, remaining = 0;
    std::string failure;
};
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

// The move after the reduction of bet `b` failed or was not sent: the procedure's next try follows,
// unless another cancel of the bet is on its way (that one decides the bet). With `noPrice` the
// bet's own price is none the exchange takes, so that no move can be made: the whole order is
// cancelled at once.
void moveNotMade(JobContext& job, const BetRow& b, TradeNote& note, bool noPrice) {
    if (b.belowMin != 1 || !b.exchangeId) return;
    db::Connection& db = job.db();
    const std::string betId = std::to_string(b.key.betId);
    if (db.queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND parameters = ? "
                    "AND ifnull(completed, 0) = 0 AND ID <> ?",
                    betId, parseId(job.parameters2))
            .value_or(0) > 0)
        return;
    const int64_t tries = db.queryInt(
                                "SELECT ifnull(max(CAST(parameters2 AS INTEGER)), 1) FROM tbl_SysRetrieve2 "
                                "WHERE process = 'cancelOrders' AND parameters = ?",
                                betId)
                              .value_or(1);
    const int next = static_cast<int>(std::clamp<int64_t>(tries, 1, 99)) + 1;
    if (noPrice)
        queueNextTry(
            job, b, std::max(next, kReductionTries + 1), note,
            "its price (" + Money(b.price) + ") is none the exchange takes, it cannot be moved there");
    else
        queueNextTry(
            job, b, next, note,
            "the move to its price could not be made within " + std::to_string(kReductionTries) + " tries");
}

// Bet `betId`, below the minimum and just moved to its price, gets back the persistence it asked
// (its order went out to lapse, at the holding price) where its market allows it as it would allow
// a placement; elsewhere its order keeps LAPSE, which the bet then shows.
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

}  // namespace

static JobOutcome cancelBet(JobContext& job) {
    db::Connection& db = job.db();
    const int64_t betId = parseId(job.parameters);
    BetRow b = readBet(db, betId);
    if (!b.found) return JobOutcome::success("SKIP");
    const BetKey& k = b.key;
    const double m = job.settings.minCurrencyStake;
    const StepOptions opt = ReadStepOptions(db, k.strategyId, k.nBet, k.tradeId);
    TradeNote note(job.clock(), "cancelOrders");
    JobOutcome outcome = JobOutcome::success();

    if (!b.exchangeId) {
        note.line(k.nBet, "Deletion skipped due null bf_bet_id");
        db.execute("UPDATE tbl_Trades SET HedgeRequest = 0 WHERE ID = ?", k.tradeId);
        // A bet that never went out, and is not going out, is cancelled here; one
        // whose placement is still under way is left to that placement.
        if (!orderJobInFlight(db, betId, job.id)) {
            db.execute(
                "UPDATE tbl_Bets SET Deleted = 1, Status = 'C', SkipThrottle = 0, IsBelowMin = 0 WHERE ID = "
                "? "
                "AND BF_Bet_ID IS NULL AND ifnull(ReCheckRequired, 0) <> 2",
                betId);
            if (db.changes() > 0) deleteFollowUps(db, b, opt, note);
        }
        AppendTradeNote(db, k.tradeId, note.text());
        return JobOutcome::success("SKIP");
    }

    // A later try of a bet below the minimum sends nothing before it knows what the order holds.
    const int tryNo = belowMinTry(job, b);
    bool whole = tryNo > kReductionTries;
    HeldOrder held;
    if (tryNo > 1) {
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
                       betId);
            QueueBetLookUp(db, *b.exchangeId);
            AppendTradeNote(db, k.tradeId, note.text());
            return JobOutcome::success("SKIP");
        }
        if (held.matched > 0) {
            whole = true;  // part of it matched at the holding price: what rests goes
        } else if (same(held.remaining, b.required) && (!whole || !moveTried(db, betId))) {
            // A reduction made by an earlier try (its answer lost, or the move after it failed or
            // was not sent): the move follows, at the bet's price as read now. Once the reduction's
            // tries are spent, only when no move has been tried yet (the last try made it, its
            // answer lost); else the whole order goes.
            note.line(k.nBet,
                      "Stake below minimum: the order is reduced already, by an earlier try. Update to " +
                          Money(b.required) + " x " + Money(b.price));
            db::Transaction tx(db);
            db.execute(
                "UPDATE tbl_Bets SET Status = 'U', UpdateSize = ?, UpdatePrice = ?, SkipThrottle = 0 WHERE "
                "ID = "
                "? AND ifnull(Deleted, 0) = 0 AND BF_Bet_ID = ? AND ProfitLoss IS NULL",
                b.required, b.price, betId, *b.exchangeId);
            if (db.changes() > 0)
                db::QueueJob(db, OrderJob("replaceOrders", std::to_string(betId), std::to_string(job.id)));
            else
                otherWriterWon(db, betId, k.nBet, "cancelOrders", "the reduction's record", note);
            AppendTradeNote(db, k.tradeId, note.text());
            tx.commit();
            return JobOutcome::success();
        } else if (!same(held.remaining, b.required + m)) {
            whole = true;  // it holds neither its stake nor the stake and the minimum: all of it goes
        }
    }

    const std::string body = CancelOrdersBody(
        b.marketId, *b.exchangeId, b.belowMin == 1 && !whole ? std::optional<double>(m) : std::nullopt);
    OrderCall call = CallBetting(job, body);
    const CancelAnswer answer =
        call.ok ? ReadCancelAnswer(call.response, std::to_string(*b.exchangeId)) : CancelAnswer{};
    if (!call.ok) {
        note.line(k.nBet, "CLR runtime Error. Log: " + NoteAnswer(call.log));
        db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", betId);
        NoteChangeSent(db, *b.exchangeId, false);
        outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
    } else if (answer.kind == CancelAnswer::Kind::RpcError) {
        note.line(k.nBet, "errorCode: " + answer.code);
        outcome = JobOutcome::failure(answer.code);
    } else if (answer.kind == CancelAnswer::Kind::Unreadable) {
        NoteChangeSent(db, *b.exchangeId, false);
        outcome = unreadableAnswer(db, betId, k.nBet, call.response, note);
    } else {
        const std::string& status = answer.status;
        const std::string& code = answer.code;
        if (status != "SUCCESS" && code == "BET_TAKEN_OR_LAPSED") {
            note.line(k.nBet, "BET_TAKEN_OR_LAPSED");
            if (b.waiting) {
                note.line(k.nBet, "Deleted due triggering bet matched.");
                db.execute(
                    "UPDATE tbl_Bets SET IsBelowMin = 0, Deleted = 1, Status = 'C', SkipThrottle = 0 WHERE "
                    "ID = ?",
                    *b.waiting);
            }
            // The order matched, was cancelled or lapsed: the look-up queued at once records the bet
            // as the exchange says. Until it has (it clears the recheck flag), the engine asks no
            // cancel of this order again: the job's row names it.
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", betId);
            db.execute("UPDATE tbl_SysRetrieve2 SET parameters3 = ? WHERE ID = ?",
                       std::to_string(*b.exchangeId), job.id);
            QueueBetLookUp(db, *b.exchangeId);
            if (b.orderType == "MARKET_ON_CLOSE" || b.orderType == "LIMIT_ON_CLOSE") {
                // Only LIMIT orders can be cancelled once placed: for an SP bet the code is a
                // refusal, and the bet stays on the exchange whatever became of it.
                const std::string why =
                    "an SP bet cannot be cancelled once placed; it stays on the exchange.";
                note.line(k.nBet, "SP bet (" + b.orderType + "): " + why);
                core::WriteLog("WARNING: cancelOrders: bet " + std::to_string(betId) +
                               " bf_bet_id=" + std::to_string(*b.exchangeId) + " not cancelled: " + why);
                outcome = JobOutcome::failure("SP BET NOT CANCELLABLE");
            } else {
                outcome = JobOutcome::success("");
            }
        } else if (status != "SUCCESS") {
            note.line(k.nBet, NoteAnswer(call.response));
            // The bet may well still be live: the current orders decide.
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", betId);
            outcome = JobOutcome::failure(status.empty() ? "ERROR" : status);
        } else {
            const double s = b.required, p = b.price;
            const double c = answer.sizeCancelled;
            note.line(k.nBet, "BFid=" + std::to_string(*b.exchangeId) +
                                  " required size_to_delete=" + Money(s) + " size_deleted=" + Money(c));
            // A write of the bet's state holds while nothing contradicts the cancel: the bet still
            // holds the order cancelled, was not deleted and has no result. A match recorded meanwhile
            // (the current orders) does not contradict it: the cancel took what was left open.
            const char* unchanged = " AND ifnull(Deleted, 0) = ? AND BF_Bet_ID = ? AND ProfitLoss IS NULL";
            const std::string cancelState =
                std::string(
                    "UPDATE tbl_Bets SET IsBelowMin = 0, Deleted = 1, Status = 'C', SkipThrottle = 0 "
                    "WHERE ID = ?") +
                unchanged;
            const int64_t wasDeleted = b.deleted ? 1 : 0;
            bool recalculate = false;
            db::Transaction tx(db);
            auto written = [&] {
                if (db.changes() > 0) return true;
                otherWriterWon(db, betId, k.nBet, "cancelOrders", "the cancel", note);
                return false;
            };
            if (whole) {
                // The bet ends when nothing of its order had matched and the cancel took what rested;
                // otherwise what matched is recorded as the current orders report it.
                if (held.matched <= 0 && same(c, held.remaining)) {
                    const bool reduced = same(held.remaining, s);
                    note.line(k.nBet, std::string("Stake below minimum: ") +
                                          (reduced ? "the move to its price" : "the reduction") +
                                          " could not be made; the whole order was cancelled and the bet "
                                          "ended");
                    db.execute(cancelState, betId, wasDeleted, *b.exchangeId);
                    if (written()) {
                        deleteFollowUps(db, b, opt, note);
                        recalculate = true;
                    }
                } else {
                    note.line(k.nBet,
                              "Stake below minimum: the rest of the order was cancelled; what matched "
                              "is recorded as the exchange's current orders report it");
                    db.execute(
                        "UPDATE tbl_Bets SET ReCheckRequired = 1, SkipThrottle = 0 WHERE ID = ? AND "
                        "ifnull(Deleted, 0) = 0",
                        betId);
                    QueueBetLookUp(db, *b.exchangeId);
                }
            } else if (b.belowMin == 1 && same(s + m, c)) {
                note.line(k.nBet,
                          "original bet whole deletion (due concurrent placement of bets below minimum)");
                db.execute(cancelState, betId, wasDeleted, *b.exchangeId);
                if (written()) deleteFollowUps(db, b, opt, note);
            } else if (same(s, c) && b.waiting) {
                note.line(k.nBet, "Deletion succeded. Unlocking waiting bet:" + std::to_string(*b.waiting));
                db.execute(cancelState, betId, wasDeleted, *b.exchangeId);
                if (written()) {
                    db.execute(
                        "UPDATE tbl_Bets SET Status = 'N' WHERE ID = ? AND ifnull(Status, '') = '' AND "
                        "ifnull(Deleted, 0) = 0",
                        *b.waiting);
                    if (db.changes() > 0)
                        db::QueueJob(db, OrderJob("placeOrders", std::to_string(*b.waiting)));
                }
            } else if (same(s, c)) {
                note.line(k.nBet, "Deletion succeded");
                db.execute(cancelState, betId, wasDeleted, *b.exchangeId);
                if (written()) {
                    deleteFollowUps(db, b, opt, note);
                    recalculate = true;
                }
            } else if (b.belowMin == 1) {
                note.line(k.nBet, "Partial delete due bet below limit completed. Update to " + Money(s) +
                                      " x " + Money(p));
                db.execute(std::string("UPDATE tbl_Bets SET Status = 'U', UpdateSize = ?, UpdatePrice = ?, "
                                       "SkipThrottle = 0 WHERE ID = ?") +
                               unchanged,
                           s, p, betId, wasDeleted, *b.exchangeId);
                // The move names this job: it follows this cancel, which may still be open when it runs.
                if (written())
                    db::QueueJob(db,
                                 OrderJob("replaceOrders", std::to_string(betId), std::to_string(job.id)));
            } else if (b.waiting && c > 0) {
                note.line(k.nBet, "Partial delete. Old trunk bet (" + std::to_string(betId) +
                                      ") updated. Size=" + Money(s - c) + " Status=P ");
                // The matched part stays at the requested price until the current orders say otherwise.
                db.execute(std::string("UPDATE tbl_Bets SET Size = ?1, RequiredSize = ?1, Status = 'M', "
                                       "ReCheckRequired = 1 WHERE ID = ?2") +
                               " AND ifnull(Deleted, 0) = ?3 AND BF_Bet_ID = ?4 AND ProfitLoss IS NULL",
                           s - c, betId, wasDeleted, *b.exchangeId);
                if (written()) {
                    // The waiting bet was written for all the bet was to hold: it takes what the matched
                    // part leaves of that, and nothing when the matched part holds it all.
                    const double wanted =
                        db.queryDouble("SELECT ifnull(RequiredSize, 0) FROM tbl_Bets WHERE ID = ?",
                                       *b.waiting)
                            .value_or(0);
                    const double rest = round2(wanted - (s - c));
                    if (rest >= 0.01) {
                        db.execute(
                            "UPDATE tbl_Bets SET RequiredSize = ?, Status = 'N' WHERE ID = ? AND "
                            "ifnull(Status, '') = '' AND ifnull(Deleted, 0) = 0",
                            rest, *b.waiting);
                        note.line(k.nBet, "Partial delete. New trunk bet updated. Size=" + Money(rest) +
                                              " Unlocking waiting bet:" + std::to_string(*b.waiting));
                        if (db.changes() > 0)
                            db::QueueJob(db, OrderJob("placeOrders", std::to_string(*b.waiting)));
                    } else {
                        note.line(k.nBet,
                                  "Partial delete. The matched part holds all the bet was to hold: "
                                  "delete of waiting bet " +
                                      std::to_string(*b.waiting));
                        db.execute(
                            "UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ? AND ifnull(Status, "
                            "'') = '' AND ifnull(Deleted, 0) = 0",
                            *b.waiting);
                        CheckAndInputFollowUps(db, k, opt, note, "Clear input");
                        RecomputeTradeTotals(db, k.tradeId);
                        recalculate = true;
                    }
                }
            } else if (b.waiting) {
                note.line(k.nBet, "Bet remained full matched.");
                db.execute(std::string("UPDATE tbl_Bets SET Status = 'M', Size = RequiredSize, Price = "
                                       "coalesce(nullif(Price, 0), RequiredPrice), SkipThrottle = 0, "
                                       "ReCheckRequired = 1 WHERE ID = ?") +
                               unchanged,
                           betId, wasDeleted, *b.exchangeId);
                if (written()) {
                    note.line(k.nBet, "Delete of waiting bet.");
                    db.execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", *b.waiting);
                    CheckAndInputFollowUps(db, k, opt, note, "Clear input");
                    RecomputeTradeTotals(db, k.tradeId);
                    recalculate = true;
                }
            } else {
                note.line(k.nBet, "Partial delete, size updated=" + Money(s - c));
                db.execute(
                    std::string("UPDATE tbl_Bets SET Status = 'M', Size = ?1, RequiredSize = ?1, Price "
                                "= CASE WHEN ifnull(Size, 0) > 0 AND ifnull(Price, 0) > 0 THEN Price ELSE "
                                "RequiredPrice END, SkipThrottle = 0, ReCheckRequired = 1 WHERE ID = ?2") +
                        " AND ifnull(Deleted, 0) = ?3 AND BF_Bet_ID = ?4 AND ProfitLoss IS NULL",
                    s - c, betId, wasDeleted, *b.exchangeId);
                if (written()) {
                    CheckAndInputFollowUps(db, k, opt, note, "Clear input");
                    RecomputeTradeTotals(db, k.tradeId);
                    recalculate = true;
                }
            }
            AppendTradeNote(db, k.tradeId, note.text());
            tx.commit();
            if (recalculate) Recalculate(db, k.raceId, k.strategyId, true);
            return outcome;
        }
    }
    // A failed try of a bet below the minimum is followed by the next one (a bet taken or lapsed
    // meanwhile has nothing left to reduce).
    if (tryNo > 0 && outcome.close == JobOutcome::Close::Failure && answer.code != "BET_TAKEN_OR_LAPSED")
        queueNextTry(job, b, tryNo + 1, note);
    AppendTradeNote(db, k.tradeId, note.text());
    return outcome;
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
        if (!call.ok) {
            note.line(k.nBet, "CLR runtime Error. Log: \r" + NoteAnswer(call.log));
            db.execute("UPDATE tbl_Bets SET ReCheckRequired = 1 WHERE ID = ?", betId);
            NoteMoveAnswerLost(job, *b.exchangeId);
            outcome = JobOutcome::failure(fun_HttpGetErr(call.log));
        } else if (answer.kind == ReplaceAnswer::Kind::RpcError) {
            note.line(k.nBet, "errorCode: " + answer.code);
            outcome = JobOutcome::failure(answer.code);
        } else if (answer.kind == ReplaceAnswer::Kind::Unreadable) {
            NoteMoveAnswerLost(job, *b.exchangeId);
            outcome = unreadableAnswer(db, betId, k.nBet, call.response, note);
        } else {
            if (answer.kind == ReplaceAnswer::Kind::Refused &&
                answer.instructionCode == "BET_TAKEN_OR_LAPSED") {
                note.line(k.nBet, "BET_TAKEN_OR_LAPSED");
                db.execute("UPDATE tbl_Bets SET SkipThrottle = 0, ReCheckRequired = 1 WHERE ID = ?", betId);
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
        outcome = unreadableAnswer(db, betId, b.key.nBet, call.response, note);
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
