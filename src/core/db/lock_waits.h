#pragma once
// The process's view of the waits for the database's write lock, beside each thread's own
// bound (WaitLimit, connection.h).

#include <chrono>
#include <optional>

namespace tarvolen::core::db {

// Every wait for the write lock, on every thread and connection, lasts at most `cap`, whatever
// WaitLimit or time limit it has; std::nullopt lifts it. A wait cut short by it fails as SQLite's
// busy error. For the program's last moments: the shut-down, once it has waited what it may,
// leaves what cannot be written to the next start.
void CapLockWaits(std::optional<std::chrono::milliseconds> cap);

// True while the calling thread is inside SQLite's wait for a lock (its busy handler) or the
// wait's closing account, both of which write the log's lines about long waits. Nothing may use
// a database connection from there: a log sink on that thread must not let other work (pending
// window events) run.
bool InsideLockWait();

}  // namespace tarvolen::core::db
