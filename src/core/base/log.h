#pragma once
// The program's one log writer: LogTarvolen.txt in the program folder.
//
// Every line also goes to the log sinks (the status window's progress bar and
// critical-error display, installed by the desktop program). Sinks are called
// after the line is written, outside the writer's lock, on the calling thread:
// a sink that touches windows must hand the event over to the GUI thread when
// it is called from a worker.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvolen::core {
class Clock;

// The log file could not be created or a line could not be written.
class LogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Creates (or empties) the log file and keeps it open for the run. Throws LogError.
void OpenLog(const std::filesystem::path& file);
// Closes the log file (later lines reach only the sinks). Mainly for tests.
void closeLog();
// The file OpenLog opened ("" when none).
std::filesystem::path logFile();

// Appends one line "YYYY-MM-DDTHH:MM:SS text" (local time). Thread-safe;
// callable before OpenLog (then only the sinks see it).
// - progress: count + 1, never above the total;
// - filter: with log_only_errors on, only texts containing "ERROR:" are written;
// - shaping: a text longer than one character loses its leading and trailing
//   blanks and gets CR LF unless it already ends with CR LF; a text of one
//   character or none is written as it is, without a line break;
// - a text containing "Exit program." tells the sinks to show the
//   critical-error display, whether or not the filter wrote it.
// A line that cannot be written throws LogError when error trapping
// (manage_errors) is off; with it on, the sinks get the error text
// (the desktop program shows it) and the caller goes on.
void WriteLog(std::string_view text);

// What one WriteLog call did, as the sinks see it.
struct LogEvent {
    std::string_view text;  // the text as passed
    bool written = false;   // true when the line went into the file
    int progressCount = 0;  // StartupProgress after this line
    int progressTotal = 0;
    bool exitProgram = false;     // the text contains "Exit program."
    std::string_view writeError;  // non-empty when the file write failed (trapping on)
};
using LogSink = std::function<void(const LogEvent&)>;

// Registers a sink; returns an id for removeLogSink.
int addLogSink(LogSink sink);
void removeLogSink(int id);

// StartupProgress: the count of log lines of the current long step and their
// expected total. Setting it does not write a line.
struct StartupProgressValue {
    int count = 0;
    int total = 0;
};
void SetStartupProgress(int count, int total);
StartupProgressValue StartupProgress();

// The log_only_errors switch (off: every line is written).
void setLogOnlyErrors(bool on);
bool logOnlyErrors();

// Error trapping (manage_errors): on, a failing step logs and takes its failure
// path; off, the error goes to the caller.
void setManageErrors(bool on);
bool manageErrors();

// The time stamp of a log line for a point in time, in local time.
std::string logTimestamp(std::chrono::system_clock::time_point when);

}  // namespace tarvolen::core
