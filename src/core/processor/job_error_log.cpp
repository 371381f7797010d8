#include "core/processor/job_error_log.h"

#include "core/base/log.h"
#include "core/base/text.h"

namespace tarvolen::core::processor {

namespace {

constexpr const char* kOther = "other errors";

std::string moreTimes(int64_t n) {
    return std::to_string(n) + (n == 1 ? " more time" : " more times");
}

JobErrorLog& programLog() {
    static JobErrorLog log;
    return log;
}

}  // namespace

std::vector<std::string> JobErrorLog::failed(std::string_view process, int64_t jobId,
                                             const std::string& error, TimePoint now) {
    std::lock_guard lock(mutex_);
    auto& byError = kinds_[std::string(process)];
    auto it = byError.find(error);
    if (it == byError.end()) {
        if (byError.size() < maxKinds_) {
            byError.emplace(error, Kind{0, now});
            return {"ERROR: " + std::string(process) + " job " + std::to_string(jobId) + " failed: " + error +
                    " (this error again is counted, and the count logged every " +
                    std::to_string(summaryEvery_.count()) + " s while it goes on)"};
        }
        it = byError.find(kOther);
        if (it == byError.end()) {
            byError.emplace(kOther, Kind{0, now});
            return {"ERROR: " + std::string(process) + " job " + std::to_string(jobId) + " failed: " + error +
                    " (" + std::to_string(maxKinds_) +
                    " kinds of error are being counted already: further kinds are counted together)"};
        }
    }
    Kind& kind = it->second;
    ++kind.unlogged;
    if (now - kind.lastLine < summaryEvery_) return {};
    std::string line =
        "ERROR: " + std::string(process) + " failed " + moreTimes(kind.unlogged) + " in " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - kind.lastLine).count()) +
        " s: " + it->first;
    kind.unlogged = 0;
    kind.lastLine = now;
    return {std::move(line)};
}

std::vector<std::string> JobErrorLog::succeeded(std::string_view process) {
    std::lock_guard lock(mutex_);
    auto it = kinds_.find(process);
    if (it == kinds_.end()) return {};
    std::vector<std::string> lines;
    for (const auto& [error, kind] : it->second) {
        lines.push_back(std::string(process) + " runs without error again" +
                        (kind.unlogged > 0 ? ", after failing " + moreTimes(kind.unlogged) + " with: " + error
                                           : std::string(" (the error was: ") + error + ")"));
    }
    kinds_.erase(it);
    return lines;
}

bool IsClockJob(std::string_view process) {
    return equalsNoCase(process, "sp_main") || equalsNoCase(process, "trigbet");
}

void LogClockJobFailed(std::string_view process, int64_t jobId, const std::string& error,
                       JobErrorLog::TimePoint now) {
    for (const std::string& line : programLog().failed(process, jobId, error, now)) WriteLog(line);
}

void LogClockJobSucceeded(std::string_view process) {
    for (const std::string& line : programLog().succeeded(process)) WriteLog(line);
}

}  // namespace tarvolen::core::processor
