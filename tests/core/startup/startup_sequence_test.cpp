/*
 * Tests the whole start-up on a real folder and database. A fake `StartupHost` records which host
 * steps `RunStartup` calls, in what order and with which captions, and can run the real job
 * broker. Shut-down order, the single-instance lock, locale separators and the masking of secrets
 * in an uploaded log are tested too. `StartupTest` writes a tarvolen.ini with the connection
 * strings, and `start()` frees any previous broker and connections before `startBeforeWindows` and
 * `RunStartup`. A test can therefore start twice over the same folder, as a second launch would.
 */
#include "core/startup/startup_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/orders/order_common.h"
#include "core/service/clock_procedure.h"
#include "core/startup/connections.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/ini.h"
#include "core/startup/job_broker.h"
#include "core/startup/locale_separators.h"
#include "core/startup/program_entry.h"
#include "core/startup/settings_load.h"
#include "core/startup/shutdown.h"
#include "core/startup/single_instance.h"
#include "sim/exchange.h"
#include "support/sim_fixture.h"
#include "support/test_paths.h"
#include "support/wait_until.h"
#include "test_folder.h"

namespace tarvolen::core::startup {
namespace {

using testing::TestFolder;

// Records what start-up asked of the windows, the session and the broker.
class FakeHost final : public StartupHost {
  public:
    void showStatusWindow() override { calls.push_back("show"); }
    void setCaption(std::string_view text) override { captions.emplace_back(text); }
    void bringStatusToFront() override {}
    void processEvents() override {}
    // `versionThrows` makes one of the earliest steps fail, to test the error handler.
    std::string windowsVersionText() override {
        if (versionThrows) throw std::runtime_error("no version");
        return "Test OS  (v1.0)";
    }
    // By default the broker step only records its call and reports success. With `realBroker` set
    // it starts the real job broker.
    int createServiceBroker(bool created) override {
        calls.push_back(created ? "broker(created)" : "broker(existing)");
        return realBroker ? StartJobBroker(created) : 1;
    }
    int exchangeLogin() override {
        calls.push_back("login");
        // `onLogin` lets a test act during the login, for example to configure the bridge and log
        // in to the simulated exchange.
        return onLogin ? onLogin() : loginResult;
    }
    int accountChangeCheck() override { return accountCheck; }
    int readAccountDetails() override { return 1; }
    void loadMainWindows() override { calls.push_back("windows"); }
    std::string checkOrdersOnExchange() override {
        calls.push_back("orders");
        return onOrders ? onOrders() : "checked";
    }
    int releaseHeldJobs() override {
        // With the real broker, the held jobs are released through it. Otherwise 0 is returned.
        calls.push_back("release");
        return realBroker ? ReleaseHeldJobs() : 0;
    }
    void serviceRun(bool run) override { calls.push_back(run ? "run" : "stop"); }
    void shutDown() override { calls.push_back("shutdown"); }

    std::vector<std::string> calls, captions;
    int loginResult = 1;
    int accountCheck = 1;
    bool versionThrows = false;
    bool realBroker = false;
    std::function<int()> onLogin;
    std::function<std::string()> onOrders;
};

class StartupTest : public ::testing::Test {
  protected:
    // `Global()` and the hooks are process-wide and are reset so that tests do not depend on each
    // other's order.
    void SetUp() override {
        Global() = GlobalSettings{};
        setSettingsHooks({});
    }
    void TearDown() override {
        // The broker is stopped, with a 500 ms bound, before its connections are released and the
        // log closes.
        StopJobBroker(std::chrono::milliseconds(500));
        releaseAppDbConnection();
        releaseMasterDbConnection();
        closeLog();
        setSettingsHooks({});
        SetProgramFolder({});
    }
    // Writes the settings every start needs, with `extra` appended. The database lands at
    // data/TarvolenDB.db.
    void writeIni(const std::string& extra, const std::string& manageErrors = "1") {
        folder_.write("tarvolen.ini",
                      "manage_errors=" + manageErrors +
                          "\nstart_configuration=0\nmasterdb_connection_string={data_source}\n"
                          "tarvolendb_connection_string=file:{data_source}/{dbname}.db\ndata_source=data\n"
                          "dbname=TarvolenDB\nstart_api=api_standard\nimport_strategies=0\n" +
                          extra);
        // The data folder is created here, since the connection string places the database inside
        // it.
        std::filesystem::create_directories(folder_.path() / "data");
    }
    // Frees everything a previous start left in the process. A second call then behaves like a new
    // launch over the same folder.
    StartupOutcome start(FakeHost& host) {
        StopJobBroker(std::chrono::milliseconds(500));
        releaseAppDbConnection();
        releaseMasterDbConnection();
        setSettingsHooks({});
        const auto early = startBeforeWindows(folder_.path());
        // A start that fails before the windows would make `RunStartup` meaningless, so the early
        // step must proceed.
        EXPECT_TRUE(early.proceed);
        return RunStartup(host);
    }
    std::string log() const { return TestFolder::read(folder_.path() / "LogTarvolen.txt"); }
    // Each queued job as "process:result", in ID order, with NULL results shown empty.
    std::vector<std::string> jobs() {
        std::vector<std::string> out;
        auto st = AppDbConnection()->prepare(
            "select process || ':' || ifnull(result_txt,'') from tbl_SysRetrieve2 order by ID");
        while (st.step()) out.push_back(st.getText(0));
        return out;
    }
    int64_t cfg(const char* key) {
        // -99 marks a missing or NULL setting.
        return AppDbConnection()
            ->queryInt("select ValueNum from tbl_SysCfg where Codice=?", key)
            .value_or(-99);
    }

    TestFolder folder_;
};

// The first start creates the database, installs the broker as new and leaves the service stopped,
// because start_stopped is missing.
TEST_F(StartupTest, FirstStartCreatesTheDatabaseAndLeavesTheServiceStopped) {
    writeIni("");
    FakeHost host;
    ASSERT_EQ(start(host), StartupOutcome::Running) << log();
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "data" / "TarvolenDB.db"));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"show", "broker(created)", "login", "windows", "orders",
                                                    "release", "stop"}));
    // Captions appear in this order only on a first start.
    EXPECT_EQ(host.captions, (std::vector<std::string>{"First time execution, creating database...",
                                                       "Creating New Service Broker...",
                                                       "Importing strategies...", "Betfair Login ..."}));
    // A first start queues only getAccountFunds.
    EXPECT_EQ(jobs(), (std::vector<std::string>{"getAccountFunds:"}));
    EXPECT_EQ(cfg("service_stop_request"), 1);
    const std::string text = log();
    // The environment lines and the start-up milestones must all be in the log.
    for (const char* line : {"WindowsVersion=Test OS  (v1.0)", "DecimalSeparator=", "whoami:", "Silks_path=",
                             "Export_path=", "Loading cfg variables", "Loading system tray icon"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("Exit program."), std::string::npos);
}

// A new user's first start: an empty folder with only the settings file the
// program ships; the data folder is made and the database created in it.
TEST_F(StartupTest, FirstStartInAnEmptyFolderWithTheShippedSettingsReachesTheLogin) {
    folder_.write("tarvolen.ini", TestFolder::read(std::filesystem::path(TARVOLEN_SOURCE_DIR) / "resources" /
                                                   "tarvolen.ini"));
    FakeHost host;
    ASSERT_EQ(start(host), StartupOutcome::Running) << log();
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "data" / "TarvolenDB.db"));
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "login"), host.calls.end());
    EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
    // The relative data folder of the shipped settings lies in the program folder, whatever
    // folder the program was started from, and its silks folder is ready for the images.
    const auto silks = (folder_.path() / "data" / "silks").lexically_normal();
    EXPECT_EQ(Startup().SilksPath, silks.string());
    EXPECT_TRUE(std::filesystem::is_directory(silks));
}

TEST_F(StartupTest, SecondStartQueuesTheUsualJobsAndCleansThePreviousRun) {
    // Only start_stopped exactly "0" runs the service.
    writeIni("start_stopped=0\n");
    FakeHost first;
    ASSERT_EQ(start(first), StartupOutcome::Running);
    // Rows a previous run left: a job with result OK, a timeout error, an unfinished one (NULL),
    // an empty result, and an open message.
    AppDbConnection()->exec(
        "delete from tbl_SysRetrieve2;"
        "insert into tbl_SysRetrieve2 (process, result_txt) values ('a','OK'),('b','ERROR "
        "timeout'),('c',NULL),('d','');"
        "insert into tbl_SysMessages (Text) values ('left from the last run');");

    FakeHost second;
    ASSERT_EQ(start(second), StartupOutcome::Running);
    // On an existing database the broker step is told the database already existed, and the
    // service is run.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"show", "broker(existing)", "login", "windows",
                                                      "orders", "release", "run"}));
    // The clean-up keeps "OK" and NULL results and drops the failed and empty ones. Start-up then
    // queues its three jobs.
    EXPECT_EQ(jobs(), (std::vector<std::string>{
                          "a:OK", "c:", "getMeetings:", "listCurrencyRates:", "getAccountFunds:"}));
    EXPECT_EQ(cfg("service_stop_request"), 0);
    // Messages left from the last run are cleared.
    EXPECT_EQ(AppDbConnection()->queryInt("select count(*) from tbl_SysMessages"), 0);
    EXPECT_EQ(std::count(second.captions.begin(), second.captions.end(),
                         "First time execution, creating database..."),
              0);
    // The progress total a full second start reaches.
    EXPECT_EQ(StartupProgress().total, 81);
}

// The clean-up of the last run's failed jobs keeps the row of a move whose answer was lost while a
// live bet still holds the order the move was sent for: the look-ups after the start read there
// that the move's rest may stand somewhere, and wait for it.
TEST_F(StartupTest, SecondStartKeepsTheRowOfALostMoveWhoseBetStillWaits) {
    writeIni("start_stopped=0\n");
    FakeHost first;
    ASSERT_EQ(start(first), StartupOutcome::Running);
    // Bet 111 is live (status U, not deleted), and bet 222 is cancelled and deleted. Of four
    // failed replaceOrders rows, only one names a bet in parameters3 that is still live.
    AppDbConnection()->exec(
        "delete from tbl_SysRetrieve2;"
        "insert into tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
        "noTrig, "
        "Deleted) values (1, '1.1', 1, 1, 'LIMIT', 'U', 111, 1, 0), (1, '1.1', 1, 1, 'LIMIT', 'C', 222, 1, "
        "1);"
        "insert into tbl_SysRetrieve2 (process, result_txt, parameters, parameters3) values "
        "('replaceOrders', 'ERROR unreadable answer', '1', '111'), "
        "('replaceOrders', 'ERROR unreadable answer', '2', '222'), "
        "('replaceOrders', 'ERROR timeout', '1', NULL), ('replaceOrders', 'ERROR timeout', '1', '');");

    FakeHost second;
    ASSERT_EQ(start(second), StartupOutcome::Running);
    // Only the row for live bet 111 is left. The others, including those with NULL or empty
    // parameters3, are removed.
    EXPECT_EQ(AppDbConnection()->queryText(
                  "select group_concat(parameters3) from tbl_SysRetrieve2 where process = 'replaceOrders'"),
              "111");
}

// With the real job broker: the first start installs it without the self-test,
// the second tests it with a ping job; the jobs start-up queues stay even when
// the broker has run them before the clean-up of the previous run.
TEST_F(StartupTest, BrokerSelfTestOnlyOnAnExistingDatabase) {
    writeIni("");
    FakeHost first;
    first.realBroker = true;
    // On a new database the broker is installed without a self-test.
    ASSERT_EQ(start(first), StartupOutcome::Running) << log();
    EXPECT_EQ(log().find("Testing ServiceBroker"), std::string::npos);
    EXPECT_NE(log().find("CreateServiceBroker success"), std::string::npos) << log();

    FakeHost second;
    second.realBroker = true;
    ASSERT_EQ(start(second), StartupOutcome::Running) << log();
    const std::string text = log();
    // On the second start the self-test line comes before its success line.
    const auto test = text.find("Testing ServiceBroker\r\n"),
               success = text.find("Testing ServiceBroker success");
    ASSERT_NE(test, std::string::npos) << text;
    ASSERT_NE(success, std::string::npos) << text;
    EXPECT_LT(test, success);
    std::vector<std::string> processes;
    auto st = AppDbConnection()->prepare(
        "select process from tbl_SysRetrieve2 where process in "
        "('getMeetings', 'listCurrencyRates', 'getAccountFunds') order by ID");
    // Only start-up's own jobs: the jobs they lead to (listEvents after getMeetings) may follow at once.
    while (st.step()) processes.push_back(st.getText(0));
    // The first run's getAccountFunds may have been dropped by the clean-up, so only the last
    // three processes are compared.
    const std::vector<std::string> expected{"getAccountFunds", "getMeetings", "listCurrencyRates",
                                            "getAccountFunds"};
    // The first run's getAccountFunds stays only when it ended "OK" or never ran.
    ASSERT_GE(processes.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(processes.end() - 3, processes.end()),
              std::vector<std::string>(expected.end() - 3, expected.end()));
}

// What a killed run left queued calls the exchange only once this run is logged in and has
// looked up its orders: then it goes out, with the session, and no session error asks for a
// second login. Jobs that need no session run at once.
TEST_F(StartupTest, AKilledRunsQueuedPlacementsGoOutOnlyAfterTheLogin) {
    namespace ex = core::exchange;
    // A simulated exchange with markets, which records every request it gets.
    test::SimExchange sim;
    writeIni("");
    FakeHost first;
    first.realBroker = true;
    ASSERT_EQ(start(first), StartupOutcome::Running) << log();
    auto* db = AppDbConnection();
    // Picks the first open, not in-play WIN market with runners and takes its first runner for the
    // bets below.
    const auto markets =
        nlohmann::json::parse(sim->control("markets", R"({"status":"OPEN","inplay":false})"))["markets"];
    std::string marketId, selection;
    for (const auto& m : markets)
        if (m["marketType"] == "WIN" && !m["runners"].empty()) {
            marketId = m["marketId"].get<std::string>();
            selection = std::to_string(m["runners"][0]["selectionId"].get<int64_t>());
            break;
        }
    ASSERT_FALSE(marketId.empty());
    // Jobs are sent to the simulator rather than to a real endpoint.
    db->execute("update tbl_SysCfg set value=? where Codice='DefaultEndPoint'", sim.bettingUrl());
    db->execute(
        "insert into tbl_Races (ID, Data, EventId, IsParent, MarketName, marketType, eventType, "
        "numberOfWinners, MarketStatus, BFMarketID_W_J, in_play) "
        "values (1, '2026-05-01 14:00:00.000', 'E1', 1, 'R1', 'WIN', 'Horse Racing', 1, 'OPEN', ?, 0)",
        marketId);
    db->execute("insert into tbl_Horses (ID, SelectionID, Nome) values (1, ?, 'One')", selection);
    db->execute(
        "insert into tbl_Races_Horses (ID, ID_Race, ID_Horse, RunnerName, BFMarketID_W_J, BFSelectionID) "
        "values (101, 1, 1, 'One', ?, ?)",
        marketId, selection);
    // The run is killed: its broker is gone, and what it queued since stays open.
    StopJobBroker(std::chrono::milliseconds(500));
    constexpr int kPlacements = 6;
    // Each trade and bet is inserted with noTrig 0. The count below checks that this leaves
    // kPlacements open placeOrders jobs.
    for (int i = 0; i < kPlacements; ++i) {
        db->exec(
            "insert into tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status) "
            "values (1, 1, 101, 0, 'O')");
        db->execute(
            "insert into tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, RequiredPrice, OriginalSize, OriginalPrice, Status, BidType, ID_Strategy, "
            "Persistence, noTrig) values (1, ?, 1, ?, ?, 1, 'LIMIT', 5, 900, 5, 900, 'N', 'B', 0, 'LAPSE', "
            "0)",
            marketId, selection, db->lastInsertRowId());
    }
    // PlayWav needs no session, so it must run while the login is still going on.
    db->exec("insert into tbl_SysRetrieve2 (process, parameters) values ('PlayWav', 'none')");
    // Its logout and its sweep of the orders: pointless once this run has logged in and looked.
    db->exec(
        "insert into tbl_SysRetrieve2 (process, parameters, parameters3) values ('LogOut', '', ''), "
        "('listCurrentOrders', '', 'sweep')");
    ASSERT_EQ(db->queryInt("select count(*) from tbl_SysRetrieve2 where process='placeOrders' and "
                           "ifnull(completed,0)=0"),
              kPlacements);

    // A fresh process has no session token.
    ex::RegisterSessionToken("");  // a new process has no session
    FakeHost second;
    second.realBroker = true;
    bool soundRanBeforeLogin = false;
    // During the login the bridge is configured first. After 400 ms the PlayWav job must already
    // be OK, and only then is the session registered.
    second.onLogin = [&] {
        // The bridge knows the exchange from the start of the login; the user takes a moment.
        ex::ConfigureBridge(
            ex::BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), folder_.path() / "silks"));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        soundRanBeforeLogin = test::WaitUntil([] {
            return AppDbConnection()->queryText(
                       "select result_txt from tbl_SysRetrieve2 where process='PlayWav'") ==
                   std::optional<std::string>("OK");
        });
        ex::RegisterSessionToken(sim.login());
        return 1;
    };
    second.onOrders = [] {
        // The real look-up of orders on the exchange, which the release of held jobs must follow.
        return processor::orders::CheckOrdersAtStartup(*AppDbConnection(), Clock::program());
    };
    ASSERT_EQ(start(second), StartupOutcome::Running) << log();
    db = AppDbConnection();
    const auto openPlacements = [&] {
        return db
            ->queryInt(
                "select count(*) from tbl_SysRetrieve2 where process='placeOrders' and "
                "ifnull(completed,0)=0")
            .value_or(-1);
    };
    // Waits until the broker has sent every placement.
    test::WaitUntil([&] { return openPlacements() == 0; });
    EXPECT_EQ(openPlacements(), 0);

    EXPECT_TRUE(soundRanBeforeLogin);
    int placed = 0, beforeLogin = 0;
    bool loggedIn = false;
    // Counts json-rpc calls made before the first login request. There must be none, so nothing
    // went out without a session.
    for (const auto& r : sim->requests()) {
        if (r.path.find("/api/login") == 0) loggedIn = true;
        if (r.path.find("json-rpc") == std::string::npos) continue;
        if (!loggedIn) ++beforeLogin;
        if (r.body.find("SportsAPING/v1.0/placeOrders") != std::string::npos) ++placed;
    }
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(beforeLogin, 0);
    EXPECT_EQ(placed, kPlacements);
    const auto& calls = second.calls;
    // No session error may trigger a second login.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "login"), 1);
    EXPECT_LT(std::find(calls.begin(), calls.end(), "orders"),
              std::find(calls.begin(), calls.end(), "release"));
    // The log counts the held jobs as the six placements plus the logout and the sweep.
    EXPECT_NE(log().find("held until the login: " + std::to_string(kPlacements + 2) + " released"),
              std::string::npos)
        << log();
    EXPECT_EQ(cfg("login_error"), 0);
    EXPECT_EQ(db->queryInt("select count(*) from tbl_Bets where Status='U' and BF_Bet_ID is not null"),
              kPlacements);
    // The logout and the sweep are marked SKIP and never started.
    EXPECT_EQ(db->queryInt("select count(*) from tbl_SysRetrieve2 where process in ('LogOut', "
                           "'listCurrentOrders') and result_txt='SKIP' and Started is null"),
              2);
    // The old run's logout must not reach the exchange.
    for (const auto& r : sim->requests()) EXPECT_EQ(r.path.find("/api/logout"), std::string::npos);
    // The session token is process-wide and is cleared for later tests.
    ex::RegisterSessionToken("");
}

// The last run ended with betting slowed for want of funds (six placements in a row refused); the
// account was funded meanwhile. The next start's clock check finds no refusal of its own to slow
// betting for: the trigger clock runs at the profile's interval and nothing says funds are short.
TEST_F(StartupTest, AStartBringsBackNoSlowingForWantOfFundsOfTheLastRun) {
    writeIni("start_stopped=0\n");
    FakeHost first;
    ASSERT_EQ(start(first), StartupOutcome::Running);
    // One service tick on the running first start.
    core::service::sp_main(*AppDbConnection(), 0);
    // Sets the state the last run would have left: six refusals in a row, a refused stake, and low
    // funds set.
    AppDbConnection()->exec(
        "update tbl_SysCfg set ValueNum = case Codice when 'nofunds' then 6 when 'nofunds_stake' then 500 "
        "else 1 end where Codice in ('nofunds', 'nofunds_stake', 'nofunds_low')");
    // The network check sees the refusals, turns on sy_mon and slows the trigger clock to 15000
    // ms.
    core::service::CheckNetworkStatus(*AppDbConnection());
    ASSERT_EQ(cfg("sy_mon"), 1);
    ASSERT_EQ(cfg("clock_trig"), 15000);

    FakeHost second;
    ASSERT_EQ(start(second), StartupOutcome::Running);
    // The first tick of the new run checks the counters it started with.
    core::service::sp_main(*AppDbConnection(), 0);  // the first tick checks the counters
    EXPECT_EQ(cfg("nofunds"), 0);
    // Nor what would have lifted it: the stake refused, and the funds read (none yet in this run).
    EXPECT_EQ(AppDbConnection()->queryInt(
                  "select count(*) from tbl_SysCfg where Codice in ('nofunds_stake', 'nofunds_low') and "
                  "ValueNum is null"),
              2);
    EXPECT_EQ(cfg("sy_mon"), 0);
    // The clock is back at the profile's trigger interval.
    EXPECT_EQ(cfg("clock_trig"), 500);  // field 22 of the active profile
    EXPECT_EQ(
        AppDbConnection()->queryInt("select count(*) from tbl_SysMessages where Text like 'Unsufficient%'"),
        0);
}

TEST_F(StartupTest, OnlyStartStoppedZeroRunsTheService) {
    // Only the exact text "0" runs the service. A leading space, "00", a missing line and "1" all
    // leave it stopped.
    const struct {
        const char* line;
        const char* call;
    } cases[] = {{"start_stopped=0\n", "run"},
                 {"start_stopped= 0\n", "stop"},
                 {"start_stopped=00\n", "stop"},
                 {"", "stop"},
                 {"start_stopped=1\n", "stop"}};
    for (const auto& c : cases) {
        writeIni(c.line);
        FakeHost host;
        ASSERT_EQ(start(host), StartupOutcome::Running) << c.line;
        EXPECT_EQ(host.calls.back(), c.call) << c.line;
        // service_stop_request is 0 when the service runs and 1 otherwise.
        EXPECT_EQ(cfg("service_stop_request"), std::string(c.call) == "run" ? 0 : 1) << c.line;
    }
}

TEST_F(StartupTest, RefusedOrCancelledLoginRunsTheShutDown) {
    // A refused login (0) and a cancelled one (-1) end the same way.
    for (int result : {0, -1}) {
        writeIni("");
        FakeHost host;
        host.loginResult = result;
        EXPECT_EQ(start(host), StartupOutcome::ShutDown);
        EXPECT_EQ(host.calls.back(), "shutdown");
        // This path ends in the shut-down sequence, not in "Exit program.", and the tray icon is
        // never loaded.
        EXPECT_EQ(log().find("Exit program."), std::string::npos);
        EXPECT_EQ(log().find("Loading system tray icon"), std::string::npos);
    }
}

TEST_F(StartupTest, AccountCheckFailureStopsWithExitProgram) {
    writeIni("");
    FakeHost host;
    host.accountCheck = 0;
    // A failed account check stops before the main windows load, and the log ends with "Exit
    // program.".
    EXPECT_EQ(start(host), StartupOutcome::Stopped);
    const std::string text = log();
    EXPECT_EQ(text.substr(text.size() - 15), "Exit program.\r\n");
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "windows"), 0);
}

TEST_F(StartupTest, ADatabaseOfANewerProgramStopsStartUpBeforeAnythingRuns) {
    writeIni("");
    FakeHost first;
    ASSERT_EQ(start(first), StartupOutcome::Running) << log();
    // Marks the database as made by a schema one newer than this program knows.
    const int newer = ProgramSchemaVersion() + 1;
    AppDbConnection()->exec("update tbl_SysSchemaVersion set Version = " + std::to_string(newer));

    FakeHost second;
    EXPECT_EQ(start(second), StartupOutcome::Stopped);
    const std::string text = log();
    EXPECT_NE(text.find("ERROR: The database TarvolenDB was made by a newer version of Tarvolen (schema " +
                        std::to_string(newer) + "); this program knows schema " +
                        std::to_string(ProgramSchemaVersion()) + "."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 15), "Exit program.\r\n");
    // Only the status window was shown: no broker, login or windows.
    EXPECT_EQ(second.calls, (std::vector<std::string>{"show"}));
}

TEST_F(StartupTest, ErrorHandlerWithTrappingOnAndSkippingWithItOff) {
    writeIni("");
    FakeHost trapped;
    // With manage_errors=1 the exception from the version step is trapped. The log gets "ERROR: 0
    // no version" and start-up stops.
    trapped.versionThrows = true;
    EXPECT_EQ(start(trapped), StartupOutcome::Stopped);
    const std::string text = log();
    EXPECT_NE(text.find("ERROR: 0 no version\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 15), "Exit program.\r\n");

    // With manage_errors=0 the error is logged without the "0 " and start-up goes on to Running.
    writeIni("", "0");
    FakeHost skipping;
    skipping.versionThrows = true;
    EXPECT_EQ(start(skipping), StartupOutcome::Running) << log();
    EXPECT_NE(log().find("ERROR: no version"), std::string::npos);
}

// With error trapping on, the handler posts the log (secrets masked) to the
// endpoint a setting names, then stops with "Exit program.".
TEST_F(StartupTest, ErrorHandlerPostsTheMaskedLogWhenAnEndpointIsSet) {
    // The local simulated server records what it receives, so the upload can be checked.
    sim::Exchange server(sim::Config{});
    server.start();
    // Any address of the local exchange that records what it receives does as the endpoint.
    writeIni("pwd=hunter2\nsetup_log_url=" + server.baseUrl() + "/api/keepAlive\n");
    // `startBeforeWindows` is called directly here, so the connections left by earlier work are
    // freed first.
    releaseAppDbConnection();
    releaseMasterDbConnection();
    ASSERT_TRUE(startBeforeWindows(folder_.path()).proceed);
    // A log line containing the secret value must reach the server with that value masked.
    WriteLog("a line that happens to hold hunter2");
    FakeHost host;
    host.versionThrows = true;
    EXPECT_EQ(RunStartup(host), StartupOutcome::Stopped);
    std::string body;
    // Takes the body of the last request to the upload path.
    for (const auto& r : server.requests())
        if (r.path.find("/api/keepAlive") != std::string::npos) body = r.body;
    EXPECT_NE(body.find("ERROR: 0 no version"), std::string::npos) << body;
    EXPECT_NE(body.find("a line that happens to hold ***"), std::string::npos);
    EXPECT_EQ(body.find("hunter2"), std::string::npos);
    server.stop();
}

TEST(StartupSecrets, LogUploadMasksTheSecretsOfTheSettings) {
    TestFolder folder;
    folder.write("tarvolen.ini", "pwd=hunter2\nProxyServerPassword=pp\ndbpwd=\n");
    SetProgramFolder(folder.path());
    // Every occurrence of each secret setting's value is replaced by ***.
    EXPECT_EQ(maskSecrets("login hunter2 proxy pp end"), "login *** proxy *** end");
    // Plain http leaves the machine only to a loopback address.
    EXPECT_FALSE(uploadSetupLog("http://example.com/service/get_setup_log.asp", "x"));
    SetProgramFolder({});
}

// --- Shut-down ------------------------------------------------------------------

class RecordingShutdown final : public ShutdownHost {
  public:
    void showClosing() override { calls.push_back("closing"); }
    void stopTrayClocks() override { calls.push_back("clocks off"); }
    void processEvents() override {}
    void closeOtherWindows() override { calls.push_back("close windows"); }
    std::string sessionToken() override { return token; }
    void logout() override { calls.push_back("logout"); }
    bool stopBroker(const BrokerStopTimes&) override {
        // Recording the call before throwing shows that a broker that fails to stop does not end
        // the sequence.
        calls.push_back("stop broker");
        throw std::runtime_error("broken connection");
    }
    void unloadTray() override { calls.push_back("unload tray"); }
    void closeStatusWindow() override { calls.push_back("close status"); }
    std::string token;
    std::vector<std::string> calls;
};

TEST(Shutdown, FinalLinesInOrderAndLogoutOnlyWithAToken) {
    TestFolder folder;
    OpenLog(folder.path() / "LogTarvolen.txt");
    std::vector<StartupProgressValue> progress;
    // Records the progress each log event carries during shut-down.
    const int sink = addLogSink([&](const LogEvent& e) {
        progress.push_back({e.progressCount, e.progressTotal});
    });
    // Progress left over from start-up, which shut-down must replace with its own count.
    SetStartupProgress(70, 81);
    RecordingShutdown host;
    RunShutdown(host);
    // Without a session token there is no logout. The thrown broker error still lets the tray and
    // status window close.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"closing", "clocks off", "close windows", "stop broker",
                                                    "unload tray", "close status"}));
    const std::string text = TestFolder::read(folder.path() / "LogTarvolen.txt");
    const auto a = text.find("Releasing service broker"), b = text.find("Unload system tray icon"),
               c = text.find("Unload exe");
    ASSERT_NE(c, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(text.find("ERROR: shut-down: broken connection"), std::string::npos);
    // Shut-down logs four progress events, ending at 4 of 4.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back().count, 4);
    EXPECT_EQ(progress.back().total, 4);

    RecordingShutdown withToken;
    withToken.token = "tok";
    RunShutdown(withToken);
    // With a token, the logout comes just before the broker stops.
    EXPECT_EQ(withToken.calls[3], "logout");
    removeLogSink(sink);
    closeLog();
}

// Another program holds the database's write lock while the windows close: the first layout save
// waits its bound (also after a timer of the thread gave up before), the others try once, and the
// sequence goes on to its end.
TEST(Shutdown, LayoutsSavedUnderAnOutsideLockWaitOnceThenTryOnce) {
    TestFolder folder;
    const std::string file = (folder.path() / "TarvolenDB.db").string();
    auto mine = db::Connection::open(file, {.create = true});
    // WAL mode lets the outside connection hold the write lock with `BEGIN IMMEDIATE` while this
    // one waits.
    mine->exec("PRAGMA journal_mode = WAL; CREATE TABLE layout (k TEXT)");
    auto outside = db::Connection::open(file);
    outside->exec("BEGIN IMMEDIATE");

    // The host tries to save three layouts while the windows close, and times each save.
    struct Host final : ShutdownHost {
        db::Connection* db = nullptr;
        std::vector<double> waits;  // ms, of each save
        bool lastClosed = false;
        void showClosing() override {}
        void stopTrayClocks() override {}
        void processEvents() override {}
        void closeOtherWindows() override {
            for (int w = 0; w < 3; ++w) {
                const auto t0 = std::chrono::steady_clock::now();
                EXPECT_THROW(db->exec("INSERT INTO layout VALUES ('window')"), db::DbBusy);
                waits.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
        }
        std::string sessionToken() override { return {}; }
        void logout() override {}
        bool stopBroker(const BrokerStopTimes&) override { return true; }
        void unloadTray() override {}
        void closeStatusWindow() override { lastClosed = true; }
    } host;
    host.db = mine.get();
    {
        // A timer-kind limit of 50 ms: this write gives up early. It must not use up the first
        // layout save's full wait.
        db::WaitLimit tick(std::chrono::milliseconds(50), db::WaitLimit::Kind::Tick);
        EXPECT_THROW(mine->exec("INSERT INTO layout VALUES ('timer')"), db::DbBusy);
    }
    // A second wait would last the whole bound; a try, even on a busy machine, takes far less.
    RunShutdown(host, {.layouts = std::chrono::milliseconds(1000)});
    ASSERT_EQ(host.waits.size(), 3u);
    // The first save waited about its whole bound.
    EXPECT_GE(host.waits[0], 950);
    // The later saves only try once, so they end far sooner than the bound.
    EXPECT_LT(host.waits[1], 900);
    EXPECT_LT(host.waits[2], 900);
    // The sequence still reached its last step.
    EXPECT_TRUE(host.lastClosed);
    outside->exec("ROLLBACK");
    // Once the lock is released, writes go through again.
    mine->exec("INSERT INTO layout VALUES ('after')");  // the lock free again: writes go through
}

// --- Single instance and locale ---------------------------------------------------

TEST(SingleInstance, SecondLockOnTheSameFolderIsRefusedUntilTheFirstEnds) {
    TestFolder folder;
    std::unique_ptr<InstanceLock> first, second;
    // The lock is held per folder. A second acquire on the same folder is refused, and the pointer
    // is left empty.
    EXPECT_EQ(InstanceLock::acquire(folder.path(), first), InstanceLock::Result::Acquired);
    EXPECT_EQ(InstanceLock::acquire(folder.path(), second), InstanceLock::Result::AlreadyRunning);
    EXPECT_FALSE(second);
    first.reset();
    // After the first lock is released, the folder can be locked again.
    EXPECT_EQ(InstanceLock::acquire(folder.path(), second), InstanceLock::Result::Acquired);
    TestFolder other;
    std::unique_ptr<InstanceLock> elsewhere;
    // A different folder is locked independently.
    EXPECT_EQ(InstanceLock::acquire(other.path(), elsewhere), InstanceLock::Result::Acquired);
}

TEST(LocaleSeparators, FromTheLocalesRadix) {
    const struct {
        // A '.' radix gives ',' as the group digit, and a ',' radix gives '.'. Empty or blank
        // input gives the defaults '.' and ','.
        std::string radix, decimal, group;
    } cases[] = {{".", ".", ","},
                 {",", ",", "."},
                 {"", ".", ","},
                 {"  ", ".", ","},
                 {std::string(",\0x", 3), ",", "."}};
    for (const auto& c : cases) {
        const auto s = separatorsFromRadix(c.radix);
        EXPECT_EQ(s.DecimalSeparator, c.decimal);
        EXPECT_EQ(s.GroupDigit, c.group);
    }
    EXPECT_EQ(localeSeparators("C").DecimalSeparator, ".");
    // An unknown locale name falls back to '.'.
    EXPECT_EQ(localeSeparators("no_such_locale").DecimalSeparator, ".");
}

}  // namespace
}  // namespace tarvolen::core::startup

#include <sys/wait.h>

#include <cstdio>

#include "support/test_paths.h"

namespace tarvolen::core::startup {
namespace {

// The program itself, started while another instance holds the folder: it says
// so and ends, and the running instance's log keeps its content.
TEST(SingleInstance, SecondProgramLeavesTheFirstInstancesLogAlone) {
    // Runs the built program while this test holds the folder's lock. The second program must
    // report that an instance is already running and exit with a non-zero status, without touching
    // the log.
    TestFolder folder;
    folder.write("tarvolen.ini", "manage_errors=1\n");
    const auto log = folder.write("LogTarvolen.txt", "the first instance's lines\r\n");
    std::unique_ptr<InstanceLock> first;
    ASSERT_EQ(InstanceLock::acquire(folder.path(), first), InstanceLock::Result::Acquired);
    // The display variables are removed so that no window can open. stderr is merged into the
    // captured output.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                std::string(TARVOLEN_BINARY_DIR) + "/tarvolen' --home '" +
                                folder.path().string() + "' 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    // A normal exit with a non-zero code; a crash would fail the first condition.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(out.find(kAlreadyRunningText), std::string::npos) << out;
    // The running instance's log is unchanged, byte for byte.
    EXPECT_EQ(TestFolder::read(log), "the first instance's lines\r\n");
}

}  // namespace
}  // namespace tarvolen::core::startup
