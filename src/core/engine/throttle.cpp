/*
 * Runs the betting engine over waiting markets and holds the helpers its sections share.
 * sp_Strategy_Throttle_Loop claims markets from tbl_SysThrottle and hands each to
 * sp_Strategy_Throttle. That function holds the per-database decision lock, reads the market row
 * and its settings, runs the automatic reset check, then the entry, follow-up, delete, update and
 * manual hedge sections, guarded by the hour's cap. The price, stake and return computations come
 * from one replaceable MoneyRules object. After each market, strategies whose rule went over its
 * budget are suspended, and the market's claimed rows are deleted.
 */
#include "core/engine/throttle.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/entry_bets.h"
#include "core/engine/followups.h"
#include "core/engine/pricing.h"
#include "core/engine/returns.h"
#include "core/engine/strategy_reset.h"
#include "core/strategy/compiler/rules.h"

namespace tarvolen::core::engine {

namespace {

// Copies StakeArgs field by field into the request StrategyStake takes; a field added to StakeArgs
// reaches the stake computation only once it is copied here too.
StakeRequest stakeRequest(const StakeArgs& a) {
    StakeRequest q;
    q.strategyId = a.strategyId;
    q.raceId = a.raceId;
    q.horseId = a.horseId;
    q.tradeId = a.tradeId;
    q.nbet = a.nbet;
    q.bidType = a.bidType;
    q.useLackingCapital = a.useLackingCapital;
    q.placePrice = a.placePrice;
    q.betSizeIsTargetAmount = a.betSizeIsTargetAmount;
    q.maxTotalLiability = a.maxTotalLiability;
    q.dailyNetPl = a.dailyNetPl;
    q.maxDailyLoss = a.maxDailyLoss;
    q.maxDailyWin = a.maxDailyWin;
    q.excludeBetId = a.excludeBetId;
    q.capitalProtection = a.capitalProtection;
    return q;
}

// Guards the installed rules while SetMoneyRules replaces them and while CurrentMoneyRules looks
// them up.
std::mutex rulesMutex;
// The system's own price, stake and return computations.
MoneyRules defaultRules() {
    MoneyRules r;
    r.price = [](db::Connection& db, int64_t s, int64_t race, int64_t h, int64_t t, int n, int betRef,
                 const std::string& criteria,
                 double adjust) { return fun_StrategyPrice(db, s, race, h, t, n, betRef, criteria, adjust); };
    // Keeps only the stake of SystemStake's outcome and drops the limit that held it back.
    r.size = [](db::Connection& db, const StakeArgs& a) { return SystemStake(db, a).stake; };
    r.tradeLiability = [](db::Connection& db, int64_t tradeId) { return fun_TradeLiability(db, tradeId); };
    r.calcReturns = [](db::Connection& db, int64_t raceId, int64_t strategyId) {
        sp_CalcReturns(db, raceId, strategyId);
    };
    return r;
}

// The function-local static is built from defaultRules on first use, so the engine has rules even
// if SetMoneyRules is never called.
MoneyRules& installedRules() {
    static MoneyRules rules = defaultRules();
    return rules;
}

// Last log time per (strategy, column), so a failing rule does not flood the log.
std::mutex logMutex;
std::map<std::pair<int64_t, std::string>, std::chrono::steady_clock::time_point>& lastLogged() {
    static std::map<std::pair<int64_t, std::string>, std::chrono::steady_clock::time_point> m;
    return m;
}

// A setting that is missing from the configuration gives `fallback`.
int64_t cfgInt(db::Connection& db, const char* key, int64_t fallback) {
    return db::fun_GetCfgInt(db, key).value_or(fallback);
}

}  // namespace

void SetMoneyRules(MoneyRules rules) {
    std::lock_guard lock(rulesMutex);
    installedRules() = std::move(rules);
}

void SetDefaultMoneyRules() {
    SetMoneyRules(defaultRules());
}

// The reference is always to the one static object, so a later SetMoneyRules changes what an
// earlier caller's reference sees.
const MoneyRules& CurrentMoneyRules() {
    std::lock_guard lock(rulesMutex);
    return installedRules();
}

StakeOutcome SystemStake(db::Connection& db, const StakeArgs& args) {
    return StrategyStake(db, stakeRequest(args));
}

// Floors the local time to its hour before formatting, e.g. 14:37:12.345 becomes 14:00:00.000 of
// the same day.
std::string HourStartText(const Clock& clock) {
    return db::formatDateTime(std::chrono::floor<std::chrono::hours>(db::nowLocal(clock)));
}

// Example: the cap held in the 10:00 hour at 100. If it is now not reached and the hour is 11:00,
// it has ended. In the 10:00 hour with the figure raised to 120, it has also ended. In the 10:00
// hour still at 100 with a fallen count, it has not.
bool HourCapEnded(const HourCapHeld& held, const HourCapState& now, std::string_view hour) {
    return !now.reached && (hour != held.hour || now.maxTransactionsHour > held.maxTransactionsHour);
}

int64_t HourTransactions(db::Connection& db, const Clock& clock) {
    // One statement, so the counter and its mark are read in one snapshot. The placements and
    // moves after the mark are found by their ids in their own index (`+process` names it, and
    // keeps the planner off the index by process, every placement the table keeps): the job rows
    // between them, each with the answer it keeps, are not read.
    auto& st = db.cached(
        "WITH mark(hour, job, counted) AS (SELECT (SELECT value FROM tbl_SysCfg WHERE Codice = "
        "'transactions_hour'), (SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'transactions_job'), (SELECT "
        "ValueNum FROM tbl_SysCfg WHERE Codice = 'transactions')) "
        "SELECT CASE WHEN hour = ?1 AND job IS NOT NULL THEN ifnull(counted, 0) + (SELECT count(*) FROM "
        "tbl_SysRetrieve2 WHERE ID > job AND +process IN ('placeOrders', 'replaceOrders') AND "
        "ifnull(result_txt, '') <> 'SKIP') ELSE (SELECT count(*) FROM tbl_SysRetrieve2 WHERE process IN "
        "('placeOrders', 'replaceOrders') AND Datestamp >= ?1 AND ifnull(result_txt, '') <> 'SKIP') END "
        "FROM mark");
    // ?1 serves twice: it is compared with the mark's hour and used as the lower bound of
    // Datestamp when the mark is of another hour.
    st.bind(1, HourStartText(clock));
    const int64_t n = st.step() ? st.getInt64(0) : 0;
    // Resets the cached statement so the next call can bind and step it again.
    st.reset();
    return n;
}

int64_t MarketRun::hourTransactions() const {
    return HourTransactions(run.db, run.clock);
}

// Stores the fresh count in hourCount, so the guards belowHourLimit and openTradesBelowHourLimit
// use it afterwards; e.g. 4000 of 4000 is reached.
HourCapState MarketRun::hourCap() {
    hourCount = hourTransactions();
    return {hourCount >= maxTransactionsHour, hourCount, maxTransactionsHour, excludeOpenTrades};
}

// Example: a count of 3999 with a cap of 4000 returns true and leaves hourCount at 4000; a count
// of 4000 returns false.
bool MarketRun::takeHourTransaction() {
    hourCount = hourTransactions();
    if (hourCount >= maxTransactionsHour) return false;
    ++hourCount;
    return true;
}

// The flags are true only for a stored 1; max_transactions_hour falls back to 4000 when unset.
void ReadMarketSettings(MarketRun& m) {
    auto& db = m.db();
    m.maxTotalLiability = db::fun_GetCfgDbl(db, "max_total_liability");
    m.dailyNetPl = db::fun_GetCfgDbl(db, "daily_net_pl");
    m.maxDailyLoss = db::fun_GetCfgDbl(db, "max_daily_loss");
    m.maxDailyWin = db::fun_GetCfgDbl(db, "max_daily_win");
    m.maxTransactionsHour = cfgInt(db, "max_transactions_hour", 4000);
    m.excludeOpenTrades = cfgInt(db, "exclude_open_trades", 0) == 1;
    m.wavBetActive = cfgInt(db, "wav_bet_active", 0) == 1;
}

// Takes 12 characters from offset 11, "HH:MM:SS.fff", and turns the dot into a colon, e.g.
// 14:05:09.123 gives 14:05:09:123. A shorter time part is kept as read.
std::string NoteTime(const Clock& clock) {
    const std::string now = db::nowLocalText(clock);  // YYYY-MM-DD HH:MM:SS.fff
    std::string t = now.substr(11, 12);
    if (t.size() == 12) t[8] = ':';
    return t;
}

// Rounds to cents before formatting with to_chars, which ignores the locale; e.g. 12.3456 gives
// "12.35", and -0.004 rounds to zero and prints "0.00".
std::string Money2(double value) {
    char buf[64];
    double v = std::round(value * 100.0) / 100.0;
    if (v == 0) v = 0;  // no "-0.00"
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

std::string Money2(const std::optional<double>& value) {
    return value ? Money2(*value) : std::string();
}

// The strategy is skipped while it has a pending overrun, because its suspension will write
// PlaceError itself.
void RecordStrategyError(MarketRun& m, int64_t strategyId, const char* column, const std::string& text) {
    if (text.empty()) return;  // a clean visit keeps the last error visible
    // A rule over its budget: the strategy's suspension says so, once.
    if (strategy::compiler::HasPendingOverrun(m.db(), strategyId)) return;
    const std::string col(column);
    // The column name is concatenated into the SQL, so only the three known columns are accepted;
    // any other returns without writing.
    if (col != "PlaceError" && col != "UpdateError" && col != "DeleteError") return;
    try {
        db::Transaction tx(m.db());
        m.db().execute("UPDATE tbl_Strategies SET " + col + " = ? WHERE ID = ?", text, strategyId);
        tx.commit();
    } catch (const std::exception& e) {
        core::WriteLog("ERROR: (engine) cannot record the error of strategy " + std::to_string(strategyId) +
                       ": " + e.what());
    }
    bool log = false;
    {
        std::lock_guard lock(logMutex);
        auto& last = lastLogged()[{strategyId, col}];
        const auto now = std::chrono::steady_clock::now();
        // A default time point (epoch zero) means this strategy and column were never logged, so
        // the first error always logs.
        if (last.time_since_epoch().count() == 0 || now - last >= std::chrono::minutes(1)) {
            last = now;
            log = true;
        }
    }
    if (log)
        core::WriteLog("ERROR: (engine) strategy " + std::to_string(strategyId) + " " + col + ": " + text);
}

// The window runs from `seconds` before now to now, in local time as the job table stores it; the
// bet is matched by its id as text in parameters.
bool RecentCancel(MarketRun& m, int64_t betId, int seconds, bool hedgeNote) {
    const auto now = db::nowLocal(m.run.clock);
    const std::string from = db::formatDateTime(now - std::chrono::seconds(seconds));
    const std::string to = db::formatDateTime(now);
    // The note is compared with '=' on its first 18 characters, so '*' is a literal character
    // here, not a wildcard.
    const char* sql =
        hedgeNote ? "SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND Datestamp >= ? AND "
                    "Datestamp <= ? AND parameters = ? AND ifnull(parameters2, '') = '' AND "
                    "substr(ifnull(note, ''), 1, 18) = 'deleted due * edge' LIMIT 1"
                  : "SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND Datestamp >= ? AND "
                    "Datestamp <= ? AND parameters = ? AND ifnull(parameters2, '') = '' LIMIT 1";
    return m.db().queryInt(sql, from, to, std::to_string(betId)).has_value();
}

// A hold counts only while its stored exchange bet id equals the bet's current one, so a hold left
// from an earlier order of the bet does not block it.
bool HeldForRead(db::Connection& db, int64_t betId) {
    auto& st = db.cached(
        "SELECT 1 FROM tbl_OrderHolds h JOIN tbl_Bets b ON b.ID = h.ID_Bet WHERE h.ID_Bet = ? AND "
        "h.BF_Bet_ID = b.BF_Bet_ID");
    st.bindAll(betId);
    const bool held = st.step();
    st.reset();
    return held;
}

bool HeldForRead(MarketRun& m, int64_t betId) {
    return HeldForRead(m.db(), betId);
}

// Priority 1 and parameters3 kAskedByUser mark the cancel as the user's.
void QueueUserCancel(db::Connection& db, int64_t betId) {
    db::QueueJob(db, {.process = "cancelOrders",
                      .parameters = std::to_string(betId),
                      .parameters3 = kAskedByUser,
                      .priority = 1});
}

namespace {

// Picks active strategies with a reset condition, no reset in progress, resets left under MaxReset
// and no check in the last 10 seconds (UTC, as LastResetCheck is written). For each, it evaluates
// the condition against the market's first active runner by ID and queues a soft reset on queue
// 15.
void resetCheck(MarketRun& m) {
    auto& db = m.db();
    const auto nowUtc = db::nowUtc(m.run.clock);
    const std::string limit = db::formatDateTime(nowUtc - std::chrono::seconds(10));
    std::vector<int64_t> strategies;
    {
        auto st = db.prepare(
            "SELECT ID FROM tbl_Strategies WHERE Active = 1 AND trim(ifnull(ResetCondition, '')) <> '' "
            "AND ifnull(LastResetCheck, '2001-01-01 00:00:00.000') < ? AND ifnull(ResetStatus, 0) = 0 "
            "AND ifnull(NumReset, 0) < ifnull(MaxReset, 0)");
        st.bind(1, limit);
        while (st.step()) strategies.push_back(st.getInt64(0));
    }
    for (int64_t s : strategies) {
        try {
            // Stamped before the checks and outside the transaction, so a strategy that is skipped
            // or fails waits another 10 seconds before it is tried again.
            db.execute("UPDATE tbl_Strategies SET LastResetCheck = ? WHERE ID = ?",
                       db::formatDateTime(nowUtc), s);
            const int64_t horse =
                db.queryInt(
                      "SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ? AND Status = "
                      "'ACTIVE' ORDER BY ID LIMIT 1",
                      m.raceId)
                    .value_or(0);
            // Any trade row of the strategy, deleted or not, keeps the reset from firing.
            if (db.queryInt("SELECT 1 FROM tbl_Trades WHERE ID_Strategy = ? LIMIT 1", s)) continue;
            if (!strategy::compiler::fun_SqlCond(db, s, m.raceId, horse, 0, 1, "r")) continue;
            db::Transaction tx(db);
            db.execute(
                "UPDATE tbl_Strategies SET ResetStatus = 1 WHERE ID = ? AND ifnull(ResetStatus, 0) = 0", s);
            // The update is conditional on ResetStatus 0, so only the change that moved it to 1
            // queues the job; a strategy already set is never queued twice.
            if (db.changes() == 1) {
                const std::string now = db::nowLocalText(m.run.clock);
                db::QueueJob(db, {.process = "reset_strategy_soft",
                                  .parameters = std::to_string(s),
                                  .parameters2 = "reset by sp_main",
                                  .parameters3 = "1",
                                  .queue = 15,
                                  .maxAttempts = 3,
                                  .dateStart = now,
                                  .datestamp = now});
            }
            tx.commit();
        } catch (const std::exception& e) {
            // The failure shows in the strategy's PlaceError with a RESET prefix and the market
            // id.
            RecordStrategyError(
                m, s, "PlaceError",
                NoteTime(m.run.clock) + " RESET id_race=" + std::to_string(m.raceId) + " " + e.what());
        }
    }
}

bool exists(db::Connection& db, const char* sql, int64_t raceId) {
    return db.queryInt(sql, raceId).has_value();
}

// A strategy whose rule ran over its budget is suspended (inactive, PlaceError naming
// the rule, how long it ran and the budget it went over, one message, one log line);
// the run goes on with the other strategies and markets.
void suspendOverruns(EngineRun& run) {
    auto& db = run.db;
    // Runs after every market in the loop, so a suspended strategy is already inactive when the
    // next market is evaluated.
    for (const auto& o : strategy::compiler::TakeRuleOverruns(db)) {
        const std::string why = o.rule + " ran " + std::to_string(o.ms) + " ms and " +
                                std::to_string(o.steps) + " steps, over " + o.budget + " of an evaluation";
        // A strategy with no row gives an empty name in the message and log.
        const std::string name =
            db.queryText("SELECT ifnull(Descr, '') FROM tbl_Strategies WHERE ID = ?", o.strategyId)
                .value_or("");
        try {
            db::Transaction tx(db);
            db.execute("UPDATE tbl_Strategies SET Active = 0, PlaceError = ? WHERE ID = ?",
                       NoteTime(run.clock) + " Suspended: " + why, o.strategyId);
            db.execute("INSERT INTO tbl_SysMessages (Text, Priority) VALUES (?, 1)",
                       "Strategy " + name + " suspended: " + why + ".");
            tx.commit();
        } catch (const std::exception& e) {
            core::WriteLog("ERROR: (engine) cannot suspend strategy " + std::to_string(o.strategyId) + ": " +
                           e.what());
        }
        // This log line is written even when the suspension could not be stored.
        core::WriteLog("ERROR: (engine) strategy " + std::to_string(o.strategyId) + " (" + name +
                       ") suspended: " + why);
    }
}

}  // namespace

// Gives one mutex per database file name. It is created on first request and never erased, so the
// pointer taken under mapMutex stays valid. mapMutex is released before the file's mutex is
// locked, so waiting on one database never blocks callers of another.
std::unique_lock<std::mutex> HoldMarketDecisions(const std::string& databaseFile) {
    static std::mutex mapMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> held;
    std::mutex* m = nullptr;
    {
        std::lock_guard lock(mapMutex);
        auto& slot = held[databaseFile];
        if (!slot) slot = std::make_unique<std::mutex>();
        m = slot.get();
    }
    return std::unique_lock<std::mutex>(*m);
}

void sp_Strategy_Throttle(EngineRun& run, int64_t raceId) {
    auto& db = run.db;
    // The decision lock is held for the whole evaluation, including the reset check and the
    // TriggerActive clear.
    const auto decisions = HoldMarketDecisions(db.fileName());
    MarketRun m{run, raceId};
    {
        auto st = db.prepare(
            "SELECT MarketStatus, Excluded, Abandoned, TriggerActive, BFMarketID_W_J, marketType, eventType, "
            "Competition, EventName FROM tbl_Races WHERE ID = ?");
        st.bind(1, raceId);
        // A market with no row is skipped without reading any settings.
        if (!st.step()) return;
        // A NULL Excluded or Abandoned counts as set, so the market is skipped.
        const bool excluded = st.isNull(1) || st.getInt64(1) != 0;
        const bool abandoned = st.isNull(2) || st.getInt64(2) != 0;
        m.triggerActive = !st.isNull(3) && st.getInt64(3) == 1;
        m.marketId = st.getText(4);
        m.marketType = st.getText(5);
        m.eventType = st.getText(6);
        m.competition = st.getText(7);
        m.eventName = st.getText(8);
        // The status is compared after toUpper, so "open" and "Open" both pass.
        const std::string status = toUpper(st.getText(0));
        if (status != "OPEN" || excluded || abandoned) return;
    }
    ReadMarketSettings(m);

    strategy::compiler::MarketEvaluation evaluation(db);
    resetCheck(m);
    // hourCapAtStart is set only by the first market that reaches this point; hourCapAtEnd is
    // overwritten by each market.
    const HourCapState cap = m.hourCap();
    if (!run.hourCapAtStart) run.hourCapAtStart = cap;
    run.hourCapAtEnd = cap;
    if (!cap.reached) PlaceEntryBets(m);
    // Uses hourCount as last read; the transactions taken by the sections update it, so a section
    // can close the guard for the ones after it.
    auto limitOrExcluded = [&] { return m.openTradesBelowHourLimit(); };
    if (exists(
            db,
            "SELECT 1 FROM tbl_Trades WHERE ID_Race = ? AND ifnull(Deleted, 0) = 0 AND Status = 'O' LIMIT 1",
            raceId) &&
        limitOrExcluded())
        PlaceFollowUpBets(m);
    // Deletions run whenever the market has bets, with no cap guard, because a cancel is not
    // counted as a transaction.
    if (exists(db, "SELECT 1 FROM tbl_Bets WHERE ID_Race = ? AND ifnull(Deleted, 0) = 0 LIMIT 1", raceId))
        DeleteBets(m);
    if (exists(db,
               "SELECT 1 FROM tbl_Bets WHERE ID_Race = ? AND Status IN ('P', 'U') AND ifnull(SkipThrottle, "
               "0) = 0 "
               "AND ifnull(IsBelowMin, 0) = 0 LIMIT 1",
               raceId) &&
        limitOrExcluded())
        UpdateBets(m);
    if (exists(
            db,
            "SELECT 1 FROM tbl_Trades WHERE ID_Race = ? AND ifnull(Deleted, 0) = 0 AND HedgeRequest = 1 AND "
            "ifnull(Hedge_Price, 0) <> 0 AND ifnull(Hedge_Size, 0) <> 0 LIMIT 1",
            raceId) &&
        limitOrExcluded())
        PlaceManualHedges(m);
    // Cleared only after every section ran and only if it was set when the row was read; an
    // exception earlier leaves it set.
    if (m.triggerActive) {
        db::Transaction tx(db);
        db.execute("UPDATE tbl_Races SET TriggerActive = 0 WHERE ID = ?", raceId);
        tx.commit();
    }
    // Read afresh so the outcome includes the bets this market itself queued.
    run.hourCapAtEnd = m.hourCap();
}

EngineRunOutcome sp_Strategy_Throttle_Loop(db::Connection& db, const Clock& clock) {
    // A negative setting gives 0, which claims no new markets; leftover claimed rows are still
    // served.
    const int64_t n = std::max<int64_t>(0, cfgInt(db, "max_checked_markets", 100));
    {
        // Claim the n markets waiting longest; rows without a market serve nothing.
        db::Transaction tx(db);
        db.execute("DELETE FROM tbl_SysThrottle WHERE ID_Race IS NULL");
        // Example: waiting rows for races 7, 5, 7, 9 with n 2 claim races 7 and 5, both rows of 7
        // included, and leave 9 for a later run.
        db.execute(
            "UPDATE tbl_SysThrottle SET Processed = 1 WHERE Processed = 0 AND ID_Race IN (SELECT ID_Race "
            "FROM "
            "tbl_SysThrottle WHERE Processed = 0 GROUP BY ID_Race ORDER BY min(rowid) LIMIT ?)",
            n);
        tx.commit();
    }
    std::vector<int64_t> markets;
    {
        // Rows a broken earlier run left claimed come first.
        auto st = db.prepare(
            "SELECT ID_Race FROM tbl_SysThrottle WHERE Processed = 1 GROUP BY ID_Race ORDER BY min(rowid)");
        while (st.step()) markets.push_back(st.getInt64(0));
    }
    EngineRun run(db, clock);
    for (int64_t raceId : markets) {
        try {
            sp_Strategy_Throttle(run, raceId);
        } catch (const std::exception& e) {
            // One market's failure neither stops the run nor keeps the market claimed.
            core::WriteLog("ERROR: (sp_Strategy_Throttle) id_race=" + std::to_string(raceId) + " " +
                           e.what());
        }
        suspendOverruns(run);
        try {
            db::Transaction tx(db);
            // Only claimed rows are deleted; a row queued for the same market during its
            // evaluation stays at Processed 0 for the next run.
            db.execute("DELETE FROM tbl_SysThrottle WHERE Processed = 1 AND ID_Race = ?", raceId);
            tx.commit();
        } catch (const std::exception& e) {
            core::WriteLog("ERROR: (sp_Strategy_Throttle_Loop) id_race=" + std::to_string(raceId) + " " +
                           e.what());
        }
    }
    return {run.hourCapAtStart, run.hourCapAtEnd};
}

// Sets the flag and queues the market in one transaction, so neither is written without the other.
void RaceTrigger(db::Connection& db, int64_t raceId) {
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Races SET TriggerActive = 1 WHERE ID = ?", raceId);
    db.execute("INSERT INTO tbl_SysThrottle (ID_Race) VALUES (?)", raceId);
    tx.commit();
}

}  // namespace tarvolen::core::engine
