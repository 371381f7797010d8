// Configuration by flags and file, and the standalone executable.
#include "sim/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace {

using tarvolen::sim::parseCommandLine;

// The file sets seed and speed as well, but the command line's --seed and --speed=0 replace them,
// while port, app key, start time and both accounts come only from the file.
TEST(SimConfig, FlagsAndFileWithFlagsWinning) {
    // The directory is named after the process id, so test runs in parallel on one machine do not
    // write into each other's file.
    const auto dir = std::filesystem::temp_directory_path() / ("sim_config_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "exchange.conf";
    // Account lines read as name:password:currency:balance; the second gives only name and
    // password, and the assertions below expect it to get GBP as its currency.
    std::ofstream(file)
        << "# practice exchange\nport = 18080\nseed = 9\nspeed = 10\napp-key = Key123\n"
           "account = alice:secret:EUR:250.5\naccount = bob:pw\nstart = 2026-05-01T13:00:00Z\n";
    // Both the spaced form "--seed 11" and the joined form "--speed=0" are accepted.
    auto cl = parseCommandLine({"--config", file.string(), "--seed", "11", "--speed=0"});
    ASSERT_EQ(cl.error, "");
    EXPECT_EQ(cl.config.port, 18080);
    EXPECT_EQ(cl.config.seed, 11u);
    EXPECT_EQ(cl.config.speed, 0.0);
    EXPECT_EQ(cl.config.appKey, "Key123");
    // The file's start time comes back as epoch milliseconds.
    EXPECT_EQ(cl.config.startTimeMs, 1777640400000LL);
    ASSERT_EQ(cl.config.accounts.size(), 2u);
    EXPECT_EQ(cl.config.accounts[0].currency, "EUR");
    EXPECT_DOUBLE_EQ(cl.config.accounts[0].balance, 250.5);
    EXPECT_EQ(cl.config.accounts[1].username, "bob");
    EXPECT_EQ(cl.config.accounts[1].currency, "GBP");
    std::filesystem::remove_all(dir);

    // Each bad argument list must yield an error text holding the given words; only that substring
    // is checked, not the whole message.
    struct Bad {
        std::vector<std::string> args;
        const char* contains;
    } bad[] = {{{"--port", "70000"}, "port"},
               {{"--speed", "-1"}, "speed"},
               {{"--account", "nopassword"}, "account"},
               {{"--colour", "red"}, "unknown"},
               {{"--seed"}, "needs a value"},
               {{"--config", "/no/such/file"}, "cannot read"},
               {{"--start", "tomorrow"}, "start"}};
    for (const Bad& b : bad) {
        const auto r = parseCommandLine(b.args);
        EXPECT_NE(r.error.find(b.contains), std::string::npos) << r.error;
    }
    EXPECT_TRUE(parseCommandLine({"--help"}).help);
}

// Runs the command through the shell and gathers its standard output in 512-byte reads; if the
// process cannot be started the result is empty.
std::string runCommand(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

TEST(SimExecutable, HelpExplainsItselfAndAStartedExchangePrintsItsAddress) {
    const std::string exe = std::string(TARVOLEN_BINARY_DIR) + "/tarvolen-exchange";
    // The test skips rather than fails when the executable was not built next to the tests.
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << "tarvolen-exchange not built";
    const std::string help = runCommand(exe + " --help");
    EXPECT_NE(help.find("Usage: tarvolen-exchange"), std::string::npos) << help;
    EXPECT_NE(help.find("--seed"), std::string::npos);
    // timeout sends SIGINT after one second so the exchange stops on its own, and port 0 leaves
    // the choice of port to it; rfind at position 0 checks that the output starts with the
    // listening line.
    const std::string started = runCommand("timeout -s INT 1 " + exe + " --port 0 --speed 0");
    EXPECT_EQ(started.rfind("tarvolen-exchange listening on http://127.0.0.1:", 0), 0u) << started;
    // The 2>&1 folds standard error into the captured text, so the message is found whichever
    // stream it is printed on.
    EXPECT_NE(runCommand(exe + " --bogus 1 2>&1").find("unknown setting"), std::string::npos);
}

}  // namespace
