#pragma once
// The window-free beginning of the program's start: where the program folder
// is, the log, the check of tarvolen.ini and the general settings.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tarvolen::core::startup {

struct ProgramArguments {
    std::optional<std::filesystem::path> home;  // --home DIR
    std::string error;                          // non-empty: the command line is wrong
};
// Reads the program's own options; anything else (Qt's options) is left alone.
ProgramArguments parseProgramArguments(int argc, const char* const* argv);

// The program folder: `home` (--home), else `envHome` ($TARVOLEN_HOME, when set and
// not empty), else the folder of `executable`. Made absolute.
std::filesystem::path resolveProgramFolder(const std::optional<std::filesystem::path>& home,
                                           const char* envHome, const std::filesystem::path& executable);

// The running executable's path (argv0 when the system cannot tell).
std::filesystem::path executablePath(const char* argv0);

struct EarlyStartup {
    bool proceed = false;  // true: go on with the rest of start-up
    int exitCode = 0;      // the program's exit code when it does not go on
    std::string message;   // the critical message when the log could not be created
};
// Start-up up to the first window: sets the program folder, creates its log
// (every run starts an empty LogTarvolen.txt), stops when tarvolen.ini is missing
// ("ERROR: Cannot find the file ..." and "Exit program."), sets the progress total,
// reads and logs the general settings (secrets masked) and sets the error-trapping
// and log filter switches, and takes `data_source`.
// A log that cannot be created is reported on stderr (there is no log to write to).
// `onLogOpened` runs once the log is created and, when tarvolen.ini exists, its
// `log_only_errors` filter is on, before any other line (the desktop program
// loads its status window there, which writes the banner through the filter).
EarlyStartup startBeforeWindows(const std::filesystem::path& programFolder,
                                const std::function<void()>& onLogOpened = {});

}  // namespace tarvolen::core::startup
