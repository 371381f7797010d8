#pragma once
// One statement the user types into the database command window, run as SQLite SQL on a
// connection of its own so that it never leaves the database worse than it found it:
// - the connection lives for this one run: whatever it held (a lock, a temporary table, a
//   setting) goes when the run ends, also after a failure or a cancel;
// - statements that change how the file or the connection works are refused before they run
//   (a pragma given a value, other than the few that only read; ATTACH and DETACH): one of them
//   can lock every other connection out of the database; so is VACUUM (a rewrite of the whole
//   file under the write lock, or a copy to another file);
// - so is CREATE TRIGGER: a trigger would run inside the program's own writes later, beyond
//   this window's bounds. Views, indexes and ALTER TABLE run: a view runs only when a query
//   names it (the program names its own tables), and an index's upkeep on a write is bounded
//   work on that row (its expressions take neither subqueries nor functions that are not
//   deterministic);
// - the wait for the write lock is bounded: past it the statement gives up, holding nothing;
// - a statement holds the write lock for a bounded time: past it, it is stopped and its
//   changes undone, so that the jobs and the engine keep writing;
// - a transaction the statement leaves open is rolled back;
// - a text of several statements is refused.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace tarvolen::core::db {

class Connection;

class AdHocStatement {
  public:
    struct Limits {
        std::chrono::milliseconds lockWait{5000};   // the longest wait for the write lock
        std::chrono::milliseconds writeHold{1500};  // the longest a statement holds it
    };
    struct Outcome {
        bool ok = false;
        std::string text;  // the first value (select), the success text, or why it failed
    };

    explicit AdHocStatement(std::string databaseFile) : AdHocStatement(std::move(databaseFile), Limits{}) {}
    AdHocStatement(std::string databaseFile, Limits limits);
    ~AdHocStatement();
    AdHocStatement(const AdHocStatement&) = delete;
    AdHocStatement& operator=(const AdHocStatement&) = delete;

    // Runs `sql` once and returns when it is done. `select`: the first column of the first
    // row; otherwise the statement runs through. Call from a thread that may wait.
    Outcome run(const std::string& sql, bool select);
    // From any thread: stops the run (its statement or its wait for the lock) as soon as
    // it can; the run then reports that it was cancelled. A run started after it stops at once.
    void cancel();

    // Why a statement is refused before it runs; "" when it may run. For the authorizer
    // (an SQLite action code and its two first texts).
    static std::string Refusal(int action, const char* first, const char* second);

  private:
    static int onBusy(void* self, int count);
    static int onProgress(void* self);
    static int onAuthorize(void* self, int action, const char* a, const char* b, const char* c,
                           const char* d);
    Outcome runOn(Connection& conn, const std::string& sql, bool select);

    const std::string file_;
    const Limits limits_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> heldTooLong_{false};
    std::chrono::steady_clock::time_point busySince_{};
    std::chrono::steady_clock::time_point writingSince_{};
    bool writing_ = false;
    bool waitedTooLong_ = false;
    bool vacuum_ = false;
    std::string refusal_;
    std::mutex connMutex_;  // guards conn_ against cancel() from another thread
    Connection* conn_ = nullptr;
};

}  // namespace tarvolen::core::db
