#pragma once
// Timing of procedures and windows (tbl_SysTiming). Every call does nothing
// unless the setting timing_enabled is 1, so callers may call unconditionally.

#include <chrono>
#include <string_view>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;

// Begins a measurement of the tag (creates its row on first use).
void sp_TimingStart(Connection& db, std::string_view proc, const Clock* clock = nullptr);
// Ends the measurement begun by the tag's last sp_TimingStart and records it.
void sp_TimingStop(Connection& db, std::string_view proc, const Clock* clock = nullptr);
// Records one measurement of the tag that began at `datestart` and ends now.
void sp_TimStop(Connection& db, std::string_view usp_proc, std::chrono::system_clock::time_point datestart,
                const Clock* clock = nullptr);

bool TimingEnabled(Connection& db);

}  // namespace tarvolen::core::db
