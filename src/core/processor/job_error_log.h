#pragma once
// The log lines of the clocks' jobs that end in an error. sp_main (the clock procedure, where
// markets are settled) and trigbet (the engine loop) run every second or so and are closed as
// success whatever their run did, so an error in them shows nowhere else: without a line here a
// settlement that stops is silent. The line must not fill the log either: each kind of error
// (the job's process and its error text) is logged once, with the failing job's id; its
// repetitions are counted, and the count is logged when `summaryEvery` has passed since the
// kind's last line (at its next failure). A kind that has not come again for `summaryEvery` is
// closed with a line (at the process's next run) and forgotten: the same error later is logged at
// once again. One run without error does not close a kind, since a clock job does its parts on
// different ticks (a market is booked on some runs only). Kinds beyond `maxKinds` for one process
// are counted together as "other errors".

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::processor {

class JobErrorLog {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    explicit JobErrorLog(std::chrono::seconds summaryEvery = std::chrono::minutes(5),
                         std::size_t maxKinds = 20)
        : summaryEvery_(summaryEvery), maxKinds_(maxKinds) {}

    // The lines to log (none, one or several) for a run of `process` that failed with `error`, or
    // that ran without error.
    std::vector<std::string> failed(std::string_view process, int64_t jobId, const std::string& error,
                                    TimePoint now);
    std::vector<std::string> succeeded(std::string_view process, TimePoint now);

  private:
    struct Kind {
        int64_t unlogged = 0;  // failures since the kind's last line
        TimePoint lastLine;
        TimePoint lastSeen;
    };
    // Closes the kinds of `process` not seen for `summaryEvery`.
    void closeQuiet(std::string_view process, TimePoint now, std::vector<std::string>& lines);
    std::mutex mutex_;
    const std::chrono::seconds summaryEvery_;
    const std::size_t maxKinds_;
    std::map<std::string, std::map<std::string, Kind>, std::less<>> kinds_;  // by process, then error
};

// Whether the clocks queue `process` (sp_main, trigbet).
bool IsClockJob(std::string_view process);
// The program's one log of the clocks' job errors; writes the lines it gives.
void LogClockJobFailed(std::string_view process, int64_t jobId, const std::string& error,
                       JobErrorLog::TimePoint now);
void LogClockJobSucceeded(std::string_view process, JobErrorLog::TimePoint now);

}  // namespace tarvolen::core::processor
