/*
 * Runs the follow-up phase of a market: it places the later bet steps of open trades, cancels live
 * bets whose delete condition holds, moves live bets whose update condition holds, and places the
 * bets asked for by manual hedge requests. PlaceFollowUpBets, DeleteBets and UpdateBets each
 * reload their candidates from tbl_Trades and tbl_Bets on every pass and test the strategy's
 * compiled conditions with fun_SqlCond. Each act writes its bet or queued job, trade note and
 * trade fields in one transaction. A section repeats passes until a pass acts on nothing, with
 * kMaxPasses as the upper bound. Placements and moves first take an open-trade transaction from
 * MarketRun inside the write transaction, and the section returns when it is refused. An exception
 * for one trade or bet is caught and recorded against its strategy, so the other candidates are
 * still handled.
 */
#include "core/engine/followups.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/entry_bets.h"
#include "core/engine/price_ladder.h"
#include "core/engine/sp_bets.h"
#include "core/engine/step_holdings.h"
#include "core/engine/throttle.h"
#include "core/strategy/compiler/rules.h"

namespace tarvolen::core::engine {

namespace {

// Each section repeats its passes until one acts no more; every act also marks
// its item, so this bound is only a last guard against a runaway loop.
constexpr int kMaxPasses = 500;

// True when s is empty or holds only spaces, tabs, CR or LF. A step whose place-price expression
// is blank is skipped.
bool blank(const std::string& s) {
    return trim(s, " \t\r\n").empty();
}

// Loads a strategy's active steps at most once per section call and keeps them in the caller's
// cache. The returned reference stays valid across later inserts because std::map nodes do not
// move.
const std::vector<BetStep>& stepsOf(MarketRun& m, std::map<int64_t, std::vector<BetStep>>& cache, int64_t s) {
    auto it = cache.find(s);
    if (it == cache.end()) it = cache.emplace(s, LoadActiveSteps(m, s)).first;
    return it->second;
}

// Linear search for the step numbered nBet, first match winning. Returns nullptr when the strategy
// has no such step, and the caller then leaves the bet alone.
const BetStep* stepOf(const std::vector<BetStep>& steps, int nBet) {
    for (const auto& s : steps)
        if (s.nBet == nBet) return &s;
    return nullptr;
}

// ifnull lets a NULL note start from empty text; concatenating onto NULL would give NULL and lose
// the lines.
void appendTradeNote(db::Connection& db, int64_t tradeId, const std::string& lines) {
    db.execute("UPDATE tbl_Trades SET note = ifnull(note, '') || ? WHERE ID = ?", lines, tradeId);
}

// Queues the cancel of `betId`, unless it is a placed SP bet, which the exchange would refuse
// (it stays on until the off whatever is sent), or its order is held for a read (a change of it was
// refused or lost its answer): the engine decides again once the bet is read. Returns whether a
// cancel was queued.
bool queueCancel(MarketRun& m, int64_t betId, const std::string& note) {
    if (IsPlacedSpBet(m.db(), betId) || HeldForRead(m, betId)) return false;
    // Setting SkipThrottle keeps the bet out of liveBets. No later pass or section acts on it
    // again, which is what lets the pass loops end.
    m.db().execute("UPDATE tbl_Bets SET SkipThrottle = 1 WHERE ID = ?", betId);
    // The same stamp is used for dateStart and datestamp, so the job is due at once.
    const std::string now = db::nowLocalText(m.run.clock);
    db::QueueJob(m.db(), {.process = "cancelOrders",
                          .parameters = std::to_string(betId),
                          .note = db::TextOrAbsent(note),
                          .priority = 1,
                          .maxAttempts = 3,
                          .dateStart = now,
                          .datestamp = now});
    return true;
}

// Throws when any of the price, stake or trade-liability callbacks is missing. The callers' catch
// blocks turn this into a strategy error for that trade or bet.
const MoneyRules& requireRules() {
    const auto& rules = CurrentMoneyRules();
    if (!rules.price || !rules.size || !rules.tradeLiability)
        throw std::runtime_error("price and stake rules are not installed");
    return rules;
}

// hedgeRequest is 1 for a manual request, which only PlaceManualHedges handles. It is 2 once a
// hedge step of the trade has started waiting for its other bets. It is 0 otherwise.
struct OpenTrade {
    int64_t id = 0, strategyId = 0, horseId = 0;
    int64_t hedgeRequest = 0;
};

// A hedge step's wait for the trade's pending bets: notes them, cancels the
// LIMIT ones (unless a cancel is fresh) and tells whether any is pending.
bool hedgeWaitsForPendingBets(MarketRun& m, const OpenTrade& t, const BetStep& step) {
    auto& db = m.db();
    struct Pending {
        int64_t id;
        bool limit;
    };
    std::vector<Pending> pending;
    {
        // Pending bets are the trade's other steps' bets in P, U or N that are not deleted. The
        // hedge step's own bets are left out.
        auto& st = db.cached(
            "SELECT ID, OrderType FROM tbl_Bets WHERE ID_Trade = ? AND ifnull(Deleted, 0) = 0 AND Status IN "
            "('P', "
            "'U', 'N') AND ifnull(nBet, 0) <> ? ORDER BY ID");
        st.bindAll(t.id, step.nBet);
        while (st.step())
            pending.push_back({st.getInt64(0), st.getText(1) == "LIMIT" || st.getText(1) == "limit"});
        st.reset();
    }
    const std::string head = NoteTime(m.run.clock) + " " + std::to_string(step.nBet);
    std::string lines = head + " Throttl PlaceBet(2) hedge request pending_bets_to_delete_count=" +
                        std::to_string(pending.size()) + "\r";
    bool any = false;
    db::Transaction tx(db);
    // HedgeRequest 2 makes later passes consider only hedge steps for this trade until a bet is
    // placed and resets it to 0.
    db.execute("UPDATE tbl_Trades SET HedgeRequest = 2 WHERE ID = ?", t.id);
    for (const auto& p : pending) {
        if (!p.limit) continue;
        any = true;
        // A bet with a recent cancel still counts as pending, but no second cancel is queued for
        // it.
        if (RecentCancel(m, p.id, 5, false)) continue;
        if (queueCancel(m, p.id, "delete bet due hedge in progress "))
            lines += head + " Throttl PlaceBet cancelling pending bet ID:" + std::to_string(p.id) + "\r";
    }
    appendTradeNote(db, t.id, lines);
    tx.commit();
    return any;
}

}  // namespace

// Places at most one bet per trade per pass. After each placement the pass restarts with a fresh
// list of open trades, because the new bet can change which conditions hold.
void PlaceFollowUpBets(MarketRun& m) {
    if (m.marketId.empty()) return;  // a market the exchange does not know takes no bet
    auto& db = m.db();
    // Runners are loaded once per call. A trade whose runner is not among them is skipped.
    const std::vector<Runner> runners = LoadRunners(m);
    std::map<int64_t, std::vector<BetStep>> steps;
    // placed stops a step from being placed twice in one call. hedgeHandled makes a hedge step's
    // wait for pending bets run once per call.
    std::set<std::pair<int64_t, int>> placed, hedgeHandled;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        std::vector<OpenTrade> trades;
        {
            auto& st = db.cached(
                "SELECT ID, ID_Strategy, ID_Horse, ifnull(HedgeRequest, 0) FROM tbl_Trades WHERE ID_Race = ? "
                "AND "
                "ifnull(Deleted, 0) = 0 AND Status = 'O' ORDER BY ID");
            st.bind(1, m.raceId);
            while (st.step())
                trades.push_back({st.getInt64(0), st.getInt64(1), st.getInt64(2), st.getInt64(3)});
            st.reset();
        }
        bool placedOne = false;
        for (const auto& t : trades) {
            std::string error;
            int current = 0;
            try {
                const Runner* runner = FindRunner(runners, t.horseId);
                // This continue leaves the try block for the next trade, so RecordStrategyError is
                // not called for that trade.
                if (t.hedgeRequest == 1 || !runner) continue;
                for (const auto& step : stepsOf(m, steps, t.strategyId)) {
                    if (blank(step.placePrice)) continue;
                    // With onlyFirstBetTrigsTrade set to y or Y, steps numbered 0 and 1 are never
                    // placed here.
                    if ((step.onlyFirstBetTrigsTrade == "y" || step.onlyFirstBetTrigsTrade == "Y") &&
                        step.nBet <= 1)
                        continue;
                    const bool hedge = step.bidType == "h";
                    if (t.hedgeRequest == 2 && !hedge) continue;
                    if (placed.count({t.id, step.nBet})) continue;
                    // Remembers the step being evaluated so that an exception message names it.
                    current = step.nBet;
                    if (!strategy::compiler::fun_SqlCond(db, t.strategyId, m.raceId, t.horseId, t.id,
                                                         step.nBet, "p"))
                        continue;
                    // The first time a hedge step is met in this call, it waits when LIMIT bets
                    // are pending and is placed otherwise. Any later time in the same call it is
                    // skipped, because its wait has already been noted.
                    if (hedge && !hedgeHandled.count({t.id, step.nBet})) {
                        hedgeHandled.insert({t.id, step.nBet});
                        if (hedgeWaitsForPendingBets(m, t, step)) continue;
                    } else if (hedge) {
                        continue;  // this evaluation already noted the hedge's wait
                    }
                    const auto& rules = requireRules();
                    const auto price = rules.price(db, t.strategyId, m.raceId, t.horseId, t.id, step.nBet,
                                                   step.priceBetRef, step.priceCriteria, step.priceAdjust);
                    const auto stake = rules.size(
                        db, StepStakeArgs(m, step, t.horseId,
                                          StakeStep(StakeSection::FollowUp, step.nBet, step.priceBetRef),
                                          price, t.id));
                    const ResolvedBet bet = ResolveBet(m, step, *runner, price, stake);
                    // A bet is written only with a positive price, a positive stake and a side of
                    // b or l. Any other result silently skips the step.
                    if (!(bet.price && *bet.price > 0 && bet.stake > 0 &&
                          (bet.side == "b" || bet.side == "l")))
                        continue;
                    const std::string note = PlacementNote(m, step, *runner, bet, false);
                    db::Transaction tx(db);
                    // Tested under the write lock, as every bet queued counts at once.
                    if (!m.takeOpenTradeTransaction()) return;
                    int64_t betId = 0;
                    const std::string lines = WriteStepBet(m, step, *runner, t.id, bet, &betId);
                    // min keeps the larger loss. For example, a stored -10 and a new -15 give -15,
                    // while a new -5 keeps -10. A NULL stored value counts as 0.
                    const double liability = rules.tradeLiability(db, t.id);
                    // The persistence column of the side bet gets the step's value and the other
                    // side's column is set to NULL. HedgeRequest 0 ends any hedge wait.
                    db.execute(
                        "UPDATE tbl_Trades SET HedgeRequest = 0, Liability = min(?, ifnull(Liability, 0)), "
                        "Persistence_Back = ?, Persistence_lay = ?, note = ifnull(note, '') || ? WHERE ID = "
                        "?",
                        liability,
                        bet.side == "b" ? std::optional<std::string>(bet.persistence) : std::nullopt,
                        bet.side == "l" ? std::optional<std::string>(bet.persistence) : std::nullopt,
                        note + lines, t.id);
                    tx.commit();
                    placed.insert({t.id, step.nBet});
                    placedOne = true;
                    break;
                }
            } catch (const std::exception& e) {
                error = NoteTime(m.run.clock) + " PLACE_ENTRY nbet=" + std::to_string(current) +
                        " id_race=" + std::to_string(m.raceId) + " " + e.what();
            }
            // Called for every trade reaching this point, with an empty error when nothing was
            // thrown.
            RecordStrategyError(m, t.strategyId, "PlaceError", error);
            if (placedOne) break;
        }
        // A pass that placed nothing ends the section.
        if (!placedOne) break;
    }
}

namespace {

// One row of liveBets. remaining is RequiredSize less Size, with NULLs counting as 0.
struct LiveBet {
    int64_t id = 0, strategyId = 0, horseId = 0, tradeId = 0;
    int nBet = 0;
    std::string bidType;
    double remaining = 0;
    std::optional<double> requiredPrice;
    std::optional<std::string> lastUpdate;
    std::string tradeStatus;
    int64_t hedgeRequest = 0;
    // ReCheckRequired is read as true when it is non-zero.
    bool reCheck = false;  // flagged for a look-up of its order
};

// The bets a delete or update condition may act on. A placed SP bet is none of them: the exchange
// refuses both its cancel and its replacement.
std::vector<LiveBet> liveBets(MarketRun& m) {
    // The SQL is built once, as a function-local static, and the cached statement is reused on
    // every pass. Only bets in P or U that are not deleted qualify. They must also not be marked
    // SkipThrottle or IsBelowMin, and must not be placed SP bets.
    std::vector<LiveBet> bets;
    static const std::string sql =
        std::string(
            "SELECT b.ID, b.ID_Strategy, b.ID_Horse, b.ID_Trade, ifnull(b.nBet, 0), b.BidType, "
            "ifnull(b.RequiredSize, 0) - ifnull(b.Size, 0), b.RequiredPrice, b.LastUpdate, t.Status, "
            "ifnull(t.HedgeRequest, 0), ifnull(b.ReCheckRequired, 0) FROM tbl_Bets b JOIN tbl_Trades t "
            "ON t.ID = b.ID_Trade WHERE "
            "b.ID_Race = ? AND b.Status IN ('P', 'U') AND ifnull(b.Deleted, 0) = 0 AND "
            "ifnull(b.SkipThrottle, 0) = 0 AND ifnull(b.IsBelowMin, 0) = 0 AND NOT ") +
        kPlacedSpBetSql + " ORDER BY b.ID";
    auto& st = m.db().cached(sql);
    st.bind(1, m.raceId);
    while (st.step()) {
        LiveBet b;
        b.id = st.getInt64(0);
        b.strategyId = st.isNull(1) ? 0 : st.getInt64(1);
        b.horseId = st.getInt64(2);
        b.tradeId = st.getInt64(3);
        b.nBet = st.getInt(4);
        b.bidType = st.getText(5);
        b.remaining = st.getDouble(6);
        b.requiredPrice = st.getOptDouble(7);
        b.lastUpdate = st.getOptText(8);
        b.tradeStatus = st.getText(9);
        b.hedgeRequest = st.getInt64(10);
        b.reCheck = st.getInt64(11) != 0;
        bets.push_back(std::move(b));
    }
    st.reset();
    return bets;
}

}  // namespace

// Active strategies are read once per call. A strategy switched off during the call is still
// treated as active until the next call.
void DeleteBets(MarketRun& m) {
    auto& db = m.db();
    std::set<int64_t> active;
    {
        auto& st = db.cached("SELECT ID FROM tbl_Strategies WHERE Active = 1");
        while (st.step()) active.insert(st.getInt64(0));
        st.reset();
    }
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool acted = false;
        for (const auto& b : liveBets(m)) {
            // Only bets of trades whose status is o, compared without regard to case, may be
            // deleted or moved.
            if (toLower(b.tradeStatus) != "o") continue;
            std::string error;
            try {
                // A bet with no strategy has strategyId 0 and is skipped unless a strategy with ID
                // 0 is active.
                if (!active.count(b.strategyId)) continue;
                if (!strategy::compiler::fun_SqlCond(db, b.strategyId, m.raceId, b.horseId, b.tradeId, b.nBet,
                                                     "d"))
                    continue;
                if (RecentCancel(m, b.id, 5, false)) continue;
                db::Transaction tx(db);
                // When the cancel is refused, the transaction is left without commit and nothing
                // counts as acted.
                if (!queueCancel(m, b.id, "delete by Throttle ")) continue;
                appendTradeNote(db, b.tradeId,
                                NoteTime(m.run.clock) + " " + std::to_string(b.nBet) +
                                    " Throttl DeleteBet betid=" + std::to_string(b.id) + "\r");
                tx.commit();
                // The cancelled bet now has SkipThrottle set, so the next pass does not see it. A
                // pass with no cancels ends the loop.
                acted = true;
            } catch (const std::exception& e) {
                error = NoteTime(m.run.clock) + " deletebet " + std::to_string(b.nBet) +
                        " id_race=" + std::to_string(m.raceId) + " " + e.what();
            }
            RecordStrategyError(m, b.strategyId, "DeleteError", error);
        }
        if (!acted) break;
    }
}

// Moves a live bet to a new price and stake once its step allows updates, its update condition
// holds and its update interval has passed. It cancels the bet instead when the stake now wants
// the other side.
void UpdateBets(MarketRun& m) {
    auto& db = m.db();
    std::map<int64_t, std::vector<BetStep>> steps;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool acted = false;
        for (const auto& b : liveBets(m)) {
            if (toLower(b.tradeStatus) != "o") continue;
            std::string error;
            try {
                const BetStep* step = stepOf(stepsOf(m, steps, b.strategyId), b.nBet);
                if (!step || toLower(step->updateOption) != "y") continue;
                if (!strategy::compiler::fun_SqlCond(db, b.strategyId, m.raceId, b.horseId, b.tradeId, b.nBet,
                                                     "u"))
                    continue;
                // The UpdateInterval expression defaults to 0, so with no interval a bet may move
                // on every pass.
                const auto interval = strategy::compiler::fun_SqlExpr(db, b.strategyId, m.raceId, b.horseId,
                                                                      b.tradeId, b.nBet, "UpdateInterval", 0);
                // A bet never updated counts from 2001-01-01, so its interval has always passed.
                const auto last = db::parseDateTime(b.lastUpdate.value_or("2001-01-01 00:00:00.000"));
                const auto now = db::nowLocal(m.run.clock);
                // Seconds are floored on both sides before subtracting. When the stamp does not
                // parse, the subtraction counts from the clock's epoch and the interval has
                // passed.
                const int64_t since =
                    std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count() -
                    (last ? std::chrono::floor<std::chrono::seconds>(*last).time_since_epoch().count() : 0);
                if (double(since) < interval.value_or(0)) continue;
                // A trade with a manual or pending hedge request keeps its bets where they are.
                if (b.hedgeRequest != 0) continue;
                // A move of an order held for its read (a change of it was refused or lost its answer)
                // would only be answered BET_TAKEN_OR_LAPSED, each answer a transaction spent: the bet
                // waits for the read, minutes while a lost move's rest is awaited.
                if (b.reCheck && HeldForRead(m, b.id)) continue;
                const auto& rules = requireRules();
                const auto raw = rules.price(db, b.strategyId, m.raceId, b.horseId, b.tradeId, b.nBet,
                                             step->priceBetRef, step->priceCriteria, step->priceAdjust);
                // No price, or none above 0: nothing to move the bet to.
                if (!raw || *raw <= 0) continue;
                // The callback's price is snapped onto the price ladder, moving 0 ticks. The stake
                // below is computed from the raw price.
                const double price = fn_TickAdd(raw, 0);
                double stake = round2(
                    rules
                        .size(db, StepStakeArgs(m, *step, b.horseId,
                                                StakeStep(StakeSection::Update, b.nBet, step->priceBetRef),
                                                raw, b.tradeId, b.id))
                        .value_or(0));
                const std::string head = NoteTime(m.run.clock) + " " + std::to_string(b.nBet);
                // For * and h steps the sign of the stake picks the side: negative is lay, zero or
                // positive is back. For example, a back bet whose stake comes out at -4 now wants
                // a lay, so it is cancelled.
                if (step->bidType == "*" || step->bidType == "h") {
                    const std::string side = stake < 0 ? "l" : "b";
                    if (stake != 0 && side != toLower(b.bidType)) {
                        // The position now wants the other side: enlarging this bet would add to the
                        // wrong side, so it is cancelled instead.
                        if (RecentCancel(m, b.id, 5, false)) continue;
                        db::Transaction tx(db);
                        if (!queueCancel(m, b.id, "delete by Throttle ")) continue;
                        appendTradeNote(db, b.tradeId,
                                        head + " Throttl UpdateBet side changed, cancelling betid=" +
                                            std::to_string(b.id) + "\r");
                        tx.commit();
                        acted = true;
                        continue;
                    }
                    // From here the stake is a size, whichever side gave it.
                    stake = std::abs(stake);
                }
                // A zero stake means nothing to move to.
                if (stake == 0) continue;
                // The stake is the step's, not the bet's: the bet is asked to hold what the step's
                // other bets leave of it, matched and resting alike (one asked to change, in this run
                // or before, at the size asked of it), so that a step never holds more than its stake
                // and a bet whose step is fully staked only ever moves its rest. A hedge's stake is
                // what the position still lacks after all that matched, the step's own matched bets
                // included: they are added back first.
                const StepHoldings held = StepHoldingsOf(db, b.id);
                // For example, with a stake of 10 and 4 held by the step's other bets, the bet is
                // asked for 6. For a hedge with a stake of 3, 5 matched and 4 held by others, the
                // target is 8 and the bet is asked for 4. A negative remainder is clamped to 0.
                const double target = step->bidType == "h" ? round2(stake + held.matched) : stake;
                stake = round2(std::max(0.0, target - held.others));
                // Nothing changes when size and price already match. The prices are compared
                // exactly, and a NULL RequiredPrice counts as 0.
                if (stake == held.own && price == b.requiredPrice.value_or(0)) continue;
                db::Transaction tx(db);
                // A move is a transaction of the hour as a placement is.
                if (!m.takeOpenTradeTransaction()) return;
                // SkipThrottle takes the bet out of later liveBets calls until it is cleared, so
                // one move is queued per bet.
                db.execute(
                    "UPDATE tbl_Bets SET UpdatePrice = ?, UpdateSize = ?, LastUpdate = ?, SkipThrottle = 1 "
                    "WHERE "
                    "ID = ?",
                    price, stake, db::nowLocalText(m.run.clock), b.id);
                const std::string stamp = db::nowLocalText(m.run.clock);
                db::QueueJob(db, {.process = "replaceOrders",
                                  .parameters = std::to_string(b.id),
                                  .priority = 1,
                                  .maxAttempts = 3,
                                  .dateStart = stamp,
                                  .datestamp = stamp});
                // The liability is recomputed after the bet's UpdateSize is written, so it sees
                // the requested size.
                const double liability = rules.tradeLiability(db, b.tradeId);
                db.execute(
                    "UPDATE tbl_Trades SET HedgeRequest = 0, Liability = min(?, ifnull(Liability, 0)), note "
                    "= "
                    "ifnull(note, '') || ? WHERE ID = ?",
                    liability,
                    head + " Throttl UpdateBet Update Request UpdateSize=" + Money2(stake) +
                        " UpdatePrice=" + Money2(price) + "\r",
                    b.tradeId);
                tx.commit();
                acted = true;
            } catch (const std::exception& e) {
                error = NoteTime(m.run.clock) + " updatebet " + std::to_string(b.nBet) +
                        " id_race=" + std::to_string(m.raceId) + " " + e.what();
            }
            RecordStrategyError(m, b.strategyId, "UpdateError", error);
        }
        if (!acted) break;
    }
}

// Snaps a requested hedge price onto the price ladder, moving 0 ticks.
double ManualHedgePrice(double requested) {
    return fn_TickAdd(requested, 0);
}

// Handles each manual hedge request, that is a trade with HedgeRequest 1 and a non-zero hedge
// price and size. First it cancels the pending bets the request must wait for. On a later call,
// once none are left, it writes one LIMIT bet as step 99 and clears the request and its hedge
// fields.
void PlaceManualHedges(MarketRun& m) {
    auto& db = m.db();
    struct HedgeTrade {
        int64_t id, strategyId, horseId, hedgeProcessed;
        double price, size;
        std::string persistence, note;
    };
    std::vector<HedgeTrade> trades;
    {
        auto& st = db.cached(
            "SELECT ID, ifnull(ID_Strategy, 0), ID_Horse, ifnull(HedgeProcessed, 0), Hedge_Price, "
            "Hedge_Size, "
            "Hedge_Persistence, ifnull(note, '') FROM tbl_Trades WHERE ID_Race = ? AND ifnull(Deleted, 0) = "
            "0 AND "
            "HedgeRequest = 1 AND ifnull(Hedge_Price, 0) <> 0 AND ifnull(Hedge_Size, 0) <> 0 ORDER BY ID");
        st.bind(1, m.raceId);
        while (st.step())
            trades.push_back({st.getInt64(0), st.getInt64(1), st.getInt64(2), st.getInt64(3), st.getDouble(4),
                              st.getDouble(5), st.getText(6), st.getText(7)});
        st.reset();
    }
    const std::vector<Runner> runners = LoadRunners(m);
    for (const auto& t : trades) {
        std::vector<int64_t> pending;
        {
            // rfind(prefix, 0) == 0 is a prefix test on the lower-cased note. The longer
            // all-strategies prefix must be tested first, because it also begins with
            // manual_runner_hedge.
            const std::string n = toLower(t.note);
            const char* sql;
            if (n.rfind("manual_runner_hedge_all_strategies", 0) == 0) {
                // Every LIMIT pending bet on the runner, across all trades whose HedgeProcessed is
                // 1. The always-true ?2 = ?2 and ?3 = ?3 terms make each variant take the same
                // three bindings.
                sql =
                    "SELECT b.ID FROM tbl_Bets b JOIN tbl_Trades t ON t.ID = b.ID_Trade WHERE b.ID_Horse = "
                    "?1 AND "
                    "ifnull(b.Deleted, 0) = 0 AND b.Status IN ('P', 'U', 'N') AND b.OrderType = 'LIMIT' AND "
                    "t.HedgeProcessed = 1 AND ?2 = ?2 AND ?3 = ?3 ORDER BY b.ID";
            } else if (n.rfind("manual_runner_hedge", 0) == 0) {
                // Same as above, limited to the trade's strategy unless that is 0.
                sql =
                    "SELECT b.ID FROM tbl_Bets b JOIN tbl_Trades t ON t.ID = b.ID_Trade WHERE b.ID_Horse = "
                    "?1 AND "
                    "ifnull(b.Deleted, 0) = 0 AND b.Status IN ('P', 'U', 'N') AND b.OrderType = 'LIMIT' AND "
                    "t.HedgeProcessed = 1 AND (?2 = 0 OR b.ID_Strategy = ?2) AND ?3 = ?3 ORDER BY b.ID";
            } else {
                // A plain trade hedge waits for the trade's own pending bets of any order type.
                sql =
                    "SELECT b.ID FROM tbl_Bets b WHERE b.ID_Trade = ?3 AND ifnull(b.Deleted, 0) = 0 AND "
                    "b.Status IN ('P', 'U', 'N') AND ?1 = ?1 AND ?2 = ?2 ORDER BY b.ID";
            }
            auto& st = db.cached(sql);
            st.bindAll(t.horseId, t.strategyId, t.id);
            while (st.step()) pending.push_back(st.getInt64(0));
            st.reset();
            // A placed SP bet cannot be cancelled: the hedge does not wait for it.
            std::erase_if(pending, [&](int64_t betId) { return IsPlacedSpBet(db, betId); });
            // For a plain trade hedge, the wait happens only when the trade's HedgeProcessed is 1.
            // Otherwise the bet is placed without waiting.
            if (!(n.rfind("manual_runner_hedge", 0) == 0) && t.hedgeProcessed != 1) pending.clear();
        }
        const std::string time = NoteTime(m.run.clock);
        if (!pending.empty()) {
            db::Transaction tx(db);
            std::string lines;
            for (int64_t betId : pending) {
                // A bet cancelled recently, tested with RecentCancel(20, true), is not sent a
                // second cancel but still keeps the hedge waiting.
                if (RecentCancel(m, betId, 20, true)) continue;
                if (queueCancel(m, betId, "deleted due * edge bet in progress x "))
                    lines += time +
                             " 99 Throttle ManualHedge cancelling pending bet: " + std::to_string(betId) +
                             "\r";
            }
            if (!lines.empty()) appendTradeNote(db, t.id, lines);
            tx.commit();
            // No hedge bet is written while any bet is pending, and the request stays at 1 for the
            // next call.
            continue;  // the hedge waits for the cancellations
        }
        const Runner* runner = FindRunner(runners, t.horseId);
        if (!runner || m.marketId.empty()) continue;
        const double price = ManualHedgePrice(t.price);
        // A positive hedge size backs and any other size lays. The stake is its absolute value
        // rounded to two decimals.
        const std::string side = t.size > 0 ? "B" : "L";
        const double size = round2(std::abs(t.size));
        db::Transaction tx(db);
        // The request waits while the hour's cap holds the bets of open trades.
        if (!m.takeOpenTradeTransaction()) return;
        // The request is taken in the same transaction as the bet: one request, one bet.
        db.execute("UPDATE tbl_Trades SET HedgeRequest = 0 WHERE ID = ? AND HedgeRequest = 1", t.id);
        // When the request was already taken, the conditional update changes no row. The loop then
        // moves on without committing, so no bet is written.
        if (db.changes() != 1) continue;
        const std::string line = time + " 99 Throttle ManualHedge id_trade=" + std::to_string(t.id) +
                                 " bidtype=" + side + " @hedge_price=" + Money2(price) +
                                 " @hedge_size=" + Money2(t.size) + "\r";
        const std::string now = db::nowLocalText(m.run.clock);
        // The hedge bet is written as step 99 in status N with CheckMode 1. Its required and
        // original size and price are equal, and it has the trade's strategy and persistence.
        db.execute(
            "INSERT INTO tbl_Bets (Data, LastUpdate, ID_Race, MarketID, ID_Horse, BFSelectionID, nBet, "
            "OrderType, "
            "ID_Trade, Status, RequiredSize, OriginalSize, RequiredPrice, OriginalPrice, BidType, noTrig, "
            "ID_Strategy, Persistence, CheckMode) VALUES (?1, ?1, ?2, ?3, ?4, ?5, 99, 'LIMIT', ?6, 'N', ?7, "
            "?7, ?8, "
            "?8, ?9, 0, ?10, ?11, 1)",
            now, m.raceId, m.marketId, t.horseId, runner->selectionId, t.id, size, price, side, t.strategyId,
            t.persistence);
        if (m.wavBetActive) {
            const std::string stamp = db::nowLocalText(m.run.clock);
            db::QueueJob(db,
                         {.process = "PlayWav", .parameters = "bet", .dateStart = stamp, .datestamp = stamp});
        }
        // Clearing Hedge_Price and Hedge_Size drops the trade from this function's query. The
        // persistence goes to the column of the side bet, and the other column is set to NULL.
        db.execute(
            "UPDATE tbl_Trades SET Persistence_Back = ?, Persistence_lay = ?, note = ifnull(note, '') || ?, "
            "Hedge_Price = NULL, Hedge_Size = NULL, Hedge_Persistence = NULL WHERE ID = ?",
            t.size > 0 ? std::optional<std::string>(t.persistence) : std::nullopt,
            t.size <= 0 ? std::optional<std::string>(t.persistence) : std::nullopt, line, t.id);
        tx.commit();
    }
}

}  // namespace tarvolen::core::engine
