/*
 * Implements the job routing that runs inside each insert into tbl_SysRetrieve2. The temporary
 * trigger calls usp_QueueJob, which checks the queue, picks one with RouteQueue, reads the
 * DateStart and registers a hand-over on the connection's afterCommit. Once the transaction
 * commits, handOver finds the sink for the database file under a shared lock and delivers the id.
 * SetJobSink changes the sink map under an exclusive lock, so removing a sink waits for any
 * hand-over still using it.
 */
#include "core/processor/routing.h"

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/sql_functions.h"

namespace tarvolen::core::processor {

namespace {

// Each hand-over takes this lock shared and SetJobSink takes it exclusive, so a sink pointer
// cannot be removed while deliver is running on it.
std::shared_mutex gSinksMutex;
// Created on first use. std::less<> lets find take other string types without building a
// std::string.
std::map<std::string, JobSink*, std::less<>>& sinks() {
    static std::map<std::string, JobSink*, std::less<>> map;
    return map;
}

// Runs after the commit: it must not throw (the commit stands whatever
// happens here), and a job it fails to hand over is found by the broker's
// look for jobs no one handed over.
void handOver(const std::string& file, int64_t id, int queue, std::optional<TimePoint> notBefore) noexcept {
    // The function is noexcept, so anything thrown here must be caught: an escaping exception
    // would end the program.
    try {
        std::shared_lock lock(gSinksMutex);
        auto it = sinks().find(file);
        if (it != sinks().end()) it->second->deliver(id, queue, notBefore);
    } catch (const std::exception& e) {
        WriteLog("ERROR: job " + std::to_string(id) + " could not be handed to its queue: " + e.what());
    } catch (...) {
        WriteLog("ERROR: job " + std::to_string(id) + " could not be handed to its queue");
    }
}

// Keeps SQL NULL apart from 0, because RouteQueue treats a missing priority differently from
// priority 0.
std::optional<int64_t> optInt(sqlite3_value* v) {
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_int64(v);
}

// usp_QueueJob(ID, priority, queue, parameters2, notBefore) -> the chosen queue.
void uspQueueJob(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int64_t id = sqlite3_value_int64(argv[0]);
    auto priority = optInt(argv[1]);
    auto queue = optInt(argv[2]);
    // A NULL queue and queue 0 both pass this check and are routed by priority.
    if (queue && (*queue < 0 || *queue >= kQueueCount)) {
        // Such a job would never run: refuse the insert instead of keeping a dead row.
        std::string msg =
            "tbl_SysRetrieve2.queue must lie between 0 and 31 (0 = routed by priority), found " +
            std::to_string(*queue);
        sqlite3_result_error(ctx, msg.c_str(), -1);
        return;
    }
    const char* p2 = reinterpret_cast<const char*>(sqlite3_value_text(argv[3]));
    // A NULL parameters2 becomes an empty view, which never matches "focus".
    int chosen = RouteQueue(id, priority, queue, p2 ? std::string_view(p2) : std::string_view());
    std::optional<TimePoint> notBefore;
    // The trigger passes NULL for sp_main and trigbet, so those jobs get no notBefore.
    if (const char* ds = reinterpret_cast<const char*>(sqlite3_value_text(argv[4])))
        notBefore = ParseJobTimestamp(ds);

    sqlite3* handle = sqlite3_context_db_handle(ctx);
    // A NULL file name becomes "". This name is the key that SetJobSink used to register the sink.
    const char* fileName = sqlite3_db_filename(handle, "main");
    std::string file = fileName ? fileName : "";
    if (db::Connection* conn = db::Connection::fromHandle(handle)) {
        try {
            // The lambda captures copies of the values because it runs after this call has
            // returned. If the insert rolls back, it never runs.
            conn->afterCommit([file, id, chosen, notBefore] { handOver(file, id, chosen, notBefore); });
        } catch (const std::exception& e) {
            // Failing the function here also fails the insert, so no row commits without its
            // hand-over being registered.
            sqlite3_result_error(ctx, e.what(), -1);
            return;
        }
    }
    // A bare handle (no Connection) cannot tell when it commits: the broker's
    // start-up scan takes such jobs.
    sqlite3_result_int(ctx, chosen);
}

}  // namespace

// Queues 13, 14 and 15 allow 1 reader. Every other queue allows 25.
int ReaderLimit(int queue) {
    return (queue >= 13 && queue <= 15) ? 1 : 25;
}

// With ID 25: priority 0 and parameters2 "" gives 1 + 25 % 12 = 2; "focus" gives 0; priority 1 or
// NULL gives 16 + 25 % 16 = 25; a named queue 7 gives 7.
int RouteQueue(int64_t id, std::optional<int64_t> priority, std::optional<int64_t> queue,
               std::string_view parameters2) {
    // A queue of 0 counts as not named.
    if (queue && *queue != 0) return int(*queue);
    if (priority && *priority == 0) {
        return equalsNoCase(parameters2, "focus") ? 0 : int(1 + id % 12);
    }
    return int(16 + id % 16);
}

void RegisterQueueJobFunction(sqlite3* db) {
    sqlite3_create_function_v2(db, "usp_QueueJob", 5, SQLITE_UTF8, nullptr, uspQueueJob, nullptr, nullptr,
                               nullptr);
    InstallRoutingTrigger(db);
}

bool InstallRoutingTrigger(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    // Counts, in the main schema only, the job table and a trigger named trig_Insert. sum() over
    // no rows is NULL, so ifnull turns it into 0.
    if (sqlite3_prepare_v2(db,
                           "SELECT ifnull(sum(type = 'table'), 0), ifnull(sum(type = 'trigger'), 0) FROM "
                           "main.sqlite_master WHERE name IN ('tbl_SysRetrieve2', 'trig_Insert')",
                           -1, &st, nullptr) != SQLITE_OK) {
        // sqlite3_finalize accepts a null statement, so this runs even when prepare produced none.
        sqlite3_finalize(st);
        return false;
    }
    bool table = false, ownTrigger = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        table = sqlite3_column_int(st, 0) > 0;
        ownTrigger = sqlite3_column_int(st, 1) > 0;
    }
    sqlite3_finalize(st);
    // A database without the job table gets no trigger and reports false.
    if (!table) return false;
    // The database already has its own trig_Insert, so no temporary trigger is added next to it.
    if (ownTrigger) return true;
    // The clock and trigger jobs never wait for their DateStart.
    return sqlite3_exec(
               db,
               "CREATE TEMP TRIGGER IF NOT EXISTS trig_Insert AFTER INSERT ON main.tbl_SysRetrieve2\n"
               "BEGIN\n"
               "    SELECT usp_QueueJob(NEW.ID, NEW.priority, NEW.queue, NEW.parameters2,\n"
               "        CASE WHEN NEW.process IN ('sp_main', 'trigbet') THEN NULL ELSE NEW.DateStart END);\n"
               "END",
               nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A null sink erases the file's entry. Any other sink replaces the one already registered.
void SetJobSink(const std::string& databaseFile, JobSink* sink) {
    std::unique_lock lock(gSinksMutex);
    if (sink)
        sinks()[databaseFile] = sink;
    else
        sinks().erase(databaseFile);
}

}  // namespace tarvolen::core::processor
