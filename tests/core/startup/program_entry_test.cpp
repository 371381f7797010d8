/*
 * Tests the steps that run before any window opens: parsing the `--home` option, choosing the
 * program folder, and `startBeforeWindows`. The folder is taken from the option first, then from
 * the environment value, then from the executable's folder. `startBeforeWindows` opens the log,
 * reads tarvolen.ini and writes the general settings to the log. The early-startup tests share a
 * temporary folder, and its `TearDown` puts the process-wide log, error flags, progress, data
 * source and program folder back to their defaults. The log is read back line by line with each
 * time stamp cut off.
 */
#include "core/startup/program_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/startup/connections.h"
#include "core/startup/ini.h"
#include "support/test_paths.h"
#include "test_folder.h"

namespace tarvolen::core::startup {
namespace {

using testing::TestFolder;

// An explicit `--home` wins over both the environment value and the executable path. Without it
// the environment value is used, and when that is empty or null the folder holding the executable
// is used.
TEST(ProgramFolder, HomeOptionThenEnvironmentThenExecutableFolder) {
    const char* withHome[] = {"tarvolen", "-platform", "offscreen", "--home", "/srv/t/"};
    // The count 5 must match the array. Unknown options such as `-platform offscreen` are passed
    // without giving an error.
    const auto a = parseProgramArguments(5, withHome);
    ASSERT_TRUE(a.error.empty());
    EXPECT_EQ(resolveProgramFolder(a.home, "/env/home", "/opt/tarvolen/tarvolen"), "/srv/t/");

    const char* bare[] = {"tarvolen"};
    const auto b = parseProgramArguments(1, bare);
    EXPECT_FALSE(b.home.has_value());
    EXPECT_EQ(resolveProgramFolder(b.home, "/env/home", "/opt/tarvolen/tarvolen"), "/env/home");
    // An empty environment value counts as missing. The executable path `/opt/tarvolen/tarvolen`
    // then gives its parent folder, `/opt/tarvolen`.
    EXPECT_EQ(resolveProgramFolder(b.home, "", "/opt/tarvolen/tarvolen"), "/opt/tarvolen");
    EXPECT_EQ(resolveProgramFolder(b.home, nullptr, "/opt/tarvolen/tarvolen"), "/opt/tarvolen");
    // A relative home option is turned into an absolute path rather than returned as given.
    EXPECT_TRUE(resolveProgramFolder(std::filesystem::path("rel"), nullptr, "/x/y").is_absolute());

    const char* missing[] = {"tarvolen", "--home"};
    // `--home` as the last argument, with no value after it, must produce a non-empty error.
    EXPECT_FALSE(parseProgramArguments(2, missing).error.empty());
}

class EarlyStartupTest : public ::testing::Test {
  protected:
    // `startBeforeWindows` sets process-wide state: the open log, the error flags, progress, data
    // source and program folder. Without this reset a later test would inherit an open log or
    // `manage_errors` left on.
    void TearDown() override {
        closeLog();
        setLogOnlyErrors(false);
        setManageErrors(false);
        SetStartupProgress(0, 0);
        SetDataSource("");
        SetProgramFolder({});
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const std::string text = TestFolder::read(folder.path() / "LogTarvolen.txt");
        // Splits the log on CRLF only. A trailing piece without CRLF is not returned, so the log
        // must end each line with CRLF.
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            // Assumes every log line starts with a fixed 20-character time stamp. Comparisons then
            // look at the message text alone.
            lines.push_back(text.substr(start + 20, end - start - 20));  // without the time stamp
        }
        return lines;
    }
    TestFolder folder;
};

TEST_F(EarlyStartupTest, MissingIniStopsWithTheErrorAndExitLines) {
    // A log left by an earlier run. The expected lines below do not contain it, so the log is
    // started afresh.
    folder.write("LogTarvolen.txt", "the previous run\r\n");
    // The lambda stands in for the status window, which writes its banner as soon as the log
    // opens. The banner therefore comes before the error line.
    const auto result = startBeforeWindows(folder.path(), [] { WriteLog("Tarvolen banner"); });
    EXPECT_FALSE(result.proceed);
    EXPECT_NE(result.exitCode, 0);
    // The error names the full path of the missing tarvolen.ini inside the program folder. "Exit
    // program." is always the last line of a stopped start.
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Tarvolen banner",
                                                    "ERROR: Cannot find the file \"" +
                                                        (folder.path() / "tarvolen.ini").string() + "\"",
                                                    "Exit program."}));
}

TEST_F(EarlyStartupTest, UnwritableFolderFailsWithoutALog) {
    // No log can be opened in a folder that does not exist, so only the result is checked.
    const auto result = startBeforeWindows(folder.path() / "no" / "such" / "folder");
    EXPECT_FALSE(result.proceed);
    EXPECT_NE(result.exitCode, 0);
}

TEST_F(EarlyStartupTest, LogsTheGeneralSettingsWithSecretsMasked) {
    // The settings use CRLF line ends. The next test shows LF works too.
    folder.write("tarvolen.ini",
                 "manage_errors=1\r\nlog_only_errors=0\r\nWinHttpRequestOption_EnableRedirects=1\r\n"
                 "ProxyServer=proxy:8080\r\nProxyServerUsername=bob\r\nProxyServerPassword=s3cret\r\n"
                 "WinHttpRequest_Timeout=30000\r\nimport_strategies=1\r\ndata_source=data\r\n");
    const auto result = startBeforeWindows(folder.path());
    EXPECT_TRUE(result.proceed);
    // The lines come in a fixed order, not the file's order: log_only_errors comes before
    // manage_errors. A key missing from the file, such as SecureProtocols, is logged empty, and
    // EnableRedirects=1 is logged as True. Usernames and passwords are shown as ***, and
    // import_strategies and data_source are not logged.
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{
                  "log_only_errors=0", "manage_errors=1", "WinHttpRequestOption_SecureProtocols=",
                  "WinHttpRequestOption_EnableRedirects=True", "ProxyServer=proxy:8080",
                  "ProxyServerUsername=***", "ProxyServerPassword=***", "WinHttpRequest_Timeout=30000"}));
    EXPECT_TRUE(manageErrors());
    // `startBeforeWindows` sets the progress total from the settings. Compare it with the total
    // under log_only_errors=1 below.
    EXPECT_EQ(StartupProgress().total, 482);
    EXPECT_EQ(DataSource(), "data");
}

// The status window writes its banner when the log opens; with only errors
// logged, the banner goes too, while a missing settings file still shows it.
TEST_F(EarlyStartupTest, OnlyErrorsAppliesFromTheFirstLine) {
    const auto banner = [] {
        WriteLog(std::string(75, '='));
        WriteLog("Tarvolen banner");
    };
    // A file with LF line ends and a single setting is enough to proceed.
    folder.write("tarvolen.ini", "log_only_errors=1\n");
    EXPECT_TRUE(startBeforeWindows(folder.path(), banner).proceed);
    // The filter applies from the very first write, so even the banner the window writes when the
    // log opens is dropped.
    EXPECT_TRUE(logLines().empty());
    // A manage_errors setting missing from the file leaves error trapping off.
    EXPECT_FALSE(manageErrors());
    EXPECT_EQ(StartupProgress().total, 449);
}

TEST_F(EarlyStartupTest, ShippedSettingsFileStartsCleanly) {
    // The settings file shipped in the source tree must start without error.
    std::filesystem::copy_file(TARVOLEN_SOURCE_DIR "/resources/tarvolen.ini", folder.path() / "tarvolen.ini");
    EXPECT_TRUE(startBeforeWindows(folder.path()).proceed);
    EXPECT_TRUE(manageErrors());
    EXPECT_FALSE(logOnlyErrors());
    EXPECT_EQ(DataSource(), "data");
    // `ReadIni` returns values as text exactly as written, so "1" comes back as the string "1".
    EXPECT_EQ(ReadIni("start_stopped"), "1");
    // The `{data_source}` and `{dbname}` placeholders are kept literally by `ReadIni`. Filling
    // them in happens elsewhere.
    EXPECT_EQ(ReadIni("tarvolendb_connection_string"), "file:{data_source}/{dbname}.db");
}

}  // namespace
}  // namespace tarvolen::core::startup
