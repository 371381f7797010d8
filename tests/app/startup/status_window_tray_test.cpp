// Without a notification area the status window answers the clicks the tray icon would.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/service/frm_systray.h"
#include "app/startup/frm_log.h"
#include "app/startup/startup_host.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "support/temp_dir.h"

namespace tarvolen::app::startup {
namespace {

class StatusWindowAsTrayIcon : public ::testing::Test {
  protected:
    void SetUp() override {
        core::OpenLog(dir_.path() / "LogTarvolen.txt");
        status_ = std::make_unique<frm_Log>();
        host_ = std::make_unique<AppStartup>(status_.get());
        service::TrayEnvironment env;
        env.openWindow = [this](const QString& name) -> QWidget* {
            auto* w = new QWidget;
            w->setObjectName(name);
            w->setAttribute(Qt::WA_DeleteOnClose);
            return w;
        };
        env.prepareWindow = [this](const QString& name, QWidget*) { shown_ << name; };
        tray_ = std::make_unique<service::frm_SysTray>(env);
        ASSERT_FALSE(tray_->hasTray());  // the offscreen desktop has no notification area
        host_->mainWindow_ = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "frm_Main") return w;
            return static_cast<QWidget*>(nullptr);
        };
        host_->standInForTrayIcon(tray_.get());
        status_->showRunning();
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frm_Main") w->close();
        tray_->menu()->hide();
        tray_.reset();
        host_.reset();
        status_.reset();
        core::closeLog();
    }
    QAction* item(const char* name) { return tray_->findChild<QAction*>(name); }
    QWidget* caption() { return status_->findChild<QLabel*>("Label1"); }
    QWidget* picture() { return status_->findChild<QWidget*>("Picture3"); }

    test::TempDir dir_{"tarvolen-status-tray"};
    std::unique_ptr<frm_Log> status_;
    std::unique_ptr<AppStartup> host_;
    std::unique_ptr<service::frm_SysTray> tray_;
    QStringList shown_;
};

TEST_F(StatusWindowAsTrayIcon, LeftClickRunsMarketsExceptOnTheExitButtonOrWhileMarketsIsOff) {
    QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(shown_, QStringList{"frm_Main"});
    EXPECT_FALSE(status_->isVisible());  // the main window is back: the way back goes
    status_->showRunning();
    QTest::mouseClick(caption(), Qt::LeftButton);  // the running caption is no link: Markets
    EXPECT_EQ(shown_, (QStringList{"frm_Main", "frm_Main"}));

    // The Exit button ends the program and nothing else.
    int exits = 0;
    status_->onExit = [&] { ++exits; };
    QTest::mouseClick(status_->findChild<QToolButton*>("Command1"), Qt::LeftButton);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(shown_.size(), 2);

    // A compaction turns Markets off in the menu; the click follows it.
    item("mRaces")->setEnabled(false);
    QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(shown_.size(), 2);
}

TEST_F(StatusWindowAsTrayIcon, TheCriticalCaptionOpensTheLogInsteadOfMarkets) {
    QString opened;
    status_->openLog = [&](const QString& file) {
        opened = file;
        return true;
    };
    core::WriteLog("Exit program.");
    QCoreApplication::processEvents();
    ASSERT_TRUE(status_->criticalDisplay());
    QTest::mouseClick(caption(), Qt::LeftButton);
    EXPECT_TRUE(opened.endsWith("LogTarvolen.txt")) << opened.toStdString();
    EXPECT_TRUE(shown_.isEmpty());
}

TEST_F(StatusWindowAsTrayIcon, RightClickPopsTheTrayMenuWithItsGuards) {
    QTest::mouseClick(caption(), Qt::RightButton);
    QMenu* menu = tray_->menu();
    ASSERT_TRUE(menu->isVisible());
    QStringList captions;
    for (QAction* a : menu->actions())
        if (a->isVisible() && !a->isSeparator()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Markets", "Strategies", "Trades", "Statistic", "Options",
                                     "System Monitor", "Start service", "Stop service", "Exit"}));
    EXPECT_TRUE(shown_.isEmpty());
    EXPECT_TRUE(item("mExit")->isEnabled());
    // The service items follow the service; nothing has started it yet.
    EXPECT_FALSE(item("mStart")->isEnabled());
    EXPECT_FALSE(item("mStop")->isEnabled());
    menu->hide();

    // With the connection dialog open, Exit is off.
    QWidget dialog;
    dialog.setObjectName("frm_SqlConnection");
    QTest::mouseClick(picture(), Qt::RightButton, {}, QPoint(20, 20));
    ASSERT_TRUE(menu->isVisible());
    EXPECT_FALSE(item("mExit")->isEnabled());
    menu->hide();

    // The menu's items run their actions.
    item("mStatistic")->trigger();
    EXPECT_EQ(shown_, QStringList{"frm_Statistic"});
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frm_Statistic") w->close();
}

// While the program closes the window shows "Closing Tarvolen..." and nothing else, and no click
// brings a window back or opens the tray's menu (whose Exit would run the shut-down again).
TEST_F(StatusWindowAsTrayIcon, DuringTheShutDownItOnlySaysClosingAndTakesNoClick) {
    int exits = 0;
    status_->onExit = [&] { ++exits; };
    host_->showClosing();
    ASSERT_TRUE(status_->isVisible());
    EXPECT_EQ(status_->caption(), "Closing Tarvolen...");

    QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseClick(caption(), Qt::LeftButton);
    QTest::mouseClick(caption(), Qt::RightButton);
    QTest::mouseClick(picture(), Qt::RightButton, {}, QPoint(20, 20));
    auto* exit = status_->findChild<QToolButton*>("Command1");
    QTest::mouseClick(exit, Qt::LeftButton);
    EXPECT_TRUE(shown_.isEmpty());
    EXPECT_FALSE(tray_->menu()->isVisible());
    EXPECT_EQ(exits, 0);

    // What would change the window before is let go: a step's caption, the running display,
    // the Exit button switched on, the service's state, an error that ends the program.
    status_->setCaption("Reset in progress...please wait");
    status_->showRunning();
    status_->setExitEnabled(true);
    status_->setServiceRunning(true);
    core::WriteLog("Exit program.");
    QCoreApplication::processEvents();
    EXPECT_EQ(status_->caption(), "Closing Tarvolen...");
    EXPECT_FALSE(status_->criticalDisplay());
    EXPECT_FALSE(exit->isEnabled());
    QTest::mouseClick(picture(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(shown_.isEmpty());
    EXPECT_EQ(exits, 0);
}

// A long wait for the database's write lock writes its lines to the log from inside the wait (and
// at its end): the status window, shown, paints them without letting other window work run, which
// could use the very connection that waits. Such work used to take the wait's give-up with it, so
// that the shut-down's every layout save waited its whole bound again.
TEST_F(StatusWindowAsTrayIcon, ALongWaitsLogLinesLetNoOtherWindowWorkRunInsideTheWait) {
    const std::string file = (dir_.path() / "TarvolenDB.db").string();
    auto db = core::db::Connection::open(file, {.create = true});
    db->exec("CREATE TABLE t (v INTEGER)");
    auto outside = core::db::Connection::open(file);
    outside->exec("BEGIN IMMEDIATE");
    host_->showClosing();
    int runs = 0;
    QTimer::singleShot(0, [&] {
        ++runs;
        db->queryInt("SELECT count(*) FROM t");
    });
    {
        const auto limit = core::db::kWaitWarnAfter + std::chrono::milliseconds(100);
        core::db::WaitLimit bound(limit, core::db::WaitLimit::Kind::Tick);
        EXPECT_THROW(db->exec("INSERT INTO t VALUES (1)"), core::db::DbBusy);
        EXPECT_EQ(runs, 0);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(db->exec("INSERT INTO t VALUES (2)"), core::db::DbBusy);
        // Tries once, never waits again: a wait would last the whole bound, where a try takes far
        // less however busy the machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, limit - std::chrono::milliseconds(100));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    outside->exec("ROLLBACK");
    std::ifstream in(dir_.path() / "LogTarvolen.txt");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("a write gave up, the lock is still held"), std::string::npos) << log;
    EXPECT_EQ(log.find("free again"), std::string::npos) << log;
}

// The running display says what the service does, and follows it as the tray switches it.
TEST_F(StatusWindowAsTrayIcon, TheRunningDisplayFollowsTheServicesState) {
    EXPECT_EQ(status_->caption(), "Tarvolen is stopped.");  // nothing has started the service
    status_->setServiceRunning(true);
    EXPECT_EQ(status_->caption(), "Tarvolen is running.");
    status_->setServiceRunning(false);
    EXPECT_EQ(status_->caption(), "Tarvolen is stopped.");

    // Through the tray: its service items are set as the service switches.
    service::TrayEnvironment env;
    host_->connectStatusWindow(env);
    ASSERT_TRUE(env.showServiceState);
    env.showServiceState(true);
    EXPECT_EQ(status_->caption(), "Tarvolen is running.");

    // A step's caption is not the running display: the service's state leaves it alone.
    status_->setCaption("Database shrink in progress...");
    status_->setServiceRunning(false);
    EXPECT_EQ(status_->caption(), "Database shrink in progress...");
    status_->showRunning();
    EXPECT_EQ(status_->caption(), "Tarvolen is stopped.");
}

}  // namespace
}  // namespace tarvolen::app::startup
