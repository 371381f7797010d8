#pragma once
// The queue readers' own writes (the start stamp, the closing and the
// bookkeeping) are short and many: two per job. Each reader asking SQLite for
// the writer lock on its own would leave hundreds of threads polling one file
// lock and pay one commit each. Instead one writer thread per database, with a
// connection of its own, takes everything queued, runs each piece in one
// transaction and commits once (group commit); each caller returns after the
// commit that holds its work, or (WriteInTurnThen) goes on at once and is told
// on the writer's thread. While callers keep coming (the last commit had
// several), work no caller waits for waits up to 2 ms for work a caller waits
// for, and that up to 150 microseconds for a few more: each commit of the
// writer holds the program's other writers back, so fewer and fuller commits
// leave more of SQLite's lock to them. On a quiet broker each goes at once. The writer commits in the order
// it was given the work: a job's start is committed before its handler runs, and since its reader's next
// start is queued after its closing, that closing is committed before the reader's next job starts. Handlers'
// own writes do not go through here.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::processor {

// The writer of one database file: started by the broker with its first
// connection, stopped (after writing what is queued) when destroyed.
class JobWriter final {
  public:
    explicit JobWriter(std::unique_ptr<db::Connection> connection);
    ~JobWriter();
    JobWriter(const JobWriter&) = delete;
    JobWriter& operator=(const JobWriter&) = delete;

    // Runs `work` on the writer's connection inside its next transaction and
    // returns once that is committed. An exception from `work` undoes only that
    // work and is rethrown here; a failed commit is rethrown to every caller of
    // the batch.
    void write(const std::function<void(db::Connection&)>& work);
    // The same without waiting: `then` runs on the writer's thread once the
    // work is committed (with no error) or has failed (with its error).
    void post(std::function<void(db::Connection&)> work, std::function<void(std::exception_ptr)> then);
    // As post, written no sooner than `due`. False, with nothing posted, once the writer is stopping.
    bool postAt(std::chrono::steady_clock::time_point due, std::function<void(db::Connection&)> work,
                std::function<void(std::exception_ptr)> then);

    // Write transactions committed so far (for measurements).
    long long commits() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs `work` in a write transaction and returns once it is committed: through
// the writer of `own`'s database while one runs (so `work` must use only the
// connection it is given), else on `own` itself. Also on `own` when `own` is
// inside a transaction already (the writer would wait for its lock).
void WriteInTurn(db::Connection& own, const std::function<void(db::Connection&)>& work);
// As WriteInTurn, but through the writer it returns at once and `then` runs on
// the writer's thread after the commit (or the failure). Without a writer the
// work is written here, `then` runs after it, and an error is also thrown here.
void WriteInTurnThen(db::Connection& own, std::function<void(db::Connection&)> work,
                     std::function<void(std::exception_ptr)> then);
// Posts `work` to the writer of database file `file`, to be written `after` from now (real time:
// what is waited for is the file system or another program's lock, not the program's clock), and
// `then` as WriteInTurnThen's. False, with nothing posted, when no writer runs on that file (its
// broker stopped or is stopping).
bool WriteLaterInTurn(const std::string& file, std::chrono::milliseconds after,
                      std::function<void(db::Connection&)> work,
                      std::function<void(std::exception_ptr)> then);

}  // namespace tarvolen::core::processor
