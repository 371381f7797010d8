/*
 * Keeps one process-wide log state behind a mutex: the open file descriptor, the startup progress,
 * the two switches and the registered sinks. WriteLog advances progress, writes the shaped,
 * time-stamped line in one locked write so this code's lines from different threads never mix in
 * the file, and copies the sink list; after unlocking it either throws the write error or hands
 * the event to each sink. Lines written before OpenLog reach only the sinks.
 */
#include "core/base/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/base/clock.h"

namespace tarvolen::core {
namespace {

// The id lets removeLogSink find the sink; the shared_ptr lets WriteLog keep a copy alive while it
// calls the sink outside the lock, even if the sink is removed meanwhile.
struct SinkEntry {
    int id;
    std::shared_ptr<const LogSink> sink;
};

struct LogState {
    std::mutex mutex;
    int fd = -1;
    std::filesystem::path file;
    StartupProgressValue progress;
    bool onlyErrors = false;
    bool manageErrors = false;
    std::vector<SinkEntry> sinks;
    int nextSinkId = 1;
};

LogState& state() {
    static LogState s;
    return s;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A text longer than one character loses its surrounding blanks and ends with CR LF.
std::string shape(std::string_view text) {
    // Only spaces are trimmed: '  abc  ' becomes 'abc\r\n', 'abc\r\n' stays as it is, a text of
    // spaces alone gives '\r\n', and 'x' is written with no line break.
    if (text.size() <= 1) return std::string(text);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return "\r\n";
    const auto last = text.find_last_not_of(' ');
    std::string out(text.substr(first, last - first + 1));
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    return out;
}

// One write(2) for the whole line; retried only for partial writes and EINTR.
bool writeAll(int fd, const std::string& data, std::string& error) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string logTimestamp(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

void OpenLog(const std::filesystem::path& file) {
    auto& s = state();
    // The file is opened before the lock is taken; O_TRUNC empties an earlier run's log and
    // O_APPEND puts each write at its end.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw LogError("Cannot create file \"" + file.string() + "\": " + std::strerror(errno));
    }
    std::lock_guard lock(s.mutex);
    // A second OpenLog replaces the file: the earlier descriptor is closed here.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
    s.file = file;
}

void closeLog() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.file.clear();
}

std::filesystem::path logFile() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.file;
}

void WriteLog(std::string_view text) {
    auto& s = state();
    LogEvent event;
    event.text = text;
    event.exitProgram = contains(text, "Exit program.");
    std::string error;
    bool trap = false;
    std::vector<std::shared_ptr<const LogSink>> sinks;
    {
        std::lock_guard lock(s.mutex);
        // The count is held at the total: with a total of 0 it stays 0.
        s.progress.count = std::min(s.progress.count + 1, s.progress.total);
        event.progressCount = s.progress.count;
        event.progressTotal = s.progress.total;
        if (s.fd >= 0 && (!s.onlyErrors || contains(text, "ERROR:"))) {
            const std::string line = logTimestamp(Clock::program().now()) + " " + shape(text);
            if (writeAll(s.fd, line, error)) {
                event.written = true;
            } else {
                error = "Cannot write to the log file \"" + s.file.string() + "\": " + error;
            }
        }
        trap = s.manageErrors;
        sinks.reserve(s.sinks.size());
        for (const auto& entry : s.sinks) sinks.push_back(entry.sink);
    }
    // The error is thrown or printed only after the lock is released, and a thrown error reaches
    // no sink.
    if (!error.empty()) {
        if (!trap) throw LogError(error);
        // Trapped: the line is lost, but never silently.
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    // writeError views the local string, which lives until every sink call below has returned.
    event.writeError = error;
    for (const auto& sink : sinks) (*sink)(event);
}

int addLogSink(LogSink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Ids start at 1 and only grow, so a removed sink's id is never given to another.
    const int id = s.nextSinkId++;
    s.sinks.push_back({id, std::make_shared<const LogSink>(std::move(sink))});
    return id;
}

void removeLogSink(int id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // An unknown id removes nothing.
    std::erase_if(s.sinks, [id](const SinkEntry& e) { return e.id == id; });
}

void SetStartupProgress(int count, int total) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.progress.total = std::max(total, 0);
    // A negative total counts as 0 and the count is held within 0 to the total: (5, 3) stores 3 of
    // 3.
    s.progress.count = std::clamp(count, 0, s.progress.total);
}

StartupProgressValue StartupProgress() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.progress;
}

void setLogOnlyErrors(bool on) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.onlyErrors = on;
}

bool logOnlyErrors() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.onlyErrors;
}

void setManageErrors(bool on) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.manageErrors = on;
}

bool manageErrors() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.manageErrors;
}

}  // namespace tarvolen::core
