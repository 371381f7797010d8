#pragma once
// Job routing: which of the 32 queues a new job goes to, and the hand-over of
// its id to the in-process broker once the inserting transaction has committed.
//
// The routing trigger trig_Insert calls the SQL function usp_QueueJob. Both
// belong to the program's own connections: the trigger is a temporary one that
// each connection creates on the job table when it opens, so the database file
// holds nothing an outside tool (the sqlite3 shell, another program) cannot
// run, and a job row such a tool inserts is found by the broker's look at the
// table instead. usp_QueueJob checks the job's queue, chooses one when none is
// named, and registers the hand-over with the connection's afterCommit: a
// rolled-back insert never reaches a queue. Without a running broker for the
// database nothing is handed over; the broker picks such jobs up when it starts.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tarvolen::core::processor {

inline constexpr int kQueueCount = 32;
// Queues 13 (clock), 14 (engine) and 15 (strategy resets) run one job at a time.
int ReaderLimit(int queue);

// The routing rule: a named queue (1 to 31) stays; otherwise priority 0 goes
// to queue 0 for "focus" and to 1 + ID mod 12, any other priority (1 or null)
// to 16 + ID mod 16.
int RouteQueue(int64_t id, std::optional<int64_t> priority, std::optional<int64_t> queue,
               std::string_view parameters2);

// What a committed job is handed to.
class JobSink {
  public:
    virtual ~JobSink() = default;
    // `notBefore`: the job's DateStart when it should wait for it (not for the
    // clock and trigger jobs, which never wait).
    virtual void deliver(int64_t id, int queue,
                         std::optional<std::chrono::system_clock::time_point> notBefore) = 0;
};

// The sink of the jobs of one database file (its full path, as SQLite reports
// it). One sink per file; nullptr removes it. Unregistering waits until no
// hand-over is using the sink.
void SetJobSink(const std::string& databaseFile, JobSink* sink);

// Registers usp_QueueJob on a connection and creates its routing trigger
// (done for every connection as it opens).
void RegisterQueueJobFunction(sqlite3* db);
// Creates the connection's routing trigger when the database has the job
// table and no routing trigger of its own (an older schema). False when it
// could not (a read-only connection): its inserts are then found by the look.
bool InstallRoutingTrigger(sqlite3* db);

}  // namespace tarvolen::core::processor
