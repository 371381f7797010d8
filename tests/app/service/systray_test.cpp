// The tray window: the service with real timers and a running broker, the
// menu and its guards, closing and reopening windows, the reset.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "app/gui/window_helpers.h"
#include "app/gui/window_registry.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/processor.h"
#include "core/service/clock_procedure.h"
#include "core/startup/settings_load.h"
#include "support/fresh_database.h"
#include "support/manual_clock.h"
#include "support/qt/stand_in_window.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

namespace proc = core::processor;
using app::service::frm_SysTray;
using app::service::TrayEnvironment;

class SysTrayTest : public ::testing::Test {
  protected:
    void SetUp() override { core::setManageErrors(true); }
    void TearDown() override {
        tray.reset();
        broker.reset();
        proc::RegisterJobHandler("sp_main", {});
        proc::RegisterJobHandler("trigbet", {});
    }
    void startBroker() {
        proc::BrokerOptions o;
        o.openConnection = fresh.factory();
        o.run = proc::MakeActivation({});
        broker = std::make_unique<proc::Broker>(std::move(o));
        broker->start();
    }
    void makeTray() {
        env.appDb = [this] { return db.get(); };
        env.broker = broker.get();
        env.openWindow = [this](const QString& name) -> QWidget* {
            opened << name;
            auto* w = new QWidget;
            w->setObjectName(name);
            w->setAttribute(Qt::WA_DeleteOnClose);
            return w;
        };
        tray = std::make_unique<frm_SysTray>(env);
    }
    QAction* item(const char* name) {
        return tray->menu()->findChild<QAction*>(name) ? tray->menu()->findChild<QAction*>(name)
                                                       : tray->findChild<QAction*>(name);
    }
    int64_t count(const std::string& where) {
        return db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE " + where).value_or(-1);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        auto st = db->prepare("SELECT Text FROM tbl_SysMessages ORDER BY ID");
        while (st.step()) out.push_back(st.getText(0));
        return out;
    }
    // Lets the window's timers run until `pred` holds (or the hang guard has passed).
    static bool waitFor(const std::function<bool()>& pred) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kHangGuardMs) {
            if (pred()) return true;
            QTest::qWait(20);
        }
        return pred();
    }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    std::unique_ptr<proc::Broker> broker;
    ManualClock still;  // the tray's clock where a test gives it one
    TrayEnvironment env;
    std::unique_ptr<frm_SysTray> tray;
    QStringList opened;
};

TEST_F(SysTrayTest, RunningServiceQueuesNumberedClockJobsAndTriggerJobs) {
    // The engine loop stands in as a no-op; the clock procedure is the real one.
    core::service::RegisterClockProcedure();
    proc::RegisterJobHandler("trigbet", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker();
    makeTray();
    EXPECT_FALSE(item("mStart")->isEnabled());
    EXPECT_FALSE(item("mStop")->isEnabled());
    tray->ServiceRun(true);
    EXPECT_TRUE(item("mStop")->isEnabled());
    EXPECT_FALSE(item("mStart")->isEnabled());
    EXPECT_EQ(tray->iconId(), 1001);
    ASSERT_TRUE(waitFor([&] {
        return count(
                   "process = 'sp_main' AND parameters IN ('0', '1', '2') AND queue = 13 AND completed = "
                   "1") == 3 &&
               count("process = 'trigbet' AND queue = 14 AND completed = 1") >= 1;
    }));
    // The clock procedure ran: its note carries the step markers.
    EXPECT_NE(
        db->queryText("SELECT note FROM tbl_SysRetrieve2 WHERE process = 'sp_main' AND parameters = '0'")
            .value_or("")
            .find("/getAccountFunds/"),
        std::string::npos);
    tray->ServiceRun(false);
    EXPECT_EQ(tray->iconId(), 1000);
    EXPECT_TRUE(item("mStart")->isEnabled());
    const auto beats = count("process IN ('sp_main', 'trigbet')");
    QTest::qWait(700);
    EXPECT_EQ(count("process IN ('sp_main', 'trigbet')"), beats);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Service start", "Service stop"}));
}

TEST_F(SysTrayTest, MenuAndItsGuards) {
    makeTray();
    QStringList captions;
    for (QAction* a : tray->menu()->actions())
        if (a->isVisible() && !a->isSeparator()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Markets", "Strategies", "Trades", "Statistic", "Options",
                                     "System Monitor", "Start service", "Stop service", "Exit"}));
    EXPECT_TRUE(tray->tooltip().endsWith(" v3.0")) << tray->tooltip().toStdString();
    EXPECT_NE(tray->menu(), nullptr);  // usable with or without a notification area

    QWidget dialog;
    dialog.setObjectName("frm_SqlConnection");
    tray->prepareContextMenu();
    EXPECT_FALSE(item("mExit")->isEnabled());
    tray->leftClick();
    EXPECT_TRUE(opened.isEmpty());  // the connection dialog is open: no main window

    QWidget* login = new QWidget;
    login->setObjectName("frm_LoginJ");
    dialog.setObjectName("other");
    tray->prepareContextMenu();
    EXPECT_TRUE(item("mExit")->isEnabled());
    tray->leftClick();
    EXPECT_TRUE(opened.isEmpty());
    delete login;
    tray->leftClick();
    EXPECT_EQ(opened, QStringList{"frm_Main"});

    // The balance tip.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 123.5 WHERE Codice = 'bf_balance_available'");
    tray->pointerResting();
    EXPECT_TRUE(tray->tooltip().startsWith("Balance: 123.5")) << tray->tooltip().toStdString();
    EXPECT_TRUE(tray->tooltip().endsWith("\r\n"));

    tray->HideMenus();
    EXPECT_FALSE(item("mRaces")->isVisible());
    tray->ShowMenus();
    EXPECT_TRUE(item("mRaces")->isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frm_Main") w->close();
}

TEST_F(SysTrayTest, OptionsStartsTheStagingFromTheSavedScope) {
    makeTray();
    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB', CountriesTmp = 'IE' WHERE ID = 7");
    tray->mOptions_Click();
    EXPECT_EQ(db->queryText("SELECT CountriesTmp FROM tbl_EventTypes WHERE ID = 7"), "GB");
    EXPECT_EQ(opened, QStringList{"frm_Options"});
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frm_Options") w->close();
}

TEST_F(SysTrayTest, ResetClosesTheWindowsReopensOnlyTheMainOnesAndRestoresTheServiceState) {
    startBroker();
    makeTray();
    auto* main = new QWidget;
    main->setObjectName("frm_Main");
    main->show();
    auto* trades = new QWidget;
    trades->setObjectName("frm_Trades");
    trades->show();
    auto* hidden = new QWidget;
    hidden->setObjectName("frm_Strategies");
    db->exec("INSERT INTO tbl_Races (BFMarketID_W_J) VALUES ('1.1')");
    bool reloadedAfterReset = false;
    env.reloadMainWindow = [&](bool afterReset) { reloadedAfterReset = afterReset; };
    tray = std::make_unique<frm_SysTray>(env);
    tray->resetTarvolen();  // stopped before: stopped after, the stop written twice
    QStringList reopen = tray->reopenList();
    reopen.sort();
    EXPECT_EQ(reopen, (QStringList{"frm_Main", "frm_Trades"}));
    EXPECT_EQ(opened, QStringList{"frm_Main"});
    EXPECT_TRUE(reloadedAfterReset);
    EXPECT_FALSE(app::gui::IsFormLoaded("frm_Trades"));
    EXPECT_FALSE(app::gui::IsFormLoaded("frm_Strategies"));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Races"), 0);
    EXPECT_FALSE(tray->serviceRunning());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Service stop", "Service stop"}));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frm_Main") w->close();
}

// Another program holds the database's write lock: the reset waits its bound, says the database is
// busy and begins nothing (no window closed, no data deleted, the service as it was).
TEST_F(SysTrayTest, ResetBeginsNothingWhileAnotherProgramHoldsTheWriteLock) {
    startBroker();
    env.lockWait = std::chrono::milliseconds(300);
    makeTray();
    auto* trades = new QWidget;
    trades->setObjectName("frm_Trades");
    trades->show();
    db->exec("INSERT INTO tbl_Races (BFMarketID_W_J) VALUES ('1.1')");
    auto outside = fresh.open();
    outside->exec("BEGIN IMMEDIATE");
    QString told;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told = box->text();
            box->close();
        }
    });
    closer.start(20);
    tray->resetTarvolen();
    closer.stop();
    EXPECT_TRUE(told.startsWith("The database is busy")) << told.toStdString();
    EXPECT_TRUE(app::gui::IsFormLoaded("frm_Trades"));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Races"), 1);
    EXPECT_TRUE(messages().empty());  // the service was not stopped
    outside->exec("ROLLBACK");
    delete trades;
}

TEST_F(SysTrayTest, AClickMakesTheTriggerFireAtOnceThenItPacesAgain) {
    // A tick's own time comes off the base: a clock that stands still makes it the least (20 ms),
    // however long the tick takes on a busy machine.
    still.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()));
    env.clock = &still;
    makeTray();
    tray->ServiceRun(true);
    tray->fireTriggerNow();
    EXPECT_EQ(tray->Timer2()->interval(), 1);
    ASSERT_TRUE(waitFor([&] { return count("process = 'trigbet'") >= 1; }));
    EXPECT_EQ(tray->Timer2()->interval(), 480);  // base 500 less the tick's time
    tray->stopClocksAndRemoveIcon();             // shut-down
    EXPECT_FALSE(tray->Timer1()->isActive());
    EXPECT_FALSE(tray->Timer2()->isActive());
}

// The main clock enables the trigger clock at each of its ticks: a trigger interval longer than the
// main clock's (the 15 s of a slowing for want of funds beside ticks of half a second; here 1.5 s
// beside 50 ms) still fires at its own pace, and a shorter interval, once set, takes over at once.
TEST_F(SysTrayTest, ATriggerIntervalLongerThanTheMainClocksFiresAtItsOwnPace) {
    // The clock procedure stands in as a no-op, so that clock_trig stays as the test sets it.
    proc::RegisterJobHandler("sp_main", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    proc::RegisterJobHandler("trigbet", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker();
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 1500 WHERE Codice = 'clock_trig'");
    env.mainClockBase = 50;
    env.triggerClockBase = 1500;
    makeTray();
    tray->ServiceRun(true);
    // The main clock ticks all along (however many of its ticks a busy machine makes in the time).
    ASSERT_TRUE(waitFor([&] {
        return count("process = 'trigbet'") >= 4 && count("process = 'sp_main'") > 20;
    })) << count("process = 'trigbet'")
        << " engine runs, " << count("process = 'sp_main'") << " clock jobs";
    // Each run came about a whole trigger interval after the one before, not at every main tick
    // (the bound leaves room for a tick's own time, which a busy machine stretches, and for the
    // early firing a coarse timer allows).
    auto gaps = db->prepare(
        "SELECT CAST((julianday(b.Datestamp) - julianday(a.Datestamp)) * 86400000 AS INTEGER) FROM "
        "tbl_SysRetrieve2 a JOIN tbl_SysRetrieve2 b ON b.ID = (SELECT min(ID) FROM tbl_SysRetrieve2 "
        "WHERE process = 'trigbet' AND ID > a.ID) WHERE a.process = 'trigbet' ORDER BY a.ID");
    while (gaps.step()) EXPECT_GE(gaps.getInt64(0), 1000);
    gaps.reset();

    db->exec("UPDATE tbl_SysCfg SET ValueNum = 200 WHERE Codice = 'clock_trig'");
    const auto before = count("process = 'trigbet'");
    ASSERT_TRUE(waitFor([&] { return count("process = 'trigbet'") >= before + 5; }));
    EXPECT_LE(tray->Timer2()->interval(), 200);
    tray->ServiceRun(false);
}

TEST_F(SysTrayTest, StatusWindowGoingTakesTheTrayWithIt) {
    makeTray();
    QPointer<frm_SysTray> watched = tray.release();
    auto* status = new QWidget;
    status->setObjectName("frm_Log");
    watched->watchStatusWindow(status);
    delete status;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

// The tray, the service and the settings load reach the windows through the registry, wired
// as the program wires them.
class TrayWindowsTest : public SysTrayTest {
  protected:
    void makeTrayOnRegistry() {
        env.appDb = [this] { return db.get(); };
        env.broker = broker.get();
        app::ConnectWindowHooks(windows, env);
        tray = std::make_unique<frm_SysTray>(env);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().startsWith("frm_")) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SysTrayTest::TearDown();
    }
    StandInWindow* open(const QString& name) { return StandIn(windows.find(name)); }
    app::gui::WindowRegistry windows;
};

TEST_F(TrayWindowsTest, StrategiesItemOpensTheRegisteredWindowOnceAndRaisesItAfter) {
    int made = 0;
    RegisterStandIn(windows, "frm_Strategies", &made);
    makeTrayOnRegistry();
    item("mStrategies")->trigger();
    StandInWindow* w = open("frm_Strategies");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    w->showMinimized();
    item("mStrategies")->trigger();
    EXPECT_EQ(open("frm_Strategies"), w);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(w->calls, (QStringList{"prepare", "prepare"}));  // the tray prepares before each show
    int named = 0;
    for (QWidget* t : QApplication::topLevelWidgets()) named += t->objectName() == "frm_Strategies";
    EXPECT_EQ(named, 1);

    // Windows nobody registered: one log line per name, however often they are asked for.
    std::vector<std::string> lines;
    const int sink = core::addLogSink([&](const core::LogEvent& e) { lines.emplace_back(e.text); });
    item("mBets")->trigger();
    item("mBets")->trigger();
    tray->leftClick();
    tray->mRaces_Click();
    core::removeLogSink(sink);
    EXPECT_EQ(lines, (std::vector<std::string>{"The window frm_Trades is not available in this program.",
                                               "The window frm_Main is not available in this program."}));
    EXPECT_FALSE(app::gui::IsFormLoaded("frm_Trades"));
}

TEST_F(TrayWindowsTest, ServiceSettingsAndResetReachTheMainWindowAndMonitorOnlyWhileOpen) {
    int made = 0;
    RegisterStandIn(windows, "frm_Main", &made);
    RegisterStandIn(windows, "frm_Monitor", &made);
    startBroker();
    makeTrayOnRegistry();
    core::startup::SettingsHooks settings;
    app::ConnectWindowHooks(windows, settings);
    auto refreshRequest = [&] {
        db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'main_refresh_request'");
        tray->controller().mainClockTick();
        return db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'main_refresh_request'");
    };

    // Nothing open: every hook does nothing and opens nothing.
    EXPECT_EQ(refreshRequest(), 0);
    tray->ServiceRun(true);
    tray->ServiceRun(false);
    settings.applyRefreshTimers();
    EXPECT_EQ(made, 0);

    tray->mRaces_Click();
    tray->mnu_service_monitor_Click();
    StandInWindow* mainWindow = open("frm_Main");
    StandInWindow* monitor = open("frm_Monitor");
    ASSERT_TRUE(mainWindow && monitor);
    mainWindow->calls.clear();
    monitor->calls.clear();
    EXPECT_EQ(refreshRequest(), 0);  // main_refresh_request reaches the main window
    tray->ServiceRun(true);
    tray->ServiceRun(false);
    settings.applyRefreshTimers();
    EXPECT_EQ(mainWindow->calls, (QStringList{"strategies", "timers"}));
    EXPECT_EQ(monitor->calls, (QStringList{"running", "stopped", "timers"}));

    // The reset closes both and reopens only the main window, through the registry, reloaded.
    tray->resetTarvolen();
    StandInWindow* reopened = open("frm_Main");
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->calls, (QStringList{"prepare", "reload after reset"}));
    EXPECT_EQ(open("frm_Monitor"), nullptr);
    EXPECT_EQ(made, 3);
}

}  // namespace
}  // namespace tarvolen::test
