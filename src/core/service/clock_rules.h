#pragma once
// The service clocks' rules as plain functions: the tick numbering, the queue
// gate, the pacing of the next interval, the backup hour, and the cadence
// arithmetic of the clock procedure. No database and no timers here.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvolen::core::service {

// A clock queues its job only while fewer than this many unfinished jobs of
// its process were created in the last minute.
inline constexpr int64_t kClockGateLimit = 5;
bool ClockGateOpen(int64_t unfinishedRecentJobs);

// The tick counter: -1 after every service start or stop; each tick of a
// running service advances it, whether or not its job passes the gate.
inline constexpr int64_t kTickAfterStartOrStop = -1;
inline int64_t NextTick(int64_t clockTick) {
    return clockTick + 1;
}

// The next interval of a clock of base `base` ms whose tick began at the
// millisecond-of-second `startMs` and ended at `endMs` (0 to 999 each). A tick
// that crossed a second boundary has a negative elapsed time and counts as
// 20 ms; the result lies between 1 and base - 20.
int NextInterval(int base, int startMs, int endMs);

// The daily compaction falls due in the backup hour once the last one is more
// than 23 hours old; backup hour -1 (or any value outside 0..23) never.
bool BackupDue(int currentHour, int64_t backupHour, int64_t wholeHoursSinceLastBackup);

// X is due at tick t when t mod X is 0. A cadence of 0 or less is "off".
bool Due(int64_t tick, int64_t every);

// Ticks per minute for the main clock's base interval (clock_main), the
// divisor every cadence of the clock procedure is scaled by. The base is held
// within the range the Options accept (200 to 5000 ms), so the result lies
// between 12 and 300 and no cadence derived from it is 0.
int64_t TicksPerMinute(int64_t clockMain);

// The cleaning jobs that fall due at `tick` with N ticks per minute, in order.
std::vector<std::string_view> CleaningJobsDue(int64_t tick, int64_t ticksPerMinute);

}  // namespace tarvolen::core::service
