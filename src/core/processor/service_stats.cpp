/*
 * Builds the rows of the service monitor from the job table, tbl_SysTiming, tbl_SysCfg,
 * tbl_SysTranCt and a fixed list of tables, and re-queues a job through RetryJob. "Now" comes from
 * the clock passed in, or from the program clock when that is null. Time windows are built as
 * JobTimestamp texts and compared as text with Datestamp, so they depend on both using the same
 * local-time format. The per-process queries run once for each process that jobProcesses finds, so
 * each one can use the index by process and time.
 */
#include "core/processor/service_stats.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/result_columns.h"

namespace tarvolen::core::processor {

namespace {

using namespace std::chrono_literals;

const Clock& pick(const Clock* clock) {
    return clock ? *clock : Clock::program();
}

// The local-time text of the start of the unit (second, minute or hour) holding `t`.
std::string unitStart(TimePoint t, std::size_t keep, const char* rest) {
    // Keeps the first `keep` characters of the timestamp and appends `rest`. With 13 it keeps the
    // date and hour and appends ":00:00.000"; with 16 it also keeps the minutes.
    return JobTimestamp(t).substr(0, keep) + rest;
}
std::string hourStart(TimePoint t) {
    return unitStart(t, 13, ":00:00.000");
}
std::string minuteStart(TimePoint t) {
    return unitStart(t, 16, ":00.000");
}

// Boundaries crossed, as the server's date difference counts them.
int64_t secondsCrossed(TimePoint from, TimePoint to) {
    // Both ends are floored to whole seconds before subtracting. So 10:00:00.900 to 10:00:01.100
    // counts 1, although only 200 ms passed.
    auto f = std::chrono::floor<std::chrono::seconds>(from).time_since_epoch().count();
    auto t = std::chrono::floor<std::chrono::seconds>(to).time_since_epoch().count();
    return t - f;
}

// "dd Mon yyyy hh:mi:ss" of a local-time text.
std::string style113(const std::string& text) {
    // Takes the day from characters 8–9, the month from 5–6, the year from 0–3 and the time from
    // 11–18. A text that is too short, or whose month is outside 1..12, comes back unchanged.
    if (text.size() < 19) return text;
    int month = std::atoi(text.substr(5, 2).c_str());
    if (month < 1 || month > 12) return text;
    return text.substr(8, 2) + " " + db::MonthAbbreviation(unsigned(month)) + " " + text.substr(0, 4) + " " +
           text.substr(11, 8);
}

// The job table holds a day of jobs and is read every second: its look-ups by time go through the
// index by process and time, one process after another, never through every row. The processes
// (the index's order, NULL first when there is one), each found by one look-up.
std::vector<std::optional<std::string>> jobProcesses(db::Connection& db) {
    std::vector<std::optional<std::string>> out;
    if (db.queryInt("SELECT 1 FROM tbl_SysRetrieve2 WHERE process IS NULL LIMIT 1"))
        out.push_back(std::nullopt);
    // A skip scan: each step asks for the smallest process greater than the last one found. That
    // costs one indexed look-up per distinct process instead of reading every row. It starts from
    // "".
    auto& next = db.cached("SELECT process FROM tbl_SysRetrieve2 WHERE process > ? ORDER BY process LIMIT 1");
    std::string at;
    while (true) {
        next.bind(1, at);
        const bool found = next.step();
        if (found) at = next.getText(0);
        // Reset before the next bind, because the statement is cached and reused.
        next.reset();
        if (!found) break;
        out.push_back(at);
    }
    return out;
}

// Used by the "Last hour" count: order placements and moves that were not skipped.
constexpr const char* kOrderJobs =
    "process IN ('placeOrders', 'replaceOrders') AND ifnull(result_txt, '') <> 'SKIP'";

}  // namespace

std::vector<TracerRow> fun_tbl_Service_Tracer(db::Connection& db, bool onlyerrors, bool onlybetting,
                                              const Clock* clock) {
    auto now = pick(clock).now();
    std::vector<TracerRow> out;
    auto st = db.prepare(
        "SELECT ID, Datestamp, DateStart, process, parameters, parameters2, parameters3, priority, note, "
        "result_txt, "
        "attempts, MaxAttempts, queue, completed, result, ms, ms_net FROM tbl_SysRetrieve2 "
        "WHERE ifnull(visible, 1) = 1 "
        "AND (? = 0 OR process IN ('placeOrders', 'replaceOrders', 'cancelOrders', 'updateOrders')) "
        "AND (? = 0 OR result = 0 OR result IS NULL) ORDER BY ID DESC LIMIT 300");
    static constexpr auto kCol = db::Columns(
        "ID", "Datestamp", "DateStart", "process", "parameters", "parameters2", "parameters3", "priority",
        "note", "result_txt", "attempts", "MaxAttempts", "queue", "completed", "result", "ms", "ms_net");
    // Checks that the prepared columns match these names, so the kCol look-ups below find the
    // right index.
    kCol.check(st);
    // A bound 0 turns off the matching filter: onlybetting keeps only the four order processes,
    // and onlyerrors keeps rows whose result is 0 or NULL.
    st.bindAll(onlybetting ? 1 : 0, onlyerrors ? 1 : 0);
    // Only a non-NULL 1 counts as set. A NULL priority is shown as "0", and a NULL completed as
    // "".
    auto flag = [&](int col) { return !st.isNull(col) && st.getInt64(col) == 1; };
    auto whole = [&](int col) { return st.isNull(col) ? int64_t{0} : st.getInt64(col); };
    while (st.step()) {
        TracerRow r;
        r.id = st.getInt64(kCol["ID"]);
        r.datestamp = st.getText(kCol["Datestamp"]);
        // Builds "HH:MM:SS:mmm" from a "date time.mmm" text of at least 23 characters. Shorter
        // texts leave time empty.
        if (r.datestamp.size() >= 23) r.time = r.datestamp.substr(11, 8) + ":" + r.datestamp.substr(20, 3);
        // sec is the whole seconds crossed from DateStart to now. It stays unset when DateStart
        // does not parse.
        if (auto ds = ParseJobTimestamp(st.getText(kCol["DateStart"]))) r.sec = secondsCrossed(*ds, now);
        std::string process = st.getText(kCol["process"]);
        if (process == "sp_main") process = "Clock";
        r.process = process.substr(0, 50);
        r.parameter = st.getText(kCol["parameters"]);
        r.parameter2 = st.getText(kCol["parameters2"]);
        r.parameter3 = st.getText(kCol["parameters3"]);
        r.priority = flag(kCol["priority"]) ? "1" : "0";
        r.note = st.getText(kCol["note"]);
        r.Result = st.getText(kCol["result_txt"]).substr(0, 25);
        r.Attempts = st.getText(kCol["attempts"]) + "/" + st.getText(kCol["MaxAttempts"]);
        r.queue = st.getOptInt64(kCol["queue"]);
        r.completed = flag(kCol["completed"]) ? "1" : "";
        r.res = st.isNull(kCol["result"]) ? "" : std::to_string(st.getInt64(kCol["result"]));
        r.ms_cpu = whole(kCol["ms"]);
        r.ms_net = whole(kCol["ms_net"]);
        // A NULL ms or ms_net counts as 0 in this total.
        r.ms_tot = r.ms_cpu + r.ms_net;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<DataRequestRow> fun_tbl_Service_DataRequests(db::Connection& db, const Clock* clock) {
    auto now = pick(clock).now();
    std::vector<DataRequestRow> out;
    // Created 0 to 59999 ms before now, whatever older rows the table holds; grouped by process
    // (as GROUP BY process, in its order).
    const std::string from = JobTimestamp(now - 60000ms), to = JobTimestamp(now);
    for (const auto& process : jobProcesses(db)) {
        auto& st =
            db.cached(std::string("SELECT count(*), sum(ifnull(ms, 0)), sum(ifnull(ms_net, 0)) FROM "
                                  "tbl_SysRetrieve2 WHERE ") +
                      (process ? "process = ?1" : "?1 IS NULL AND process IS NULL") +
                      " AND Datestamp > ?2 AND Datestamp <= ?3 AND ifnull(process, '') <> 'getMeetings' "
                      "AND ifnull(result_txt, '') <> 'SKIP'");
        st.bindAll(process, from, to);
        st.step();
        const int64_t n = st.getInt64(0);
        const int64_t cpu = st.isNull(1) ? 0 : st.getInt64(1), net = st.isNull(2) ? 0 : st.getInt64(2);
        st.reset();
        // Processes with no rows in the window are left out, which also keeps n from being 0 in
        // the divisions below.
        if (n == 0) continue;
        DataRequestRow r;
        std::string p = process.value_or("");
        static const std::pair<const char*, const char*> names[] = {{"sp_main", "(mainCycle)"},
                                                                    {"trigbet", "(trigBetCycle)"},
                                                                    {"record_cleaning_1", "(recordClean1)"},
                                                                    {"record_cleaning_2", "(recordClean2)"},
                                                                    {"record_cleaning_3", "(recordClean3)"},
                                                                    {"record_cleaning_4", "(recordClean4)"}};
        r.processName = p;
        // Renames the cycle and cleaning processes for display. Any other process keeps its own
        // name.
        for (auto [from, to] : names) {
            if (p == from) r.processName = to;
        }
        r.requestsLastMin = std::to_string(n);
        // Integer division: 7 jobs with 100 ms of CPU in total give 14.
        r.avgCpuMs = cpu / n;
        r.avgNetMs = net / n;
        r.avgMs = r.avgCpuMs + r.avgNetMs;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<TimingRow> fun_tbl_Service_Timing(db::Connection& db) {
    std::vector<TimingRow> out;
    auto st = db.prepare(
        "SELECT ifnull(ProcedureName, 'n.p.'), ifnull(Datestamp, ''), ifnull(Counter, 0), ifnull(TotMSec, "
        "0), "
        "ifnull(MMsec, 0), ifnull(LastMsec, 0) FROM tbl_SysTiming ORDER BY ID");
    while (st.step()) {
        out.push_back(
            {st.getText(0), st.getText(1), st.getInt64(2), st.getInt64(3), st.getInt64(4), st.getInt64(5)});
    }
    return out;
}

std::vector<TableCountRow> fun_tbl_Service_DBtotals(db::Connection& db) {
    static const char* tables[] = {"tbl_Horses",
                                   "tbl_Races",
                                   "tbl_Races_Strategies",
                                   "tbl_Races_Horses",
                                   "tbl_Races_Horses_Strategies",
                                   "tbl_Trades",
                                   "tbl_Bets",
                                   "tbl_Trades_old",
                                   "tbl_Bets_old",
                                   "tbl_BFPrices",
                                   "tbl_SysRetrieve2"};
    std::vector<TableCountRow> out;
    for (const char* t : tables) {
        // The names are this list's own, never outside text.
        out.push_back({t, db.queryInt(std::string("SELECT count(*) FROM ") + t).value_or(0)});
    }
    return out;
}

std::string ServiceRunningTime(int64_t s) {
    std::string out;
    // Parts are added by size. 125 s gives "2 m 5s", 3725 s gives "1h 2 m ", and 90000 s gives "1d
    // 1h 0 m ". Seconds appear only under 600 s.
    if (s >= 86400) out += std::to_string(s / 86400) + "d ";
    if (s >= 3600) out += std::to_string((s % 86400) / 3600) + "h ";
    out += std::to_string((s / 60) % 60) + " m ";
    if (s < 600) out += std::to_string(s % 60) + "s";
    return out;
}

ServiceRow fun_tbl_Service_Service(db::Connection& db, std::optional<int64_t> queueDepth,
                                   const Clock* clock) {
    auto now = pick(clock).now();
    ServiceRow r;
    auto stop = db.queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'service_stop_request'");
    // Running only when service_stop_request exists and equals 0. A missing row counts as Stopped.
    r.status = (stop && *stop == 0) ? "Running" : "Stopped";
    auto since = db.queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'service_lastrun_date'");
    if (since) {
        if (auto t = ParseJobTimestamp(*since))
            r.time = ServiceRunningTime(std::llabs(secondsCrossed(*t, now)));
    }
    r.processesQueue = queueDepth;
    // Fewer than 5 minute boundaries crossed since the job was created.
    const std::string errorsSince = minuteStart(now - 4min);
    for (const auto& process : jobProcesses(db))
        r.errors +=
            db.queryInt(std::string("SELECT count(*) FROM tbl_SysRetrieve2 WHERE ") +
                            (process ? "process = ?1" : "?1 IS NULL AND process IS NULL") +
                            " AND Datestamp >= ?2 AND visible = 1 AND ifnull(result_txt, 'OK') NOT IN "
                            "('OK', 'SKIP', 'REMAINING_CANCELLED', 'NEW_BET_SUBMITTED_SUCCESSFULLY', "
                            "'EVENT_SUSPENDED', 'TAKEN_OR_LAPSED')",
                        process, errorsSince)
                .value_or(0);
    return r;
}

std::vector<TransactionsRow> fun_tbl_Service_Transactions(db::Connection& db, const Clock* clock) {
    auto now = pick(clock).now();
    std::vector<TransactionsRow> out;
    auto st = db.prepare("SELECT Datestamp, ifnull(Ct, 0) FROM tbl_SysTranCt ORDER BY Datestamp");
    while (st.step()) {
        std::string hour;
        if (auto t = ParseJobTimestamp(st.getText(0)))
            hour = style113(hourStart(*ParseJobTimestamp(hourStart(*t)) - 1h));
        out.push_back({hour, st.getInt64(1)});
    }
    auto last = db.queryInt(
        std::string("SELECT count(*) FROM tbl_SysRetrieve2 WHERE Datestamp >= ? AND ") + kOrderJobs,
        hourStart(now));
    out.push_back({"Last hour", last.value_or(0)});
    return out;
}

std::optional<int64_t> RetryJob(db::Connection& db, int64_t jobId) {
    db::Transaction tx(db);
    // Copies the row with attempts 0, priority 1, completed 0, result 0 and an empty note and
    // result_txt. Queue is not copied. Order jobs keep their original Datestamp, and every other
    // job is stamped with the current local time.
    db.execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, attempts, MaxAttempts, "
        "note, "
        "priority, completed, result, result_txt, Datestamp) "
        "SELECT process, parameters, parameters2, parameters3, 0, MaxAttempts, '', 1, 0, 0, '', "
        "CASE WHEN process IN ('placeOrders', 'replaceOrders') THEN Datestamp "
        "ELSE strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime') END FROM tbl_SysRetrieve2 WHERE ID = ?",
        jobId);
    // An unknown ID inserts nothing and returns before commit, so the transaction is not
    // committed.
    if (db.changes() == 0) return std::nullopt;
    const int64_t id = db.lastInsertRowId();
    tx.commit();
    return id;
}

}  // namespace tarvolen::core::processor
