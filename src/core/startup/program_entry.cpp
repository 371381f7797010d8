/*
 * Runs the window-free part of start-up. It reads the program's own command-line options and picks
 * the program folder from them, the environment or the executable. startBeforeWindows then opens
 * the log, applies the log filter before the caller's hook runs, stops when tarvolen.ini is
 * missing, logs the general settings and finally takes the data source. Its result tells the
 * caller whether to go on and, if not, with which exit code.
 */
#include "core/startup/program_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/base/log.h"
#include "core/startup/connections.h"
#include "core/startup/ini.h"

namespace tarvolen::core::startup {
namespace {

// Expected log lines of a start-up that creates the database, with and without
// the import of every delivered strategy file.
constexpr int kProgressWithImport = 482;
constexpr int kProgressWithoutImport = 449;

// A key missing from the INI reads as the empty string.
std::string valueOf(std::string_view key) {
    return ReadIni(key).value_or(std::string());
}

}  // namespace

// Both "--home DIR" and "--home=DIR" are accepted, and a later one replaces an earlier one. The
// first one that has no folder stops the scan, sets error and keeps any folder read before it.
ProgramArguments parseProgramArguments(int argc, const char* const* argv) {
    ProgramArguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--home") {
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                args.error = "--home needs a folder";
                return args;
            }
            args.home = argv[++i];
        } else if (arg.starts_with("--home=")) {
            // 7 is the length of "--home=", so a bare "--home=" carries no folder.
            if (arg.size() == 7) {
                args.error = "--home needs a folder";
                return args;
            }
            args.home = std::filesystem::path(arg.substr(7));
        }
    }
    return args;
}

std::filesystem::path resolveProgramFolder(const std::optional<std::filesystem::path>& home,
                                           const char* envHome, const std::filesystem::path& executable) {
    std::filesystem::path folder;
    if (home)
        folder = *home;
    else if (envHome && *envHome)
        folder = envHome;
    else
        folder = executable.parent_path();
    // When absolute fails, the chosen folder is only normalised, whether it is relative or not.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    return (ec ? folder : absolute).lexically_normal();
}

std::filesystem::path executablePath(const char* argv0) {
    std::error_code ec;
    // /proc/self/exe names the real file even when argv0 is a relative name or a link. When it
    // cannot be read, argv0 is used, or an empty path if argv0 is null.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
    return argv0 ? std::filesystem::path(argv0) : std::filesystem::path();
}

EarlyStartup startBeforeWindows(const std::filesystem::path& programFolder,
                                const std::function<void()>& onLogOpened) {
    SetProgramFolder(programFolder);

    const auto logPath = programFolder / "LogTarvolen.txt";
    try {
        OpenLog(logPath);
    } catch (const LogError& e) {
        // Exit code 2, and the message goes to stderr because no log exists to take it.
        EarlyStartup result{false, 2, {}};
        result.message = "Cannot continue due to a critical error:\nCannot create file \"" +
                         logPath.string() + "\"\n{" + e.what() + "}";
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return result;
    }
    const auto ini = iniFile();
    std::error_code ec;
    const bool haveIni = std::filesystem::is_regular_file(ini, ec);
    // The filter applies from the first line on, the status window's banner
    // included, so it is read before the window loads (which writes the banner).
    std::string logOnlyErrorsValue;
    // The progress total is the expected number of log lines. It is the larger one when
    // import_strategies is exactly "1". Both the total and the filter are set only when the INI
    // file exists.
    if (haveIni) {
        SetStartupProgress(
            0, valueOf("import_strategies") == "1" ? kProgressWithImport : kProgressWithoutImport);
        logOnlyErrorsValue = valueOf("log_only_errors");
        setLogOnlyErrors(iniFlag(logOnlyErrorsValue));
    }
    // The hook runs even when the INI is missing, so the window is already loaded before the two
    // error lines are written; the exit code is then 1.
    if (onLogOpened) onLogOpened();
    if (!haveIni) {
        WriteLog("ERROR: Cannot find the file \"" + ini.string() + "\"");
        WriteLog("Exit program.");
        return {false, 1, {}};
    }

    WriteLog("log_only_errors=" + logOnlyErrorsValue);
    const auto manageErrorsValue = valueOf("manage_errors");
    setManageErrors(iniFlag(manageErrorsValue));
    WriteLog("manage_errors=" + manageErrorsValue);
    WriteLog("WinHttpRequestOption_SecureProtocols=" + valueOf("WinHttpRequestOption_SecureProtocols"));
    WriteLog(std::string("WinHttpRequestOption_EnableRedirects=") +
             (iniFlag(ReadIni("WinHttpRequestOption_EnableRedirects")) ? "True" : "False"));
    WriteLog("ProxyServer=" + valueOf("ProxyServer"));
    // The proxy credentials are logged as "***" when set and as empty otherwise, so their text
    // never reaches the log.
    WriteLog(std::string("ProxyServerUsername=") + (valueOf("ProxyServerUsername").empty() ? "" : "***"));
    WriteLog(std::string("ProxyServerPassword=") + (valueOf("ProxyServerPassword").empty() ? "" : "***"));
    WriteLog("WinHttpRequest_Timeout=" + valueOf("WinHttpRequest_Timeout"));

    // data_source is taken last, after every setting above has been logged, and only then does
    // start-up report that it may proceed.
    SetDataSource(valueOf("data_source"));
    return {true, 0, {}};
}

}  // namespace tarvolen::core::startup
