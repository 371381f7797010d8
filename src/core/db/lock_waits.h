#pragma once
// The process's view of the waits for the database's write lock, beside each thread's own
// bound (WaitLimit, connection.h).

#include <chrono>

namespace tarvolen::core::db {

// While one lives, every wait for the write lock on the calling thread ends at `at` at the
// latest, whoever holds the lock and whatever WaitLimit or time limit the wait has, and fails as
// a wait cut short by the thread's bound does (DbBusy). The earliest of those alive on the
// thread holds. For work that must be over by a given moment whatever its writes meet: the
// shut-down, whose steps share one time limit.
class LockWaitsEndBy {
  public:
    explicit LockWaitsEndBy(std::chrono::steady_clock::time_point at);
    ~LockWaitsEndBy();
    LockWaitsEndBy(const LockWaitsEndBy&) = delete;
    LockWaitsEndBy& operator=(const LockWaitsEndBy&) = delete;

  private:
    bool had_ = false;
    std::chrono::steady_clock::time_point saved_;
};

// True while the calling thread is inside SQLite's wait for a lock (its busy handler) or the
// wait's closing account, both of which write the log's lines about long waits. Nothing may use
// a database connection from there: a log sink on that thread must not let other work (pending
// window events) run.
bool InsideLockWait();

}  // namespace tarvolen::core::db
