/*
 * Pure arithmetic for the service clocks, with no database or timers: the queue gate, pacing of
 * the next interval, the backup hour, the cadence test and the cleaning schedule.
 */
#include "core/service/clock_rules.h"

#include <algorithm>

namespace tarvolen::core::service {

bool ClockGateOpen(int64_t unfinishedRecentJobs) {
    return unfinishedRecentJobs < kClockGateLimit;
}

// For example, base 1000 with a tick from 100 to 400 gives 700. A tick from 900 to 50 gives -850,
// which counts as 20 and gives 980.
int NextInterval(int base, int startMs, int endMs) {
    int elapsed = endMs - startMs;
    if (elapsed >= base) elapsed = base - 1;
    if (elapsed < 0) elapsed = 0;
    if (elapsed < 20) elapsed = 20;
    // A base below 21 ms would give an interval of 0 or less (a stopped timer).
    return std::max(1, base - elapsed);
}

bool BackupDue(int currentHour, int64_t backupHour, int64_t wholeHoursSinceLastBackup) {
    if (backupHour < 0 || backupHour > 23) return false;
    return currentHour == backupHour && wholeHoursSinceLastBackup > 23;
}

bool Due(int64_t tick, int64_t every) {
    return every > 0 && tick % every == 0;
}

int64_t TicksPerMinute(int64_t clockMain) {
    return 60000 / std::clamp<int64_t>(clockMain, 200, 5000);
}

std::vector<std::string_view> CleaningJobsDue(int64_t tick, int64_t n) {
    std::vector<std::string_view> out;
    // With 60 ticks per minute, five is 300 and third is 20. Cleaning 1 runs at tick mod 300 =
    // 100, cleaning 2 at 50, cleaning 3 at tick mod 20 = 6, and cleaning 4 at tick mod 20 = 0.
    const int64_t five = 5 * n, third = n / 3;
    if (five > 0 && tick % five == five / 3) out.push_back("record_cleaning_1");
    if (five > 0 && tick % five == five / 6) out.push_back("record_cleaning_2");
    if (third > 0 && tick % third == third / 3) out.push_back("record_cleaning_3");
    if (Due(tick, third)) out.push_back("record_cleaning_4");
    return out;
}

}  // namespace tarvolen::core::service
