#include "core/service/clock_procedure.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/db/timing.h"
#include "core/engine/booking.h"
#include "core/engine/returns.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/processor.h"
#include "core/service/clock_rules.h"
#include "core/service/messages.h"

namespace tarvolen::core::service {

namespace {

using db::Connection;
using db::Transaction;

std::mutex g_engineMutex;
EngineProcedures g_engine = DefaultEngineProcedures();
std::set<std::string> g_missingLogged;

// Logs once per run that an engine procedure is not there yet.
void logMissing(const char* name) {
    std::lock_guard lock(g_engineMutex);
    if (g_missingLogged.insert(name).second) {
        core::WriteLog(std::string("ERROR: ") + name + " is not available; the clock procedure skips it");
    }
}

int64_t cfgInt(Connection& db, std::string_view key, int64_t fallback = 0) {
    return db::fun_GetCfgInt(db, key).value_or(fallback);
}
std::string cfgStr(Connection& db, std::string_view key) {
    return db::fun_GetCfgStr(db, key).value_or("");
}
bool tableExists(Connection& db, std::string_view name) {
    return db.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                       name)
               .value_or(0) > 0;
}

std::string dquoted(const std::string& s) {
    return "\"" + s + "\"";
}

// Times the step from `start` under `label` (nothing unless timing_enabled is 1).
void timeStep(Connection& db, std::string_view label, Clock::TimePoint start, const Clock& clock) {
    db::sp_TimStop(db, label, start, &clock);
}

// The cadence keys that must be 1 or more, and the price classes' keys (-1 is their off switch).
constexpr std::string_view kJobCadences[] = {"cycles_getaccountfunds", "cycles_getparentevents",
                                             "cycles_getmarket", "cycles_checkbetmu"};
constexpr std::string_view kPriceCadences[] = {"cycles_full_focus_reqs",  "cycles_full_inplay_reqs",
                                               "cycles_full_next_reqs",   "cycles_full_full_reqs",
                                               "cycles_best5_focus_reqs", "cycles_best5_inplay_reqs",
                                               "cycles_best5_next_reqs",  "cycles_best5_full_reqs"};

// A cadence of 0 or less switches its job off; say so once per service start
// (tick 0) instead of failing every tick unseen. -1 is the price classes' own switch.
void reportOffCadences(Connection& db) {
    auto report = [&](std::string_view key) {
        InsertEngineMessage(db, "Setting " + std::string(key) + " is 0 or less: that job is switched off.");
    };
    for (auto key : kJobCadences)
        if (cfgInt(db, key, 1) <= 0) report(key);
    for (auto key : kPriceCadences) {
        int64_t v = cfgInt(db, key, -1);
        if (v == 0 || v < -1) report(key);
    }
}

struct Window {
    std::string from, to;
};
// Jobs stamped 0 to 60 whole seconds back (the old datediff(second, ...) between 0 and 60).
Window lastMinuteBySecond(const Clock& clock) {
    using namespace std::chrono;
    auto now = floor<seconds>(db::nowLocal(clock));
    return {db::formatDateTime(now - seconds(60)), db::formatDateTime(now + seconds(1))};
}
std::string localBefore(const Clock& clock, std::chrono::milliseconds back) {
    return db::formatDateTime(db::nowLocal(clock) - back);
}
std::string todayLocal(const Clock& clock) {
    return db::formatDateTime(db::nowLocal(clock)).substr(0, 10);
}

int64_t countRecent(Connection& db, const Clock& clock, std::string_view processA,
                    std::string_view processB = {}) {
    auto w = lastMinuteBySecond(clock);
    return db
        .queryInt(
            "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process IN (?, ?) AND completed = 0 "
            "AND Datestamp >= ? AND Datestamp < ?",
            processA, processB.empty() ? processA : processB, w.from, w.to)
        .value_or(0);
}

}  // namespace

// Step 1: the network and funds counters.
void CheckNetworkStatus(Connection& db) {
    // Betting slowed for want of funds: one engine run every 15 s.
    constexpr int64_t kSlowedTriggerMs = 15000;
    Transaction tx(db);
    if (cfgInt(db, "timeouts") > 10) {
        db::SetCfgNum(db, "minimize_service_status", 1);
        db::SetCfgNum(db, "sy_net", 1);
        InsertEngineMessage(db, kMsgNetworkError);
    } else {
        db::SetCfgNum(db, "minimize_service_status", 0);
        db::SetCfgNum(db, "sy_net", 0);
    }
    // The count moves only with placements' outcomes (and starts afresh at a program start): the
    // slowing lasts until a placement is not refused for want of funds (one the exchange takes, a
    // strategy's or a manual one), which the engine's runs every 15 s go on trying. The log says
    // when it begins and when it ends.
    const int64_t nofunds = cfgInt(db, "nofunds");
    const bool wasSlowed = cfgInt(db, "sy_mon") != 0;
    std::string logLine;
    if (nofunds > 5) {
        db::SetCfgNum(db, "clock_trig", static_cast<double>(kSlowedTriggerMs));
        db::SetCfgNum(db, "sy_mon", 1);
        InsertEngineMessage(db, kMsgNoFunds);
        if (!wasSlowed)
            logLine =
                "WARNING: " + std::to_string(nofunds) +
                " placements in a row refused INSUFFICIENT_FUNDS: betting slowed to one engine run every " +
                std::to_string(kSlowedTriggerMs / 1000) +
                " s until the exchange takes a placement (a strategy's, or a manual one from the bet panel) "
                "or the account's funds to bet grow";
    } else {
        db::SetCfgNum(db, "sy_mon", 0);
        // Field 22 of the active profile; a profile without a usable field leaves clock_trig as it is.
        std::string profile = cfgStr(db, cfgStr(db, "active_api_config"));
        std::vector<std::string> fields;
        std::stringstream ss(profile);
        for (std::string f; std::getline(ss, f, ',');) fields.push_back(f);
        if (fields.size() > 22) {
            int64_t v = 0;
            std::string f = fields[22];
            f.erase(0, f.find_first_not_of(' '));
            auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
            if (ec == std::errc() && v > 0) db::SetCfgNum(db, "clock_trig", static_cast<double>(v));
        }
        if (wasSlowed)
            logLine =
                "Betting no longer slowed for want of funds (a placement taken, or the account's funds to "
                "bet grown); the engine runs every " +
                std::to_string(cfgInt(db, "clock_trig")) + " ms again";
    }
    tx.commit();
    if (!logLine.empty()) core::WriteLog(logLine);
}

namespace {

void chartRequest(Connection& db, const Clock& clock) {
    if (!tableExists(db, "tbl_SysChart")) return;
    auto& st = db.cached(
        "SELECT marketId, selectionId, last_update, ifnull(to_print, 0), "
        "ifnull((SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'chart_refresh'), 0) FROM tbl_SysChart WHERE "
        "ID = 1");
    if (!st.step()) {
        st.reset();
        return;
    }
    auto market = st.getOptText(0);
    auto selection = st.getOptText(1);
    auto lastUpdate = st.getOptText(2);
    int64_t toPrint = st.getInt64(3);
    double refresh = st.getDouble(4);
    st.reset();
    if (!market || *market == "0" || toPrint != 0) return;
    bool old = true;
    if (lastUpdate) {
        if (auto t = db::parseDateTime(*lastUpdate)) {
            auto age = std::chrono::duration_cast<std::chrono::seconds>(db::nowLocal(clock) - *t).count();
            old = age > refresh;
        }
    }
    if (!old) return;
    // Until the first answer to a request is stored, every check finds it due: one download per
    // request at a time (an unfinished one of the last minute counts; an older one is lost).
    const std::string sel = selection.value_or("0");
    if (db.queryInt(
              "SELECT EXISTS (SELECT 1 FROM tbl_SysRetrieve2 WHERE process = 'getChart' AND completed = 0 "
              "AND parameters = ? AND parameters2 = ? AND Datestamp >= ?)",
              *market, sel, localBefore(clock, std::chrono::seconds(60)))
            .value_or(0) != 0)
        return;
    db::NewJob job{"getChart"};
    job.parameters = *market;
    job.parameters2 = sel;
    db::QueueJob(db, job);
}

void competitions(Connection& db, const Clock& clock) {
    // Read first: the write lock is taken only when a sport is due.
    auto& st = db.cached(
        "SELECT ID, Code FROM tbl_EventTypes WHERE HasCompetitions = 1 "
        "AND substr(ifnull(LastCompetitionUpdate, '2001-01-01'), 1, 10) < ? "
        "ORDER BY ifnull(LastCompetitionUpdate, '2001-01-01'), ID LIMIT 1");
    st.bind(1, todayLocal(clock));
    if (st.step()) {
        int64_t id = st.getInt64(0);
        std::string code = st.getText(1);
        st.reset();
        Transaction tx(db);
        db::NewJob job{"listCompetitions"};
        job.parameters = code;
        db::QueueJob(db, job);
        db.execute("UPDATE tbl_EventTypes SET LastCompetitionUpdate = ? WHERE ID = ?",
                   db::nowLocalText(clock), id);
        tx.commit();
    } else {
        st.reset();
    }
}

// The distinct countries of the markets the main window lists in any state
// (open, suspended, closed or abandoned), as its Country column shows them:
// "WW" for a market without a country code. Each in single quotes.
void countryDistinct(Connection& db) {
    auto st = db.prepare(
        "SELECT DISTINCT CASE WHEN CountryCode IS NULL THEN 'WW' ELSE CountryCode END AS c "
        "FROM tbl_Races WHERE IsParent = 1 AND GetMarket = 1 AND (ifnull(Abandoned, 0) = 1 OR "
        "upper(MarketStatus) IN ('OPEN', 'SUSPENDED', 'CLOSED')) ORDER BY c");
    std::string list;
    while (st.step()) {
        if (!list.empty()) list += ",";
        std::string q;
        for (char ch : st.getText(0)) q += ch == '\'' ? std::string("''") : std::string(1, ch);
        list += "'" + q + "'";
    }
    db::SetCfgStr(db, "country_distinct", list);
}

void marketTypes(Connection& db, const Clock& clock) {
    auto& st = db.cached(
        "SELECT ID, Code FROM tbl_EventTypes WHERE substr(ifnull(LastMarketUpdate, '2001-01-01'), 1, 10) < ? "
        "ORDER BY ifnull(LastMarketUpdate, '2001-01-01'), ID LIMIT 1");
    st.bind(1, todayLocal(clock));
    if (st.step()) {
        int64_t id = st.getInt64(0);
        std::string code = st.getText(1);
        st.reset();
        Transaction tx(db);
        db::NewJob job{"listMarketTypes"};
        job.parameters = dquoted(code);
        job.priority = 0;
        db::QueueJob(db, job);
        db.execute("UPDATE tbl_EventTypes SET LastMarketUpdate = ? WHERE ID = ?", db::nowLocalText(clock),
                   id);
        tx.commit();
    } else {
        st.reset();
    }
}

void competitionCleanUp(Connection& db, const Clock& clock) {
    using namespace std::chrono;
    std::string limit = db::formatDateTime(db::nowLocal(clock) - days(360));
    db.execute(
        "DELETE FROM tbl_Competitions WHERE ifnull(LastMarket, '2099-01-01') < ? AND ID_Betfair NOT IN "
        "(SELECT CompetitionID FROM tbl_Races WHERE MarketStatus = 'OPEN' AND CompetitionID IS NOT NULL)",
        limit);
}

// Whether daylight-saving time is in force at `when` in the zone named `name`
// (a Windows zone id as the settings store it, or a zone's own id; empty: the
// machine's zone). Empty when no zone of that name is known.
std::optional<bool> daylightSavingIn(const std::string& name, Clock::TimePoint when) {
    std::unique_ptr<icu::TimeZone> zone;
    if (name.empty()) {
        zone.reset(icu::TimeZone::createDefault());
    } else {
        const icu::UnicodeString id = icu::UnicodeString::fromUTF8(name);
        icu::UnicodeString own;
        UErrorCode status = U_ZERO_ERROR;
        icu::TimeZone::getIDForWindowsID(id, nullptr, own, status);
        zone.reset(icu::TimeZone::createTimeZone(U_SUCCESS(status) && !own.isEmpty() ? own : id));
    }
    icu::UnicodeString got, unknown;
    if (!zone || zone->getID(got) == icu::TimeZone::getUnknown().getID(unknown)) return std::nullopt;
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    zone->getOffset(static_cast<UDate>(ms), false, raw, dst, status);
    if (U_FAILURE(status)) return std::nullopt;
    return dst != 0;
}

void databaseSizes(Connection& db, const Clock& clock) {
    int64_t pages = db.queryInt("PRAGMA page_count").value_or(0);
    int64_t pageSize = db.queryInt("PRAGMA page_size").value_or(4096);
    std::error_code ec;
    auto wal = std::filesystem::file_size(db.fileName() + "-wal", ec);
    if (ec) wal = 0;
    const auto dst = daylightSavingIn(cfgStr(db, "time_zone"), clock.now());
    Transaction tx(db);
    db::SetCfgNum(db, "dbsize_tarvolen_data", static_cast<double>(pages * pageSize / (1024 * 1024)));
    db::SetCfgNum(db, "dbsize_tarvolen_log", static_cast<double>(wal / (1024 * 1024)));
    // No separate temporary database here: its sizes stay 0.
    db::SetCfgNum(db, "dbsize_tempdb_data", 0);
    db::SetCfgNum(db, "dbsize_tempdb_log", 0);
    // A zone name nobody knows leaves the flag as it stands.
    if (dst) db::SetCfgNum(db, "is_currently_dst", *dst ? 1 : 0);
    tx.commit();
}

constexpr const char* kExchangeCalls =
    "('getTimeFormSilk','getAccountFunds','getAccountDetails','listCurrencyRates','listEventTypes',"
    "'listMarketTypes','listEvents','listMarketCatalogue','listMarketCatalogueRunners','listMarketBook',"
    "'listMarketBookFull','KeepAlive','LogOut','placeOrders','cancelOrders','replaceOrders','"
    "listClearedOrders',"
    "'listCurrentOrders')";

std::string numberText(double v) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os.precision(15);
    os << v;
    return os.str();
}

void telemetry(Connection& db, const Clock& clock) {
    using namespace std::chrono;
    const std::string m1 = localBefore(clock, milliseconds(59999));
    const std::string m4 = localBefore(clock, milliseconds(239999));
    auto num = [&](const std::string& sql, auto... args) { return db.queryDouble(sql, args...); };
    const std::string notSkip = " AND ifnull(result_txt, '') <> 'SKIP'";
    auto meanOf = [&](const char* column, const char* process) {
        return num(std::string("SELECT avg(") + column +
                       ") FROM tbl_SysRetrieve2 WHERE process = ? AND completed = 1 "
                       "AND Datestamp >= ?" +
                       notSkip,
                   std::string(process), m1);
    };
    std::vector<std::pair<const char*, std::optional<double>>> metrics = {
        {"Balance", db::fun_GetCfgDbl(db, "bf_balance_available")},
        {"Liability",
         [&]() -> std::optional<double> {
             auto v = db::fun_GetCfgDbl(db, "bf_liability");
             return v ? std::optional<double>(-*v) : std::nullopt;
         }()},
        {"Processes",
         num(std::string("SELECT count(*) FROM tbl_SysRetrieve2 WHERE Datestamp >= ? AND process NOT IN ") +
                 kExchangeCalls + notSkip,
             m1)},
        {"Errors",
         num("SELECT count(*) FROM tbl_SysRetrieve2 WHERE Datestamp >= ? AND lower(ifnull(result_txt, '')) "
             "LIKE 'error%'",
             m4)},
        {"API Requests",
         num(std::string("SELECT count(*) FROM tbl_SysRetrieve2 WHERE Datestamp >= ? AND process IN ") +
                 kExchangeCalls + notSkip,
             m1)},
        {"getPrices net ms", meanOf("ms_net", "listMarketBook")},
        {"getPrices cpu ms", meanOf("ms", "listMarketBook")},
        {"Main Clock ms", meanOf("ms", "sp_main")},
        {"TrigBet ms", meanOf("ms", "trigbet")},
        {"TarvolenDB Data Size", db::fun_GetCfgDbl(db, "dbsize_tarvolen_data")},
        {"Transactions", db::fun_GetCfgDbl(db, "transactions").value_or(0)},
    };
    Transaction tx(db);
    for (const auto& [name, value] : metrics) {
        if (!value) continue;  // a metric without a value is not sent
        db::NewJob job{"TrackMetric"};
        job.parameters = name;
        job.parameters2 = numberText(*value);
        db::QueueJob(db, job);
    }
    tx.commit();
}

void dailyReset(Connection& db, const Clock& clock) {
    std::string today = todayLocal(clock);
    std::string last = cfgStr(db, "daily_task_1");
    auto parsed = db::parseDateTime(last);
    std::string lastDay = parsed ? db::formatDateTime(*parsed).substr(0, 10) : "2001-01-01";
    if (lastDay >= today) return;
    Transaction tx(db);
    db::SetCfgStr(db, "daily_task_1", today);
    db.exec("UPDATE tbl_Strategies SET Today_Trades = 0, Today_Trades_Win = 0, Today_Profit = 0");
    tx.commit();
}

std::vector<int64_t> ids(Connection& db, std::string_view sql) {
    std::vector<int64_t> out;
    auto st = db.prepare(sql);
    while (st.step()) out.push_back(st.getInt64(0));
    return out;
}

void booking(Connection& db, const EngineProcedures& e, const Clock& clock) {
    for (int64_t race :
         ids(db,
             "SELECT ID FROM tbl_Races WHERE MarketStatus = 'CLOSED' AND ifnull(Booked, 0) = 0 "
             "ORDER BY Data DESC LIMIT 5")) {
        // A market whose bets all carry their results is booked once its settled orders have been
        // asked: an order of ours that no bet holds is taken over before the books close.
        if (processor::orders::BookingCheckDue(db, race, clock)) {
            processor::orders::QueueBookingCheck(db, race, clock);
            continue;
        }
        if (e.sp_CalcReturns)
            e.sp_CalcReturns(db, race, 0);
        else
            logMissing("sp_CalcReturns");
        if (e.sp_BookRace)
            e.sp_BookRace(db, race, 0);
        else
            logMissing("sp_BookRace");
    }
}

void eventBooking(Connection& db, const EngineProcedures& e) {
    // The candidates by their own index; the live bets of each one's event by the event's markets
    // (never by reading every live bet of the day).
    auto st = db.prepare(
        "SELECT r.ID, r.BFMarketID_W_J FROM tbl_Races r WHERE r.MarketStatus = 'CLOSED' AND r.Booked = 1 "
        "AND ifnull(r.EventIsBooked, 0) = 0 AND r.IsParent = 1 AND NOT EXISTS (SELECT 1 FROM tbl_Races r2 "
        "CROSS JOIN tbl_Bets b ON b.ID_Race = r2.ID WHERE r2.EventId = r.EventId)");
    std::vector<std::pair<int64_t, std::string>> rows;
    while (st.step()) rows.emplace_back(st.getInt64(0), st.getText(1));
    for (const auto& [race, marketId] : rows) {
        if (!e.sp_BookEvent) {
            // Without the event booking the market would be picked again at every call.
            logMissing("sp_BookEvent");
            continue;
        }
        if (e.sp_CalcReturns)
            e.sp_CalcReturns(db, race, 0);
        else
            logMissing("sp_CalcReturns");
        e.sp_BookEvent(db, race);
        db::NewJob job{"listMarketBook"};
        job.parameters = dquoted(marketId);
        job.parameters2 = "";
        job.note = "Get winner name after BookRace";
        job.maxAttempts = 1;
        job.priority = 0;
        db::QueueJob(db, job);
    }
}

void runnerCatalogue(Connection& db, const Clock& clock) {
    using namespace std::chrono;
    const std::string nowUtc = db::nowUtcText(clock);
    const std::string nowLoc = db::nowLocalText(clock);
    const std::string halfHour = localBefore(clock, minutes(30));
    Transaction tx(db);
    auto& st = db.cached(
        "SELECT ID, BFMarketID_W_J FROM tbl_Races WHERE MarketStatus IN ('OPEN', 'ACTIVE') "
        "AND ifnull(Abandoned, 0) = 0 AND BFMarketID_W_J IS NOT NULL "
        "AND ifnull(LastGetMarket, '2000-01-01') < :halfhour "
        "ORDER BY CASE WHEN LastGetMarket IS NULL AND Data > :utc THEN 0 WHEN Data > :utc THEN 1 ELSE 2 END, "
        "ifnull(LastGetMarket, datetime(Data, '-400 days')), IsParent DESC LIMIT 1");
    st.bind(":halfhour", halfHour).bind(":utc", nowUtc);
    if (st.step()) {
        int64_t id = st.getInt64(0);
        std::string market = st.getText(1);
        st.reset();
        db::NewJob job{"listMarketCatalogueRunners"};
        job.parameters = market;
        job.dateStart = nowLoc;
        job.priority = 0;
        db::QueueJob(db, job);
        db.execute("UPDATE tbl_Races SET LastGetMarket = ? WHERE ID = ?", nowLoc, id);
    } else {
        st.reset();
    }
    tx.commit();
}

// The look-ups of bets that the clock lets wait or run at once, of each kind: an exchange that
// holds its answers (a stall) keeps them open, and without a bound the clock would add more at
// every tick for as long as it lasts. At the usual pace (an answer within a tick or two) these
// are never reached.
constexpr int kOpenBetAsksAtOnce = 4;         // the clock's own listCurrentOrders of bet ids
constexpr int64_t kClearedLookUpsAtOnce = 8;  // listClearedOrders (their chains included)

void settledBets(Connection& db, const Clock& clock) {
    using namespace std::chrono;
    const std::string nowLoc = db::nowLocalText(clock);
    const std::vector<int64_t> bets = processor::orders::ClearedChecksDue(db, clock, 2);
    const int64_t limit = cfgInt(db, "max_checkbet_min");
    for (int64_t bet : bets) {
        Transaction tx(db);
        const std::string from = localBefore(clock, seconds(60));
        int64_t recent = db.queryInt(
                               "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listClearedOrders' "
                               "AND Datestamp >= ?",
                               from)
                             .value_or(0);
        // Every open look-up counts, however long the exchange has held it.
        const int64_t open = db.queryInt(
                                   "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = "
                                   "'listClearedOrders' AND ifnull(completed, 0) = 0")
                                 .value_or(0);
        if (recent < limit && open < kClearedLookUpsAtOnce) {
            db.execute("UPDATE tbl_Bets SET LastGet = ? WHERE ID = ?", nowLoc, bet);
            db::NewJob job{"listClearedOrders"};
            job.parameters = std::to_string(bet);
            job.parameters2 = "";
            job.parameters3 = "SETTLED";
            job.dateStart = nowLoc;
            job.maxAttempts = 1;
            job.priority = 1;
            db::QueueJob(db, job);
        }
        tx.commit();
    }
}

void returnsToRecompute(Connection& db, const EngineProcedures& e) {
    const bool throttle = tableExists(db, "tbl_SysThrottle");
    for (int64_t race : ids(db, "SELECT ID FROM tbl_Races WHERE CalcReturn = 1")) {
        if (e.sp_CalcReturns)
            e.sp_CalcReturns(db, race, 0);
        else
            logMissing("sp_CalcReturns");
        if (e.sp_TradeProfit_Loop)
            e.sp_TradeProfit_Loop(db, race, 0);
        else
            logMissing("sp_TradeProfit_Loop");
        Transaction tx(db);
        if (throttle) db.execute("INSERT INTO tbl_SysThrottle (id_race) VALUES (?)", race);
        db.execute("UPDATE tbl_Races SET CalcReturn = 0 WHERE ID = ?", race);
        tx.commit();
    }
}

}  // namespace

void CheckOpenBets(Connection& db, const Clock& clock) {
    namespace orders = processor::orders;
    constexpr size_t kBetsPerAsk = 5;
    constexpr size_t kFlaggedPlaces = 3;  // of an ask, while other bets are due
    const auto now = clock.now();
    // The open bets of markets not closed, by their own index (the terms it holds, as written
    // there), in the order asked: past the day's settled and cancelled bets, with no sort.
    const std::string where =
        "FROM tbl_Bets b CROSS JOIN tbl_Races r ON r.ID = b.ID_Race "
        "WHERE ifnull(b.Deleted, 0) = 0 AND b.BF_Bet_ID > 0 AND ifnull(b.Status, '') <> 'S' "
        "AND (ifnull(b.Status, '') <> 'M' OR b.ReCheckRequired = 1) AND ifnull(r.MarketStatus, '') <> "
        "'CLOSED' ";
    const std::string order = "ORDER BY ifnull(b.LastGet, '2000-01-01'), b.BF_Bet_ID";
    // Bets already in an ask that waits or runs (the clock may run faster than the asks on a busy
    // machine, and a stalled exchange holds them) are not asked for again meanwhile, and no ask is
    // added while the most of the clock's own that may be open are. The look-ups of single orders
    // (each queued once, for an order whose change was lost or refused) do not count: held up by a
    // slow exchange, they would stop the asks of every other flagged bet.
    int asks = 0;
    const std::vector<int64_t> waiting = orders::BetLookUpsWaiting(db, &asks);
    if (asks >= kOpenBetAsksAtOnce) return;
    auto isWaiting = [&](int64_t exchangeId) {
        return std::binary_search(waiting.begin(), waiting.end(), exchangeId);
    };
    // First the bets flagged for a recheck (an answer about them was lost, an ask of them failed,
    // or the exchange did not say): the books may be wrong about them, while a new bet has just
    // been placed as written. A flagged bet goes ahead at once, then ever less often while it stays
    // flagged; in between it takes its ordinary turn below.
    std::vector<std::pair<int64_t, int64_t>> flagged;  // exchange id, bet; due now, oldest ask first
    {
        std::vector<std::pair<int64_t, int64_t>> all;
        auto& st = db.cached("SELECT b.BF_Bet_ID, b.ID " + where + "AND b.ReCheckRequired = 1 " + order);
        while (st.step()) all.emplace_back(st.getInt64(0), st.getInt64(1));
        st.reset();
        std::vector<int64_t> ids;
        for (const auto& f : all) ids.push_back(f.second);
        std::sort(ids.begin(), ids.end());
        orders::KeepLookUpFailures(db, orders::LookUpKind::Flagged,
                                   ids);  // a bet no longer flagged starts afresh
        for (const auto& [exchangeId, bet] : all) {
            if (isWaiting(exchangeId) || !orders::OpenBetLookUpDue(db, bet, now) ||
                orders::LookUpRetryAt(db, orders::LookUpKind::Flagged, bet, now) > now)
                continue;
            flagged.emplace_back(exchangeId, bet);
        }
    }
    std::vector<int64_t> flaggedDue;  // exchange ids, sorted
    for (const auto& f : flagged) flaggedDue.push_back(f.first);
    std::sort(flaggedDue.begin(), flaggedDue.end());
    // Then the others (flagged bets between their turns ahead among them), the longest unasked
    // first. A bet that neither the current nor the cleared orders reported waits its turn (ever
    // longer while it stays unknown) instead of taking a place in every call; one that waits for
    // the rest of a lost move has only its turns ahead (each costs a search of its reference).
    std::vector<int64_t> others;  // exchange ids
    {
        auto& st = db.cached("SELECT b.BF_Bet_ID, b.ID " + where + order);
        while (others.size() < kBetsPerAsk && st.step()) {
            const int64_t exchangeId = st.getInt64(0);
            if (isWaiting(exchangeId) || std::binary_search(flaggedDue.begin(), flaggedDue.end(), exchangeId))
                continue;
            if (!orders::OpenBetLookUpDue(db, st.getInt64(1), now) || orders::MoveRestAwaited(db, exchangeId))
                continue;
            others.push_back(exchangeId);
        }
        // Left before its last row, the statement would keep its read open: the job's insert below
        // would then have to turn that read into a write, which fails at once (no wait) whenever
        // another connection writes.
        st.reset();
    }
    // However many bets are flagged, the others keep a share of the places: a bet whose match the
    // books have not seen yet is as wrong on them as a flagged one, and a round of the open bets
    // must go on while answers keep being lost.
    const size_t flaggedPlaces = std::max(kFlaggedPlaces, kBetsPerAsk - others.size());
    std::string list;
    size_t picked = 0;
    auto pick = [&](int64_t exchangeId) {
        if (!list.empty()) list += ",";
        list += dquoted(std::to_string(exchangeId));
        ++picked;
    };
    for (const auto& [exchangeId, bet] : flagged) {
        if (picked >= flaggedPlaces) break;
        orders::NoteLookUpFailed(db, orders::LookUpKind::Flagged, bet, now);
        pick(exchangeId);
    }
    for (int64_t exchangeId : others) {
        if (picked >= kBetsPerAsk) break;
        pick(exchangeId);
    }
    if (list.empty()) return;
    db::NewJob job{"listCurrentOrders"};
    job.parameters = list;
    job.parameters2 = "";
    job.note = "";
    job.maxAttempts = 1;
    job.priority = 0;
    db::QueueJob(db, job);
}

EngineProcedures DefaultEngineProcedures() {
    EngineProcedures e;
    e.sp_CalcReturns = [](Connection& db, int64_t race, int64_t strategy) {
        engine::sp_CalcReturns(db, race, strategy);
    };
    e.sp_BookRace = [](Connection& db, int64_t race, int64_t reset) { engine::sp_BookRace(db, race, reset); };
    e.sp_BookEvent = [](Connection& db, int64_t race) { engine::sp_BookEvent(db, race); };
    e.sp_TradeProfit_Loop = [](Connection& db, int64_t race, int64_t strategy) {
        engine::sp_TradeProfit_Loop(db, race, strategy);
    };
    return e;
}

void SetEngineProcedures(EngineProcedures procedures) {
    std::lock_guard lock(g_engineMutex);
    g_engine = std::move(procedures);
}

EngineProcedures GetEngineProcedures() {
    std::lock_guard lock(g_engineMutex);
    return g_engine;
}

bool PricePolling(Connection& db, int64_t mainCt, bool exclusiveFocus, const Clock& clock) {
    if (countRecent(db, clock, "listMarketBookFull", "listMarketBook") >= 50) return false;
    struct PriceClass {
        const char* process;
        const char* cadenceKey;
        const char* batchKey;  // nullptr: one market
        const char* condition;
        const char* parameters2;
        const char* label;
        bool focusOnly;
        bool suspendedOnly = false;
    };
    static const PriceClass classes[] = {
        {"listMarketBookFull", "cycles_full_focus_reqs", nullptr, "ID = :focus", "focus", "focus", true},
        {"listMarketBookFull", "cycles_full_inplay_reqs", "full_inplay_mtks", "in_play = 1", "", "inplay",
         false},
        {"listMarketBookFull", "cycles_full_next_reqs", "full_next_mtks", "mins BETWEEN -:range AND :range",
         "", "next", false},
        {"listMarketBookFull", "cycles_full_full_reqs", "full_full_mtks", "mins BETWEEN -9999999 AND 9999999",
         "", "loop", false},
        {"listMarketBook", "cycles_best5_focus_reqs", nullptr, "ID = :focus", "focus", "focus", true},
        {"listMarketBook", "cycles_best5_inplay_reqs", "best5_inplay_mtks", "in_play = 1", "", "inplay",
         false},
        {"listMarketBook", "cycles_best5_next_reqs", "best5_next_mtks", "mins BETWEEN -:range AND :range", "",
         "next", false},
        {"listMarketBook", "cycles_best5_full_reqs", "best5_full_mtks", "mins BETWEEN -9999999 AND -60", "",
         "loop past", false},
        {"listMarketBook", "cycles_best5_full_reqs", "best5_next_mtks", "mins BETWEEN -9999999 AND 0", "",
         "loop past", false, true},
        {"listMarketBook", "cycles_best5_full_reqs", "best5_full_mtks", "mins BETWEEN -60 AND 9999999", "",
         "loop future", false},
    };
    const int64_t focus = cfgInt(db, "id_race_focus");
    const int64_t range = cfgInt(db, "next_loop_range");
    const std::string nowUtc = db::nowUtcText(clock);
    std::set<std::string> requested;
    for (const auto& c : classes) {
        const int64_t cadence = cfgInt(db, c.cadenceKey, -1);
        if (!Due(mainCt, cadence)) continue;  // -1 (and any value of 0 or less) is off
        if (exclusiveFocus && !c.focusOnly) continue;
        const int64_t batch = c.batchKey ? cfgInt(db, c.batchKey) : 1;
        if (batch <= 0) continue;
        std::string sql =
            "SELECT ID, BFMarketID_W_J FROM (SELECT ID, BFMarketID_W_J, MarketStatus, GetMarket, in_play, "
            "LastPriceDownload, (strftime('%s', substr(Data, 1, 16)) - strftime('%s', substr(:now, 1, 16))) "
            "/ 60 "
            "AS mins FROM tbl_Races) WHERE ";
        sql += c.suspendedOnly ? "MarketStatus = 'SUSPENDED'" : "MarketStatus IN ('OPEN', 'SUSPENDED')";
        sql += " AND GetMarket = 1 AND BFMarketID_W_J IS NOT NULL AND ";
        sql += c.condition;
        sql += " ORDER BY LastPriceDownload, ID";
        auto st = db.prepare(sql);
        st.bind(":now", nowUtc);
        if (sql.find(":focus") != std::string::npos) st.bind(":focus", focus);
        if (sql.find(":range") != std::string::npos) st.bind(":range", range);
        std::vector<std::string> picked;
        while (static_cast<int64_t>(picked.size()) < batch && st.step()) {
            std::string id = st.getText(1);
            if (requested.count(id)) continue;
            picked.push_back(id);
        }
        // A statement left mid-rows keeps its read snapshot open: the job insert below
        // would then have to upgrade a stale snapshot and fail at once as busy.
        st.reset();
        if (picked.empty()) continue;
        std::string list;
        for (const auto& id : picked) {
            if (!list.empty()) list += ",";
            list += dquoted(id);
            requested.insert(id);
        }
        db::NewJob job{c.process};
        job.parameters = list;
        job.parameters2 = c.parameters2;
        job.note = std::to_string(picked.size()) + " mkts (" + c.label + ")";
        job.maxAttempts = 1;
        job.priority = 0;
        db::QueueJob(db, job);
    }
    return true;
}

std::string sp_main(Connection& db, int64_t mainCt, const Clock& clock) {
    std::string note;
    sp_main(db, mainCt, clock, note);
    return note;
}

void sp_main(Connection& db, int64_t mainCt, const Clock& clock, std::string& note) {
    const EngineProcedures engine = GetEngineProcedures();
    const int64_t n = TicksPerMinute(cfgInt(db, "clock_main", 500));
    const bool suspended = cfgInt(db, "minimize_service_status") == 1;
    bool exclusiveFocus = false;
    if (cfgInt(db, "inplay_exclusive_focus") == 1) {
        int64_t focus = cfgInt(db, "id_race_focus");
        exclusiveFocus =
            focus != 0 && db.queryInt(
                                "SELECT count(*) FROM tbl_Races WHERE ID = ? AND MarketStatus = 'OPEN' "
                                "AND in_play_datestamp IS NOT NULL",
                                focus)
                                  .value_or(0) > 0;
    }
    auto start = [&] { return clock.now(); };
    auto queueSimple = [&](const char* process, std::optional<int64_t> priority) {
        db::NewJob job{process};
        job.parameters = "";
        if (priority) job.priority = *priority;
        db::QueueJob(db, job);
    };

    if (mainCt == 0) reportOffCadences(db);

    if (Due(mainCt, n / 4)) {
        auto t = start();
        CheckNetworkStatus(db);
        note += "/check network status/";
        timeStep(db, "Main02 - check network status", t, clock);
    }
    if (Due(mainCt, std::max<int64_t>(n, 60) / 60)) chartRequest(db, clock);
    if (mainCt == 60) note += "/recompile/";  // nothing to recompile here: statements are prepared per use
    if (Due(mainCt, cfgInt(db, "cycles_getaccountfunds"))) {
        queueSimple("getAccountFunds", 0);
        note += "/getAccountFunds/";
    }
    if (Due(mainCt, 900)) queueSimple("KeepAlive", std::nullopt);

    if (!exclusiveFocus) {
        if ((Due(mainCt, cfgInt(db, "cycles_getparentevents")) && !suspended) ||
            (Due(mainCt, n / 4) && suspended)) {
            auto t = start();
            queueSimple("getMeetings", 0);
            note += "/get meetings/";
            timeStep(db, "Main01 - getMeetings", t, clock);
        }
        if (Due(mainCt, n / 5)) {
            competitions(db, clock);
            note += "/list competitions/";
            countryDistinct(db);
        }
        marketTypes(db, clock);
        if (Due(mainCt, 960 * n)) competitionCleanUp(db, clock);
        if (Due(mainCt, n)) {
            auto t = start();
            databaseSizes(db, clock);
            note += "/retrieve db sizes/";
            timeStep(db, "Main03 - db size", t, clock);
        }
        if (Due(mainCt, 4 * n) && !cfgStr(db, "instrumentation_key").empty()) {
            auto t = start();
            telemetry(db, clock);
            note += "/telemetry/";
            timeStep(db, "Main04 - telemetry", t, clock);
        }
        {
            auto jobs = CleaningJobsDue(mainCt, n);
            if (!jobs.empty()) {
                Transaction tx(db);
                for (auto process : jobs) db::QueueJob(db, db::NewJob{std::string(process)});
                tx.commit();
            }
        }
        {
            auto t = start();
            if (Due(mainCt, n)) {
                dailyReset(db, clock);
                note += "/profit and loss/";
            }
            timeStep(db, "Main11 - daily_tasks", t, clock);
        }
        if (Due(mainCt, n / 12)) {
            booking(db, engine, clock);
            // The settled list may lag its settle: the markets booked lately are looked at again.
            processor::orders::QueueLaterBookingChecks(db, clock);
        }
        eventBooking(db, engine);
    }

    if (!suspended) {
        if (Due(mainCt, cfgInt(db, "cycles_getmarket")) && !exclusiveFocus) {
            auto t = start();
            runnerCatalogue(db, clock);
            timeStep(db, "Main06 - get markets", t, clock);
        }
        {
            auto t = start();
            if (PricePolling(db, mainCt, exclusiveFocus, clock)) note += "/prices/";
            timeStep(db, "Main07 - get prices", t, clock);
        }
        {
            auto t = start();
            settledBets(db, clock);
            note += "/check bets/";
            timeStep(db, "Main08 - CheckBet", t, clock);
        }
        if (Due(mainCt, cfgInt(db, "cycles_checkbetmu"))) {
            auto t = start();
            CheckOpenBets(db, clock);
            note += "/check MU bets/";
            timeStep(db, "Main09 - CheckBetMU", t, clock);
        }
        // Every half minute (by the clock, not by ticks, which a loaded machine runs few of)
        // every order of the account is compared with the bets, so that none lives on the
        // exchange unknown here for longer than a minute.
        processor::orders::QueueOrderSweep(db, clock, processor::orders::kSweepEvery);
        {
            auto t = start();
            returnsToRecompute(db, engine);
            timeStep(db, "Main14 - CalcReturns", t, clock);
        }
    }
}

void RegisterClockProcedure() {
    processor::RegisterJobHandler("sp_main", [](processor::JobContext& ctx) {
        int64_t tick = 0;
        const std::string& p = ctx.parameters;
        auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), tick);
        if (ec != std::errc()) tick = 0;
        std::string markers;
        try {
            sp_main(ctx.db(), tick, ctx.clock(), markers);
        } catch (...) {
            // A failing step keeps the markers of the steps before it: the frame
            // writes nothing for a failed run, so they go into the note here, and
            // the error is added after them.
            if (!markers.empty()) {
                try {
                    ctx.db().execute("UPDATE tbl_SysRetrieve2 SET note = ifnull(note, '') || ? WHERE ID = ?",
                                     markers, ctx.id);
                } catch (const std::exception&) {
                    // the run's own error is the one to record
                }
            }
            throw;
        }
        ctx.appendNote(markers);
        return processor::JobOutcome::success();
    });
}

}  // namespace tarvolen::core::service
