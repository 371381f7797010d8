// The service switch and the two clocks, driven tick by tick with fake timers
// and a recording window side.

#include "core/service/service_control.h"

#include <algorithm>
#include <future>
#include <thread>

#include "core/base/log.h"
#include "service_fixture.h"

namespace tarvolen::test {
namespace {

namespace svc = core::service;
using V = std::vector<std::string>;

// A timer whose whole state is these two fields, read by the tests after each tick. It starts
// disabled with an interval of 100 ms.
struct FakeTimer final : svc::ClockTimer {
    void setEnabled(bool on) override { on_ = on; }
    bool enabled() const override { return on_; }
    void setInterval(int ms) override { interval_ = ms; }
    int interval() const override { return interval_; }
    bool on_ = false;
    int interval_ = 100;
};

// Window side that records each call it gets in calls, in order. exchangeLogin returns login's
// result, or 1 when login is unset. The two connect calls return master and app, which tests set
// to 0 or -1 to make a reconnection fail.
struct FakeHost final : svc::ServiceHost {
    void setTrayIcon(int id) override { icon = id; }
    void updateIcon() override { ++iconUpdates; }
    void setServiceMenus(bool running) override { stopEnabled = running; }
    void showMonitorServiceState(bool running) override { monitor.push_back(running); }
    bool isFormLoaded(const std::string& name) override {
        return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
    }
    void reloadMainStrategies() override { calls.push_back("reloadMainStrategies"); }
    int exchangeLogin() override {
        calls.push_back("login");
        return login ? login() : 1;
    }
    std::string loginStatus() override { return status; }
    void shrinkDatabase() override { calls.push_back("shrink"); }
    void closeOtherWindows(bool failed) override { calls.push_back(failed ? "close failed" : "close"); }
    void reopenWindows() override { calls.push_back("reopen"); }
    void showStatusWindow() override { calls.push_back("show status"); }
    void hideStatusWindow() override { calls.push_back("hide status"); }
    void unloadTrayWindow() override { calls.push_back("unload tray"); }
    void releaseConnections() override { calls.push_back("release"); }
    int connectMasterDatabase() override { return master; }
    int connectDatabase() override { return app; }

    int icon = 0, iconUpdates = 0;
    // Follows the running flag given to setServiceMenus.
    bool stopEnabled = false;
    std::vector<bool> monitor;
    V loaded, calls;
    std::function<int()> login;
    std::string status = "SUCCESS";
    int master = 1, app = 1;
};

// The controller reads the connection through a lambda over conn, so setting conn to nullptr makes
// its next tick see no database. Every log text lands in log.
class ServiceControlTest : public ServiceDbTest {
  protected:
    void SetUp() override {
        core::setManageErrors(true);
        sink = core::addLogSink([this](const core::LogEvent& e) { log.emplace_back(e.text); });
    }
    void TearDown() override { core::removeLogSink(sink); }

    // process is pasted into the filter as it is, so it must be a plain name without quotes.
    std::vector<std::string> params(const std::string& process) {
        V out;
        for (const auto& j : jobs("process = '" + process + "'")) out.push_back(j.parameters);
        return out;
    }

    // The timers and host are declared above service, so they are built before the controller that
    // is handed them.
    FakeTimer mainTimer, trigTimer;
    FakeHost host;
    // Starts as the fixture's connection; tests set it to nullptr to take the database away from
    // the controller.
    core::db::Connection* conn = db.get();
    svc::ServiceController service{[this] { return conn; }, mainTimer, trigTimer, host, clock};
    V log;
    int sink = 0;
};

// Starting clears the flags and custom values, stamps the last-run date, and hides the job entry
// that is 121 s old while a fresh one stays visible. It switches on both timers, the menus and the
// monitor. Stopping sets the stop request, clears the date and switches everything off.
TEST_F(ServiceControlTest, StartResetsTheFlagsAndStopRecordsIt) {
    setCfgNum("timeouts", 7);
    setCfgNum("service_stop_request", 1);
    setCfgNum("minimize_service_status", 1);
    setCfgNum("sy_net", 1);
    db->exec(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, customvalue1, "
        "customvalue1b, customvalue1c) VALUES (1, 1, 1, 1, 2, 3)");
    // 121 s back from the test clock. group_concat below reads "x0 y1": the old entry's visible is
    // 0, the fresh one's is 1.
    const std::string old = core::db::formatDateTime(core::db::nowLocal(clock) - 121s);
    db->execute("INSERT INTO tbl_SysRetrieve2 (process, Datestamp) VALUES ('x', ?)", old);
    db->exec("INSERT INTO tbl_SysRetrieve2 (process) VALUES ('y')");
    host.loaded = {"frm_Monitor"};

    service.ServiceRun(true);
    // Start and stop each leave the tick count at -1, so the first main tick after a start is
    // numbered 0.
    EXPECT_EQ(service.clockTick(), -1);
    EXPECT_EQ(cfgNum("timeouts"), 0);
    EXPECT_EQ(cfgNum("service_stop_request"), 0);
    EXPECT_EQ(cfgNum("minimize_service_status"), 0);
    EXPECT_EQ(cfgNum("sy_net"), 0);
    EXPECT_EQ(cfgText("service_lastrun_date"), core::db::nowLocalText(clock));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE customvalue1 IS NOT NULL "
                           "OR customvalue1b IS NOT NULL OR customvalue1c IS NOT NULL"),
              0);
    EXPECT_EQ(db->queryText("SELECT group_concat(process || visible, ' ') FROM tbl_SysRetrieve2"), "x0 y1");
    EXPECT_TRUE(mainTimer.enabled());
    EXPECT_TRUE(trigTimer.enabled());
    EXPECT_EQ(host.icon, 1001);
    EXPECT_TRUE(host.stopEnabled);
    EXPECT_EQ(host.monitor, std::vector<bool>{true});

    // One main tick before the stop, so the stop is checked after the clocks have run.
    service.mainClockTick();
    service.ServiceRun(false);
    EXPECT_EQ(service.clockTick(), -1);
    EXPECT_EQ(cfgNum("service_stop_request"), 1);
    EXPECT_EQ(cfgText("service_lastrun_date"), "<null>");
    EXPECT_FALSE(mainTimer.enabled());
    EXPECT_FALSE(trigTimer.enabled());
    EXPECT_EQ(host.icon, 1000);
    EXPECT_FALSE(host.stopEnabled);
    EXPECT_EQ(messages(), (V{"Service start", "Service stop"}));
}

// Ticks 0 to 4 queue five sp_main jobs on queue 13. The sixth tick, number 5, finds five
// unfinished and queues nothing, but its number is used up, so once job 1 completes the next job
// carries "6". Setting every Datestamp 62 s back takes all five out of the count, and "7" follows.
TEST_F(ServiceControlTest, MainTicksQueueNumberedClockJobsUnderTheGate) {
    service.ServiceRun(true);
    for (int i = 0; i < 3; ++i) service.mainClockTick();
    EXPECT_EQ(params("sp_main"), (V{"0", "1", "2"}));
    EXPECT_EQ(jobs("process = 'sp_main'")[0].queue, 13);
    service.mainClockTick();
    service.mainClockTick();  // five unfinished now
    service.mainClockTick();
    EXPECT_EQ(count("sp_main"), 5);
    EXPECT_EQ(service.clockTick(), 5);  // the skipped tick is counted all the same
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE ID = 1");
    service.mainClockTick();
    EXPECT_EQ(params("sp_main").back(), "6");
    // Old unfinished jobs do not count.
    db->execute("UPDATE tbl_SysRetrieve2 SET Datestamp = ?",
                core::db::formatDateTime(core::db::nowLocal(clock) - 62s));
    service.mainClockTick();
    EXPECT_EQ(params("sp_main").back(), "7");
}

// A stop request written to the database stops queueing and the trigger timer, while the main
// timer keeps ticking. Clearing the request lets the next tick queue again.
TEST_F(ServiceControlTest, StopRequestFromTheDatabaseStopsQueueingButKeepsPolling) {
    service.ServiceRun(true);
    setCfgNum("service_stop_request", 1);
    setCfgNum("minimize_service_status", 1);
    service.mainClockTick();
    EXPECT_EQ(count("sp_main"), 0);
    EXPECT_FALSE(trigTimer.enabled());
    EXPECT_TRUE(mainTimer.enabled());
    EXPECT_FALSE(host.stopEnabled);
    EXPECT_EQ(host.icon, 1002);
    setCfgNum("service_stop_request", 0);
    service.mainClockTick();
    EXPECT_EQ(host.icon, 1002);  // suspended while running: jobs still queued
    // The tick made under the stop request queued no job and used no number, so the first job
    // queued is "0".
    EXPECT_EQ(params("sp_main"), V{"0"});
}

// clock_trig is read on a main tick, which gives the trigger timer's interval and base 15000 ms.
// After a trigger tick, that interval drops to 14980 and the main timer's interval becomes 480.
TEST_F(ServiceControlTest, TriggerIntervalFollowsClockTrigAndPaces) {
    service.ServiceRun(true);
    setCfgNum("clock_trig", 15000);
    service.mainClockTick();
    EXPECT_EQ(trigTimer.interval(), 15000);
    EXPECT_EQ(service.triggerClockBase(), 15000);
    service.triggerClockTick();
    // The base less the tick's time: none passes on the test's clock, and 20 ms are the least taken.
    EXPECT_EQ(trigTimer.interval(), 14980);
    EXPECT_EQ(mainTimer.interval(), 480);
}

// The trigger timer is disabled first to show that a tick turns it back on. Of seven ticks, the
// gate lets five trigbet jobs through, on queue 14.
TEST_F(ServiceControlTest, TriggerTicksQueueOnQueue14UnderTheGate) {
    service.ServiceRun(true);
    trigTimer.setEnabled(false);
    for (int i = 0; i < 7; ++i) service.triggerClockTick();
    auto t = jobs("process = 'trigbet'");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].queue, 14);
    EXPECT_TRUE(trigTimer.enabled());  // a tick never leaves it disabled
}

// Another connection's BEGIN IMMEDIATE holds the write lock through three rounds of both clocks.
// Each tick waits one bound and skips its writes, lockSkipsSince keeps the time of the first skip,
// each clock warns once, and no job is written. After the commit, the owed order sweep is queued
// once and each clock logs that 3 of its writes were skipped.
TEST_F(ServiceControlTest, ALockHeldElsewhereSkipsTheClocksWritesUntilItIsFree) {
    service.ServiceRun(true);
    setCfgNum("login_error", 1);  // each main tick logs in; the sweep of orders follows a login
    auto outside = fresh.open();
    outside->exec("BEGIN IMMEDIATE");
    EXPECT_EQ(service.lockSkipsSince(), "");
    const std::string firstSkip = core::db::nowLocalText(clock).substr(11, 8);  // hh:mm:ss
    for (int i = 0; i < 3; ++i) {
        // Each tick waits its bound once (the skip of a tick ends with it), and no longer.
        const auto start = std::chrono::steady_clock::now();
        service.mainClockTick();
        service.triggerClockTick();
        const auto took = std::chrono::steady_clock::now() - start;
        // 10 ms under two bounds leaves room for the timing of the waits.
        EXPECT_GE(took, 2 * svc::kClockWriteWait - 10ms);
        EXPECT_LT(took, 4s);  // far above two bounds, below one wait of a command
        // The test clock moves 1 s per round, so a later skip has a later time, and lockSkipsSince
        // staying at firstSkip shows it keeps the first.
        clock.t += 1s;
    }
    EXPECT_EQ(service.lockSkipsSince(), firstSkip);         // since the first skip
    EXPECT_EQ(host.calls, (V{"login", "login", "login"}));  // and no recovery
    EXPECT_TRUE(mainTimer.enabled());
    EXPECT_TRUE(trigTimer.enabled());
    auto lines = [&](const std::string& start) {
        return std::count_if(log.begin(), log.end(), [&](auto& l) { return l.starts_with(start); });
    };
    EXPECT_EQ(lines("WARNING: the database's write lock is held by another connection: the main clock"), 1);
    EXPECT_EQ(lines("WARNING: the database's write lock is held by another connection: the trigger clock"),
              1);
    EXPECT_EQ(jobs().size(), 0u);

    outside->exec("COMMIT");
    service.mainClockTick();
    EXPECT_EQ(service.lockSkipsSince(), "");
    EXPECT_EQ(count("listCurrentOrders"), 1);  // the sweep a login owed, once
    setCfgNum("login_error", 0);
    service.mainClockTick();
    service.triggerClockTick();
    EXPECT_EQ(count("listCurrentOrders"), 1);
    // The main ticks made while login_error was set queued no sp_main, so the first one after
    // clearing it queues "0".
    EXPECT_EQ(params("sp_main"), V{"0"});
    EXPECT_EQ(count("trigbet"), 1);
    EXPECT_EQ(lines("The main clock queues again (3 of its writes skipped"), 1);
    EXPECT_EQ(lines("The trigger clock queues again (3 of its writes skipped"), 1);
}

// A write of the program's own that lasts 150 ms is waited out, not skipped. Each tick queues its
// job once the worker commits, with no skip recorded and no warning logged.
TEST_F(ServiceControlTest, TheProgramsOwnWriterHoldingTheLockIsWaitedForNotSkipped) {
    service.ServiceRun(true);
    for (int i = 0; i < 2; ++i) {
        // A worker of the program holds the lock longer than the clocks' bound.
        auto worker = std::async(std::launch::async, [this] {
            auto c = fresh.open();
            core::db::Transaction tx(*c);
            c->exec("UPDATE tbl_SysCfg SET ValueNum = ValueNum WHERE Codice = 'sy_net'");
            std::this_thread::sleep_for(150ms);
            tx.commit();
        });
        // The 30 ms pause lets the worker take the lock first, so the ticks meet it held.
        std::this_thread::sleep_for(30ms);
        service.mainClockTick();
        service.triggerClockTick();
        worker.get();
    }
    EXPECT_EQ(count("sp_main"), 2);
    EXPECT_EQ(count("trigbet"), 2);
    EXPECT_EQ(service.lockSkipsSince(), "");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("WARNING"); }), 0);
}

// A write of the program's own stays open until the test releases it. The first main tick waits
// until the write has held the lock for kClockOwnWriteWait, then skips and records ownWorkSince,
// not lockSkipsSince, while later ticks skip at once. After the release, each clock queues one job
// and the main clock logs one skipped write.
TEST_F(ServiceControlTest, ALongWriteOfTheProgramsOwnSkipsTheClocksAndIsToldApart) {
    service.ServiceRun(true);
    std::atomic<bool> held{false};
    std::chrono::steady_clock::time_point heldSince;  // the worker takes the lock after it
    std::promise<void> done;
    auto worker = std::async(std::launch::async, [this, &held, &heldSince, release = done.get_future()] {
        auto c = fresh.open();
        heldSince = std::chrono::steady_clock::now();
        core::db::Transaction tx(*c);
        c->exec("UPDATE tbl_SysCfg SET ValueNum = ValueNum WHERE Codice = 'sy_net'");
        held = true;
        release.wait();
        tx.commit();
    });
    while (!held) std::this_thread::yield();
    // Taken only after the spin above has seen the worker hold the lock, so the first tick surely
    // meets it held.
    const std::string firstSkip = core::db::nowLocalText(clock).substr(11, 8);
    service.mainClockTick();
    // The tick waited until the program's writer had held the lock for the bound.
    EXPECT_GE(std::chrono::steady_clock::now() - heldSince, svc::kClockOwnWriteWait - 10ms);
    EXPECT_EQ(service.ownWorkSince(), firstSkip);
    EXPECT_EQ(service.lockSkipsSince(), "");
    // While it goes on, a tick waits behind it no longer than behind another program: it ends at
    // once, where a wait of its own would last the whole bound, each time. The quickest of a few
    // such ticks is compared, so that a busy machine's pause in one of them is not taken for a wait.
    auto quickest = std::chrono::steady_clock::duration::max();
    // The test clock moves 1 s before each tick, so ownWorkSince staying at firstSkip shows it
    // keeps the first time.
    for (int i = 0; i < 3; ++i) {
        clock.t += 1s;
        const auto start = std::chrono::steady_clock::now();
        service.triggerClockTick();
        quickest = std::min(quickest, std::chrono::steady_clock::now() - start);
    }
    EXPECT_LT(quickest, svc::kClockOwnWriteWait - 100ms);
    EXPECT_EQ(service.ownWorkSince(), firstSkip);
    // None of the four skipped ticks wrote a job.
    EXPECT_EQ(jobs().size(), 0u);

    done.set_value();
    worker.get();
    service.mainClockTick();
    service.triggerClockTick();
    EXPECT_EQ(service.ownWorkSince(), "");
    EXPECT_EQ(count("sp_main"), 1);
    EXPECT_EQ(count("trigbet"), 1);
    auto lines = [&](const std::string& start) {
        return std::count_if(log.begin(), log.end(), [&](auto& l) { return l.starts_with(start); });
    };
    EXPECT_EQ(lines("WARNING: a long write of the program holds the database's write lock: the main clock"),
              1);
    // "1 of its writes": only the first main tick was skipped on the main clock; the three other
    // skipped ticks belong to the trigger clock.
    EXPECT_EQ(lines("The main clock queues again (1 of its writes skipped"), 1);
}

// The clock procedure has not run the jobs queued for it (here: no broker runs them): no price is
// polled meanwhile, and the main clock tells since when, until its jobs are run again.
TEST_F(ServiceControlTest, ClockJobsLeftUnrunShowAsTheProgramsOwnWork) {
    service.ServiceRun(true);
    const std::string gateClosed = core::db::nowLocalText(clock).substr(11, 8);
    for (int i = 0; i < 5; ++i) service.mainClockTick();
    EXPECT_EQ(service.ownWorkSince(), "");
    service.mainClockTick();  // five unfinished in the last minute: the gate holds the sixth
    EXPECT_EQ(count("sp_main"), 5);
    EXPECT_EQ(service.ownWorkSince(), gateClosed);
    clock.t += 2s;
    service.triggerClockTick();  // another clock's write goes through: the jobs are still not run
    service.mainClockTick();
    EXPECT_EQ(service.ownWorkSince(), gateClosed);
    EXPECT_EQ(service.lockSkipsSince(), "");

    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE process = 'sp_main'");
    service.mainClockTick();
    EXPECT_EQ(count("sp_main"), 6);
    EXPECT_EQ(service.ownWorkSince(), "");
}

// With login_error set, a main tick runs the login with the trigger timer off, queues no sp_main
// and queues one listCurrentOrders sweep. The next tick, with the error cleared by the login,
// turns the trigger timer back on and queues sp_main. With frm_LoginJ loaded, no further login is
// started.
TEST_F(ServiceControlTest, LoginErrorRunsTheLoginAndTheNextTickReenablesTheTrigger) {
    service.ServiceRun(true);
    setCfgNum("login_error", 1);
    // This login clears login_error itself. The check inside it shows the trigger timer is off
    // while the login runs.
    host.login = [&] {
        EXPECT_FALSE(trigTimer.enabled());
        setCfgNum("login_error", 0);
        return 1;
    };
    service.mainClockTick();
    EXPECT_EQ(host.calls, V{"login"});
    EXPECT_EQ(count("sp_main"), 0);
    // What the lost session kept from being recorded is swept up after the login.
    EXPECT_EQ(count("listCurrentOrders"), 1);
    service.mainClockTick();
    EXPECT_TRUE(trigTimer.enabled());
    EXPECT_EQ(count("sp_main"), 1);
    // While the login window is open, ticks only poll.
    setCfgNum("login_error", 1);
    host.loaded = {"frm_LoginJ"};
    service.mainClockTick();
    EXPECT_EQ(host.calls, V{"login"});
}

// A login that returns 0 with status "[cancel]" stops the main timer, closes the windows, shows
// the status window, unloads the tray and logs "Exit program.".
TEST_F(ServiceControlTest, CancelledLoginEndsInTheErrorDisplay) {
    service.ServiceRun(true);
    setCfgNum("login_error", 1);
    host.login = [] { return 0; };
    host.status = "[cancel]";
    service.mainClockTick();
    EXPECT_FALSE(mainTimer.enabled());
    EXPECT_EQ(host.calls, (V{"login", "close", "show status", "unload tray"}));
    EXPECT_NE(std::find(log.begin(), log.end(), "Exit program."), log.end());
}

// A refresh request is cleared whether or not frm_Main is loaded, and it reloads the strategies
// only when frm_Main is loaded. A shrink runs in the backup hour only when last_backup lies far
// enough back: 23 h is too recent and 30 h is not. backup_hour -1 with last_backup NULL starts no
// shrink.
TEST_F(ServiceControlTest, RefreshRequestAndBackupHour) {
    service.ServiceRun(true);
    setCfgNum("main_refresh_request", 1);
    service.mainClockTick();
    EXPECT_TRUE(host.calls.empty());  // main window closed: only cleared
    EXPECT_EQ(cfgNum("main_refresh_request"), 0);
    host.loaded = {"frm_Main"};
    setCfgNum("main_refresh_request", 1);
    service.mainClockTick();
    EXPECT_EQ(host.calls, V{"reloadMainStrategies"});

    host.calls.clear();
    const auto local = core::db::nowLocal(clock);
    // Hours since local midnight: at 14:37 local time this gives 14, so backup_hour matches the
    // current hour.
    const int hour = static_cast<int>(
        std::chrono::duration_cast<std::chrono::hours>(local - std::chrono::floor<std::chrono::days>(local))
            .count());
    setCfgNum("backup_hour", hour);
    // Cut to 19 characters, the same form the shrink test compares last_backup with.
    setCfgText("last_backup", core::db::formatDateTime(local - 23h).substr(0, 19));
    service.mainClockTick();
    EXPECT_TRUE(host.calls.empty());
    setCfgText("last_backup", core::db::formatDateTime(local - 30h).substr(0, 19));
    service.mainClockTick();
    EXPECT_EQ(host.calls, V{"shrink"});
    setCfgNum("backup_hour", -1);
    db->exec("UPDATE tbl_SysCfg SET value = NULL WHERE Codice = 'last_backup'");
    service.mainClockTick();
    EXPECT_EQ(host.calls, V{"shrink"});
}

// With no connection, a main tick releases the connections, closes the windows as failed, shows
// and then hides the status window, and reopens. Both timers end enabled, and exactly one "ERROR:
// frm_SysTray" line is logged.
TEST_F(ServiceControlTest, FailedTickReconnectsOnceAndReopens) {
    service.ServiceRun(true);
    conn = nullptr;  // the connection is gone
    service.mainClockTick();
    EXPECT_EQ(host.calls, (V{"release", "close failed", "show status", "hide status", "reopen"}));
    EXPECT_TRUE(mainTimer.enabled());
    EXPECT_TRUE(trigTimer.enabled());
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](auto& l) { return l.starts_with("ERROR: frm_SysTray"); }),
        1);
}

// A master connection returning 0 ends the program from a trigger tick: both timers go off, "Exit
// program." is logged once and no connection error is logged. With the master back and the
// application connection returning 0, a main tick logs exactly three lines, one of them the
// connection error.
TEST_F(ServiceControlTest, CancelledReconnectionReportsOnce) {
    service.ServiceRun(true);
    conn = nullptr;
    host.master = 0;
    service.triggerClockTick();
    EXPECT_FALSE(mainTimer.enabled());
    EXPECT_FALSE(trigTimer.enabled());
    EXPECT_EQ(std::count(log.begin(), log.end(), "Exit program."), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ERROR: Cannot connect to the database"), 0);
    host.master = 1;
    host.app = 0;
    log.clear();
    service.mainClockTick();
    EXPECT_EQ(log.size(), 3u);  // the error, the connection, the exit
    EXPECT_EQ(std::count(log.begin(), log.end(), "ERROR: Cannot connect to the database"), 1);
}

// A master connection returning -1 still lets the main tick reconnect and keep its timer, but the
// next trigger tick turns the main timer off and exits once.
TEST_F(ServiceControlTest, AMasterConnectionErrorStillReconnectsTheMainClockOnly) {
    service.ServiceRun(true);
    conn = nullptr;
    host.master = -1;
    service.mainClockTick();
    EXPECT_TRUE(mainTimer.enabled());  // the application connection came back
    service.triggerClockTick();
    EXPECT_FALSE(mainTimer.enabled());
    EXPECT_EQ(std::count(log.begin(), log.end(), "Exit program."), 1);
}

// With no database at all, starting still enables the main timer and sets the same icon as a start
// with a database.
TEST_F(ServiceControlTest, StartWithoutADatabaseStillSwitchesTheClocks) {
    conn = nullptr;
    service.ServiceRun(true);
    EXPECT_TRUE(mainTimer.enabled());
    EXPECT_EQ(host.icon, 1001);
}

}  // namespace
}  // namespace tarvolen::test
