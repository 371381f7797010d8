/*
 * Keeps, per process and per error text, a failure count and the times of the kind's last line and
 * last failure, and turns each failed or clean run into the log lines due at that moment. Both
 * entry points take the one mutex and first close the process's quiet kinds; only failed touches
 * the counts. The program-wide instance is a function-local static, and the two Log functions pass
 * its lines to WriteLog one by one.
 */
#include "core/processor/job_error_log.h"

#include "core/base/log.h"
#include "core/base/text.h"

namespace tarvolen::core::processor {

namespace {

constexpr const char* kOther = "other errors";

std::string moreTimes(int64_t n) {
    return std::to_string(n) + (n == 1 ? " more time" : " more times");
}

int64_t seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

JobErrorLog& programLog() {
    static JobErrorLog log;
    return log;
}

}  // namespace

// Runs with mutex_ held. Erasing through the returned iterator keeps the walk valid, and dropping
// an emptied process map keeps kinds_ to processes with live kinds. With summaryEvery 300 s, a
// kind last seen 301 s ago gets its closing line and is removed.
void JobErrorLog::closeQuiet(std::string_view process, TimePoint now, std::vector<std::string>& lines) {
    auto it = kinds_.find(process);
    if (it == kinds_.end()) return;
    auto& byError = it->second;
    for (auto k = byError.begin(); k != byError.end();) {
        const Kind& kind = k->second;
        if (now - kind.lastSeen < summaryEvery_) {
            ++k;
            continue;
        }
        lines.push_back(std::string(process) + " has not failed with this error for " +
                        std::to_string(seconds(now - kind.lastSeen)) + " s" +
                        (kind.unlogged > 0
                             ? " (it failed so " + moreTimes(kind.unlogged) + " after its last line)"
                             : "") +
                        ": " + k->first);
        k = byError.erase(k);
    }
    if (byError.empty()) kinds_.erase(it);
}

std::vector<std::string> JobErrorLog::failed(std::string_view process, int64_t jobId,
                                             const std::string& error, TimePoint now) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    closeQuiet(process, now, lines);
    auto& byError = kinds_[std::string(process)];
    auto it = byError.find(error);
    // A new error text takes a slot only while fewer than maxKinds_ kinds exist, and "other
    // errors" counts toward that limit once made. Either first line returns before counting, so
    // unlogged starts at 0; once "other errors" exists, an unknown text is counted under it below.
    if (it == byError.end()) {
        if (byError.size() < maxKinds_) {
            byError.emplace(error, Kind{0, now, now});
            lines.push_back("ERROR: " + std::string(process) + " job " + std::to_string(jobId) + " failed: " +
                            error + " (this error again is counted, and the count logged every " +
                            std::to_string(summaryEvery_.count()) + " s while it goes on)");
            return lines;
        }
        it = byError.find(kOther);
        if (it == byError.end()) {
            byError.emplace(kOther, Kind{0, now, now});
            lines.push_back("ERROR: " + std::string(process) + " job " + std::to_string(jobId) +
                            " failed: " + error + " (" + std::to_string(maxKinds_) +
                            " kinds of error are being counted already: further kinds are counted together)");
            return lines;
        }
    }
    // With 300 s, a first failure at 0 s logs its line; failures at 10 s and 200 s are only
    // counted; one at 310 s brings unlogged to 3 and logs "failed 3 more times in 310 s",
    // resetting the count and lastLine.
    Kind& kind = it->second;
    ++kind.unlogged;
    kind.lastSeen = now;
    if (now - kind.lastLine < summaryEvery_) return lines;
    lines.push_back("ERROR: " + std::string(process) + " failed " + moreTimes(kind.unlogged) + " in " +
                    std::to_string(seconds(now - kind.lastLine)) + " s: " + it->first);
    kind.unlogged = 0;
    kind.lastLine = now;
    return lines;
}

std::vector<std::string> JobErrorLog::succeeded(std::string_view process, TimePoint now) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    closeQuiet(process, now, lines);
    return lines;
}

// Compared without regard to case.
bool IsClockJob(std::string_view process) {
    return equalsNoCase(process, "sp_main") || equalsNoCase(process, "trigbet");
}

void LogClockJobFailed(std::string_view process, int64_t jobId, const std::string& error,
                       JobErrorLog::TimePoint now) {
    for (const std::string& line : programLog().failed(process, jobId, error, now)) WriteLog(line);
}

void LogClockJobSucceeded(std::string_view process, JobErrorLog::TimePoint now) {
    for (const std::string& line : programLog().succeeded(process, now)) WriteLog(line);
}

}  // namespace tarvolen::core::processor
