#include "core/startup/program_entry.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <map>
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

TEST(ProgramFolder, HomeOptionThenEnvironmentThenExecutableFolder) {
    const char* withHome[] = {"tarvolen", "-platform", "offscreen", "--home", "/srv/t/"};
    const auto a = parseProgramArguments(5, withHome);
    ASSERT_TRUE(a.error.empty());
    EXPECT_EQ(resolveProgramFolder(a.home, "/env/home", "/opt/tarvolen/tarvolen"), "/srv/t/");

    const char* bare[] = {"tarvolen"};
    const auto b = parseProgramArguments(1, bare);
    EXPECT_FALSE(b.home.has_value());
    EXPECT_EQ(resolveProgramFolder(b.home, "/env/home", "/opt/tarvolen/tarvolen"), "/env/home");
    EXPECT_EQ(resolveProgramFolder(b.home, "", "/opt/tarvolen/tarvolen"), "/opt/tarvolen");
    EXPECT_EQ(resolveProgramFolder(b.home, nullptr, "/opt/tarvolen/tarvolen"), "/opt/tarvolen");
    EXPECT_TRUE(resolveProgramFolder(std::filesystem::path("rel"), nullptr, "/x/y").is_absolute());

    const char* missing[] = {"tarvolen", "--home"};
    EXPECT_FALSE(parseProgramArguments(2, missing).error.empty());
}

// The C library's memory pools: their number bounded by the processors, the blocks mapped on their
// own and what a pool's top keeps bounded, each unless set from outside, by the C library's
// variable or its tunable.
TEST(MemoryPools, BoundedUnlessSetFromOutside) {
    using Settings = std::vector<MemoryPoolSetting>;
    using Environment = std::map<std::string, std::string>;
    const MemoryPoolSetting mapped{M_MMAP_THRESHOLD, kMappedBlockBytes}, top{M_TRIM_THRESHOLD, kTrimTopBytes};
    const struct {
        Environment environment;
        int processors;
        Settings expected;
    } cases[] = {
        {{}, 8, {{M_ARENA_MAX, 8}, mapped, top}},
        {{}, 2, {{M_ARENA_MAX, 4}, mapped, top}},
        {{}, 6, {{M_ARENA_MAX, 6}, mapped, top}},
        {{}, 64, {{M_ARENA_MAX, 8}, mapped, top}},
        {{{"MALLOC_ARENA_MAX", "2"}}, 8, {mapped, top}},
        {{{"MALLOC_ARENA_MAX", ""}},
         8,
         {{M_ARENA_MAX, 8}, mapped, top}},  // sets nothing in the C library either
        {{{"MALLOC_MMAP_THRESHOLD_", "1048576"}}, 8, {{M_ARENA_MAX, 8}, top}},
        {{{"MALLOC_TRIM_THRESHOLD_", "2097152"}}, 8, {{M_ARENA_MAX, 8}, mapped}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"}}, 8, {mapped, top}},
        {{{"GLIBC_TUNABLES",
           "glibc.pthread.rseq=0:glibc.malloc.mmap_threshold=1048576:glibc.malloc.tcache_count=0"}},
         8,
         {{M_ARENA_MAX, 8}, top}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=0:glibc.malloc.arena_max=3"}}, 8, {mapped}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_test=2:glibc.malloc.top_pad=0"}},
         8,
         {{M_ARENA_MAX, 8}, mapped, top}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max"}},
         8,
         {{M_ARENA_MAX, 8}, mapped, top}},  // no value: not set
        {{{"GLIBC_TUNABLES", ""}}, 8, {{M_ARENA_MAX, 8}, mapped, top}},
        {{{"MALLOC_ARENA_MAX", "4"}, {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536"}}, 8, {top}},
    };
    for (const auto& c : cases) {
        const auto variable = [&c](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        std::string environment;
        for (const auto& [name, value] : c.environment) environment += name + "=" + value + " ";
        EXPECT_EQ(MemoryPoolSettings(variable, c.processors), c.expected) << environment << c.processors;
    }
}

class EarlyStartupTest : public ::testing::Test {
  protected:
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
        for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start + 20, end - start - 20));  // without the time stamp
        }
        return lines;
    }
    TestFolder folder;
};

TEST_F(EarlyStartupTest, MissingIniStopsWithTheErrorAndExitLines) {
    folder.write("LogTarvolen.txt", "the previous run\r\n");
    const auto result = startBeforeWindows(folder.path(), [] { WriteLog("Tarvolen banner"); });
    EXPECT_FALSE(result.proceed);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(logLines(), (std::vector<std::string>{"Tarvolen banner",
                                                    "ERROR: Cannot find the file \"" +
                                                        (folder.path() / "tarvolen.ini").string() + "\"",
                                                    "Exit program."}));
}

TEST_F(EarlyStartupTest, UnwritableFolderFailsWithoutALog) {
    const auto result = startBeforeWindows(folder.path() / "no" / "such" / "folder");
    EXPECT_FALSE(result.proceed);
    EXPECT_NE(result.exitCode, 0);
}

TEST_F(EarlyStartupTest, LogsTheGeneralSettingsWithSecretsMasked) {
    folder.write("tarvolen.ini",
                 "manage_errors=1\r\nlog_only_errors=0\r\nWinHttpRequestOption_EnableRedirects=1\r\n"
                 "ProxyServer=proxy:8080\r\nProxyServerUsername=bob\r\nProxyServerPassword=s3cret\r\n"
                 "WinHttpRequest_Timeout=30000\r\nimport_strategies=1\r\ndata_source=data\r\n");
    const auto result = startBeforeWindows(folder.path());
    EXPECT_TRUE(result.proceed);
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{
                  "log_only_errors=0", "manage_errors=1", "WinHttpRequestOption_SecureProtocols=",
                  "WinHttpRequestOption_EnableRedirects=True", "ProxyServer=proxy:8080",
                  "ProxyServerUsername=***", "ProxyServerPassword=***", "WinHttpRequest_Timeout=30000"}));
    EXPECT_TRUE(manageErrors());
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
    folder.write("tarvolen.ini", "log_only_errors=1\n");
    EXPECT_TRUE(startBeforeWindows(folder.path(), banner).proceed);
    EXPECT_TRUE(logLines().empty());
    EXPECT_FALSE(manageErrors());
    EXPECT_EQ(StartupProgress().total, 449);
}

TEST_F(EarlyStartupTest, ShippedSettingsFileStartsCleanly) {
    std::filesystem::copy_file(TARVOLEN_SOURCE_DIR "/resources/tarvolen.ini", folder.path() / "tarvolen.ini");
    EXPECT_TRUE(startBeforeWindows(folder.path()).proceed);
    EXPECT_TRUE(manageErrors());
    EXPECT_FALSE(logOnlyErrors());
    EXPECT_EQ(DataSource(), "data");
    EXPECT_EQ(ReadIni("start_stopped"), "1");
    EXPECT_EQ(ReadIni("tarvolendb_connection_string"), "file:{data_source}/{dbname}.db");
}

}  // namespace
}  // namespace tarvolen::core::startup
