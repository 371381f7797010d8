#pragma once
// The service statistics behind the System Monitor's grids (the hourly count of
// order transactions is written by the record_cleaning_3 job), and the monitor's
// Retry. All read functions are read-only and never fail on empty tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::processor {

struct TracerRow {
    int64_t id = 0;
    std::string datestamp;
    std::string time;  // "hh:mi:ss:mmm"
    int64_t sec = 0;   // seconds from DateStart to now
    std::string user;  // always empty
    std::string process;
    std::string parameter, parameter2, parameter3;
    std::string priority;  // "1" or "0"
    std::string note;
    std::string Result;    // first 25 characters of result_txt
    std::string Attempts;  // "attempts/MaxAttempts"
    std::optional<int64_t> queue;
    std::string completed;  // "1" or ""
    std::string res;        // result as text, "" when null
    int64_t ms_cpu = 0, ms_net = 0, ms_tot = 0;
};
// The Tracer's result columns, each name beside the field that holds it: the grid's columns
// are found by these names, so a column and its value cannot part.
struct TracerColumn {
    std::string_view name;
    std::variant<int64_t TracerRow::*, std::string TracerRow::*, std::optional<int64_t> TracerRow::*> field;
};
inline constexpr TracerColumn kTracerColumns[] = {
    {"id", &TracerRow::id},
    {"datestamp", &TracerRow::datestamp},
    {"time", &TracerRow::time},
    {"sec", &TracerRow::sec},
    {"user", &TracerRow::user},
    {"process", &TracerRow::process},
    {"parameter", &TracerRow::parameter},
    {"parameter2", &TracerRow::parameter2},
    {"parameter3", &TracerRow::parameter3},
    {"priority", &TracerRow::priority},
    {"note", &TracerRow::note},
    {"Result", &TracerRow::Result},
    {"Attempts", &TracerRow::Attempts},
    {"queue", &TracerRow::queue},
    {"completed", &TracerRow::completed},
    {"res", &TracerRow::res},
    {"ms_cpu", &TracerRow::ms_cpu},
    {"ms_net", &TracerRow::ms_net},
    {"ms_tot", &TracerRow::ms_tot},
};
// The 300 newest visible jobs; only failed or unfinished ones with `onlyerrors`,
// only order jobs with `onlybetting`.
std::vector<TracerRow> fun_tbl_Service_Tracer(db::Connection& db, bool onlyerrors, bool onlybetting,
                                              const Clock* clock = nullptr);

struct DataRequestRow {
    std::string processName;  // internal processes in brackets
    std::string requestsLastMin;
    int64_t avgCpuMs = 0, avgNetMs = 0, avgMs = 0;
};
// The jobs created in the last minute, by process.
std::vector<DataRequestRow> fun_tbl_Service_DataRequests(db::Connection& db, const Clock* clock = nullptr);

struct TimingRow {
    std::string procedureName;
    std::string lastrun;
    int64_t counter = 0, totMs = 0, avgMs = 0, lastMs = 0;
};
std::vector<TimingRow> fun_tbl_Service_Timing(db::Connection& db);

struct TableCountRow {
    std::string table;
    int64_t records = 0;
};
std::vector<TableCountRow> fun_tbl_Service_DBtotals(db::Connection& db);

struct ServiceRow {
    std::string id = "1";
    std::string status;  // "Running" or "Stopped"
    std::string time;    // running time since service_lastrun_date
    std::optional<int64_t> processesQueue;
    int64_t errors = 0;
};
// `queueDepth`: the jobs waiting in the broker (nullopt when there is none).
ServiceRow fun_tbl_Service_Service(db::Connection& db, std::optional<int64_t> queueDepth,
                                   const Clock* clock = nullptr);
// The running-time text of a number of seconds ("1 m 15s", "1h 2 m ", "1d 1h 1 m ").
std::string ServiceRunningTime(int64_t seconds);

struct TransactionsRow {
    std::string hour;  // "10 Dec 2026 10:00:00", or "Last hour"
    int64_t transactions = 0;
};
std::vector<TransactionsRow> fun_tbl_Service_Transactions(db::Connection& db, const Clock* clock = nullptr);

// The monitor's Retry: a new job with the process, the three parameters and MaxAttempts of
// job `jobId`, attempts 0, priority 1, an empty note and result text, completed 0 and
// result 0; it is routed as any new job. A copy of an order placement (placeOrders,
// replaceOrders) keeps the original's Datestamp, so it is still judged by when its prices
// were decided. Returns the new job's id, or nullopt when no job has that id.
std::optional<int64_t> RetryJob(db::Connection& db, int64_t jobId);

}  // namespace tarvolen::core::processor
