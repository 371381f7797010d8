// Exit while placements wait at the exchange and another program holds the database's write
// lock for ever: the program (a child process: this test executable again, in its child mode,
// running the job broker and the shut-down as the program does) ends within the shut-down's
// time limit, without waiting for the calls or the lock, and says what it left. The next start
// on the same database finds every placement it left and adopts the orders the exchange made.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base/log.h"
#include "core/processor/broker.h"
#include "core/startup/shutdown.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace core = tarvolen::core;
namespace orders = tarvolen::core::processor::orders;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The shut-down's time in the child: short, so the test does not wait long.
const core::startup::ShutdownBounds kBounds{.total = std::chrono::milliseconds(1500),
                                            .layouts = std::chrono::milliseconds(300),
                                            .mark = std::chrono::milliseconds(300),
                                            .end = std::chrono::milliseconds(300)};

// The child: the program's broker takes the placements; once the parent holds the database and
// says go, the shut-down runs, and the process ends as the program's does.
TEST(ExitUnderLockChild, ShutsDownWhilePlacementsWait) {
    if (env("TARVOLEN_EXIT_DB").empty()) GTEST_SKIP() << "the exit test's child process only";
    const std::string path = env("TARVOLEN_EXIT_DB");
    core::OpenLog(env("TARVOLEN_EXIT_LOG"));
    const std::string base = env("TARVOLEN_EXIT_BASE");
    core::exchange::ConfigureBridge(core::exchange::BridgeSettingsFor(
        base + "/exchange/betting/json-rpc/v1", base, env("TARVOLEN_EXIT_KEY"), "/nonexistent"));
    core::exchange::RegisterSessionToken(env("TARVOLEN_EXIT_TOKEN"));
    orders::RegisterOrderJobHandlers();
    core::processor::BrokerOptions options;
    options.openConnection = [path] { return core::db::Connection::open(path, {.oneThread = true}); };
    core::processor::Broker broker(options);
    broker.start();
    auto db = core::db::Connection::open(path);
    std::string bets = env("TARVOLEN_EXIT_BETS") + ",";
    for (size_t at; (at = bets.find(',')) != std::string::npos; bets.erase(0, at + 1)) {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES "
            "('placeOrders', ?, 1, 1)",
            bets.substr(0, at));
    }
    const std::filesystem::path go = env("TARVOLEN_EXIT_GO");
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    struct Host final : core::startup::ShutdownHost {
        core::db::Connection* db = nullptr;
        core::processor::Broker* broker = nullptr;
        void showClosing() override {}
        void stopTrayClocks() override {}
        void processEvents() override {}
        void closeOtherWindows() override {
            // A window's layout save, which the window's own trap reports.
            try {
                db->exec("UPDATE tbl_SysCfg SET ValueNum = ValueNum WHERE Codice = 'ping'");
            } catch (const core::db::DbBusy&) {
            }
        }
        // Where the parent asks for it, a step that meets what its bound does not cover: a logout
        // that never comes back.
        std::string sessionToken() override { return stuck ? "token" : ""; }
        void logout() override {
            if (stuck) std::this_thread::sleep_for(std::chrono::minutes(2));
        }
        bool stuck = false;
        bool stopBroker(const core::startup::BrokerStopTimes& times) override {
            return core::startup::EndBroker(*broker, times);
        }
        void unloadTray() override {}
        void closeStatusWindow() override {}
    } host;
    host.db = db.get();
    host.broker = &broker;
    host.stuck = env("TARVOLEN_EXIT_STUCK") == "1";
    // The program's guard, as the program arms it.
    core::startup::EndProgramAfter(kBounds.total + core::startup::kShutdownGrace, 0);
    if (!core::startup::RunShutdown(host, kBounds)) core::startup::EndProgramLeavingJobs(0);
    std::_Exit(3);  // everything ended: not what the test is about
}

class ExitUnderLock : public OrdersTest {
  protected:
    // The child is the program on real time: its broker picks the placements up and its shut-down
    // keeps its bounds in real time. The next start here goes on from what it stamped.
    void SetUp() override {
        OrdersTest::SetUp();
        followRealTime();
    }
    // Starts the child on bets `ids` (with a step of its shut-down that never ends: `stuck`);
    // returns its pid.
    pid_t startChild(const std::vector<int64_t>& ids, bool stuck = false) {
        std::string list;
        for (int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        const pid_t pid = SpawnThisTest(
            "ExitUnderLockChild.ShutsDownWhilePlacementsWait",
            {"TARVOLEN_EXIT_DB=" + fresh.path(), "TARVOLEN_EXIT_LOG=" + log.string(),
             "TARVOLEN_EXIT_GO=" + go.string(), "TARVOLEN_EXIT_BASE=" + sim.baseUrl(),
             "TARVOLEN_EXIT_KEY=" + sim.appKey(), "TARVOLEN_EXIT_TOKEN=" + token,
             "TARVOLEN_EXIT_BETS=" + list, std::string("TARVOLEN_EXIT_STUCK=") + (stuck ? "1" : "0")});
        EXPECT_GT(pid, 0);
        return pid;
    }
    int placementsAtTheExchange() { return placementsSent(); }

    std::string token;
    std::filesystem::path log = fresh.dir().path() / "LogTarvolen.txt";
    std::filesystem::path go = fresh.dir().path() / "go";
};

TEST_F(ExitUnderLock, EndsWithinItsLimitAndTheNextStartAdoptsThePlacementsItLeft) {
    token = sim.login();
    core::exchange::RegisterSessionToken(token);
    const std::vector<int64_t> bets = {bet({.size = 2, .price = 900}),
                                       bet({.size = 2, .price = 900, .horse = 2}),
                                       bet({.size = 3, .price = 900})};
    // The exchange keeps each answer back for longer than the child's whole shut-down may take,
    // and places the bet after.
    sim->control("fail", R"({"method":"placeOrders","delayMs":12000,"count":3})");
    const pid_t pid = startChild(bets);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return placementsAtTheExchange() >= 3; }));
    ASSERT_EQ(placementsAtTheExchange(), 3);

    // Another program holds the database from now on, through the child's whole shut-down.
    db->exec("BEGIN IMMEDIATE");
    std::ofstream(go).put('\n');
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // It ended with the placements still waiting, long before their answers: the exchange has made
    // none of them yet. (How long the end took in real time depends on how busy the machine is;
    // that it did not wait for the answers is the program's doing.)
    const size_t madeAtTheEnd = exchangeOrders().size();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(madeAtTheEnd, 0u) << "the program waited for the placements' answers";
    db->exec("ROLLBACK");

    std::stringstream logText;
    logText << std::ifstream(log).rdbuf();
    const std::string lines = logText.str();
    EXPECT_TRUE(has(lines,
                    "3 jobs were still running when the shut-down's time was up, and the program ends "
                    "without waiting for them"))
        << lines;
    EXPECT_FALSE(has(lines, "try again")) << lines;
    // Left as sent: claimed, stamped, with no answer; their jobs started and never closed.
    for (int64_t b : bets) {
        EXPECT_EQ(betText("Status || ' ' || ReCheckRequired || ' ' || ifnull(BF_Bet_ID, '-')", b), "N 2 -")
            << b;
        EXPECT_NE(betText("LastGet", b), "<null>") << b;
        EXPECT_EQ(text("SELECT ifnull(completed, 0) || ' ' || (Started IS NOT NULL) FROM tbl_SysRetrieve2 "
                       "WHERE process = 'placeOrders' AND parameters = ?",
                       b),
                  "0 1")
            << b;
    }

    // The exchange places them after the program has gone.
    WaitUntil([&] { return exchangeOrders().size() >= 3; });
    ASSERT_EQ(exchangeOrders().size(), 3u);

    // The next start: the broker's start closes the jobs the program left, the start-up look-up
    // adopts the orders.
    clock.offset += std::chrono::seconds(130);
    startBrokerOnce();
    for (int64_t b : bets)
        EXPECT_EQ(
            text("SELECT result_txt FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND parameters = ?",
                 b),
            "ERROR aborted")
            << b;
    const std::string summary = orders::CheckOrdersAtStartup(*db, clock);
    EXPECT_TRUE(has(summary, "3 adopted")) << summary;
    for (const auto& o : exchangeOrders())
        EXPECT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ? AND Deleted = 0",
                       std::stoll(o["betId"].get<std::string>())),
                  "1");
    for (int64_t b : bets) EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "U 0") << b;
}

// A step of the shut-down that meets what its bound does not cover (here a logout that never comes
// back) does not hold the program: its guard ends it shortly after the limit, with a status that
// says the shut-down was cut short (not the success the run's own status would say), and the next
// start still closes the placements' jobs and adopts the orders the exchange made.
TEST_F(ExitUnderLock, AStepThatNeverEndsDoesNotHoldTheProgramPastItsLimit) {
    token = sim.login();
    core::exchange::RegisterSessionToken(token);
    const std::vector<int64_t> bets = {bet({.size = 2, .price = 900}),
                                       bet({.size = 2, .price = 900, .horse = 2})};
    sim->control("fail", R"({"method":"placeOrders","delayMs":12000,"count":2})");
    const pid_t pid = startChild(bets, true);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitUntil([&] { return placementsAtTheExchange() >= 2; }));

    db->exec("BEGIN IMMEDIATE");
    std::ofstream(go).put('\n');
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Far from the two minutes the step would take: ended before the placements' answers.
    const size_t madeAtTheEnd = exchangeOrders().size();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == core::startup::kShutdownCutShortStatus)
        << "status " << status;
    EXPECT_EQ(madeAtTheEnd, 0u) << "the shut-down waited for its step";
    db->exec("ROLLBACK");

    std::stringstream logText;
    logText << std::ifstream(log).rdbuf();
    EXPECT_TRUE(has(logText.str(), "The shut-down's time was up before its steps had ended"))
        << logText.str();

    WaitUntil([&] { return exchangeOrders().size() >= 2; });
    ASSERT_EQ(exchangeOrders().size(), 2u);
    clock.offset += std::chrono::seconds(130);
    startBrokerOnce();
    for (int64_t b : bets)
        EXPECT_EQ(
            text("SELECT result_txt FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND parameters = ?",
                 b),
            "ERROR aborted")
            << b;
    const std::string summary = orders::CheckOrdersAtStartup(*db, clock);
    EXPECT_TRUE(has(summary, "2 adopted")) << summary;
    for (int64_t b : bets) EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "U 0") << b;
}

}  // namespace
