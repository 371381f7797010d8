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
//   this window's bounds. Views and indexes run: a view runs only when a query names it (the
//   program names its own tables), and an index's upkeep on a write is bounded work on that row
//   (its expressions take neither subqueries nor functions that are not deterministic);
// - so are ALTER TABLE of the program's own tables and DROP of its own tables, indexes, views
//   and triggers (the names the caller gives): the program's work (a market's settlement, a
//   bet's placement) counts on them as they were made and would stop without a word. What a
//   user made beside them is altered and dropped freely;
// - the wait for the write lock is bounded: past it the statement gives up, holding nothing;
// - a statement holds the write lock for a bounded time: past it, it is stopped and its
//   changes undone, so that the jobs and the engine keep writing. The bound is checked between
//   the statement's small steps; the steps that are long in themselves are bounded as well: no
//   value (or row) longer than a set size is made, read or written, a DELETE of every row of a
//   table goes row by row rather than in one step, and a table or index too big to drop in
//   about that time is not dropped (its rows are deleted in parts first);
// - a transaction the statement leaves open is rolled back;
// - so is load_extension(): a library loaded runs its own code inside the program;
// - a text of several statements is refused.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace tarvolen::core::db {

class Connection;

class AdHocStatement {
  public:
    struct Limits {
        std::chrono::milliseconds lockWait{5000};   // the longest wait for the write lock
        std::chrono::milliseconds writeHold{1500};  // the longest a statement holds it
        // The longest value or row the connection makes, reads or writes: one written in one step
        // (randomblob(900000000), say) holds the write lock for as long as the writing takes,
        // beyond the reach of the hold's bound. 16 MB is written in about 0.1 s, and within the
        // hold's bound on a machine whose every processor is busy several times over.
        int64_t valueBytes = int64_t{16} * 1024 * 1024;
        // The most pages a DROP TABLE (with its indexes) or DROP INDEX frees: freeing them is one
        // step, at about 25-40 microseconds a page (freed pages are overwritten), so 20,000 pages
        // (80 MB of 4 KB pages) take well under the hold's bound.
        int64_t dropPages = 20000;
    };
    // The lower-case names of the program's own tables, indexes, views and triggers.
    using Names = std::set<std::string>;
    struct Outcome {
        bool ok = false;
        std::string text;  // the first value (select), the success text, or why it failed
    };

    // `own`: the program's own objects, which the statement may neither alter nor drop (nullptr:
    // none); it must outlive the run.
    explicit AdHocStatement(std::string databaseFile, const Names* own = nullptr)
        : AdHocStatement(std::move(databaseFile), Limits{}, own) {}
    AdHocStatement(std::string databaseFile, Limits limits, const Names* own = nullptr);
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
    // (an SQLite action code and its two first texts, and the program's own objects).
    static std::string Refusal(int action, const char* first, const char* second, const Names* own = nullptr);

  private:
    static int onBusy(void* self, int count);
    static int onProgress(void* self);
    static int onAuthorize(void* self, int action, const char* a, const char* b, const char* c,
                           const char* d);
    Outcome runOn(Connection& conn, const std::string& sql, bool select);
    std::string tooBigToDrop(Connection& conn);

    const std::string file_;
    const Limits limits_;
    const Names* own_ = nullptr;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> heldTooLong_{false};
    std::chrono::steady_clock::time_point busySince_{};
    std::chrono::steady_clock::time_point writingSince_{};
    bool writing_ = false;
    bool waitedTooLong_ = false;
    bool vacuum_ = false;
    bool mayWrite_ = true;  // false for a statement that only reads: the progress check is then cheap
    std::string refusal_;
    std::string dropKind_;  // "TABLE" or "INDEX" when the statement drops one, with its name
    std::string dropName_;
    std::string dropped_;   // the table or view the statement drops
    std::mutex connMutex_;  // guards conn_ against cancel() from another thread
    Connection* conn_ = nullptr;
};

}  // namespace tarvolen::core::db
