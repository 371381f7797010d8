#pragma once
// A bound on every wait for the database's write lock in the whole process.

#include <chrono>
#include <optional>

namespace tarvolen::core::db {

// Every wait for the write lock, on every thread and connection, lasts at most `cap`, whatever
// WaitLimit or time limit it has; std::nullopt lifts it. A wait cut short by it fails as SQLite's
// busy error. For the program's last moments: the shut-down, once it has waited what it may,
// leaves what cannot be written to the next start.
void CapLockWaits(std::optional<std::chrono::milliseconds> cap);

}  // namespace tarvolen::core::db
