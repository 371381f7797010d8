// Closing the main window leaves a way out, however it is closed: without a notification area
// the status window's running display with its ×, which ends the program; with one the tray's
// Markets item, which opens the main window again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QToolButton>
#include <QWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/mainwindow/frm_main.h"
#include "app/service/frm_systray.h"
#include "app/startup/frm_log.h"
#include "app/startup/startup_host.h"
#include "main_window_fixture.h"

namespace tarvolen::test {
namespace {

class MainWindowClose : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        status = std::make_unique<app::startup::frm_Log>();
        status->onExit = [this] { ++exits; };
        host = std::make_unique<app::startup::AppStartup>(status.get());
        host->hasTray_ = [this] { return trayShown; };
        host->mainWindow_ = [this] { return registry.find("frm_Main"); };
        // As the program registers it: made and loaded by the registry, which deletes it on close.
        registry.registerWindow("frm_Main", [this](const app::gui::OpenArgs&) -> QWidget* {
            auto env = environment();
            env.onUnload = [this] { host->showWayOutLater(); };
            auto* w = new app::mainwindow::frm_Main(std::move(env));
            w->Form_Load();
            return w;
        });
        tray.appDb = [this] { return db.get(); };
        tray.openWindow = [this](const QString& name) { return registry.get(name); };
        host->connectStatusWindow(tray);
    }
    void TearDown() override {
        if (QWidget* main = registry.find("frm_Main")) delete main;
        trayWindow.reset();
        host.reset();
        status.reset();
        MainWindowTest::TearDown();
    }
    static void settle() {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    QWidget* openMain() {
        QWidget* w = registry.get("frm_Main");
        settle();
        return w;
    }
    bool mainShown() {
        QWidget* w = registry.find("frm_Main");
        return w && w->isVisible();
    }
    QToolButton* exitButton() { return status->findChild<QToolButton*>("Command1"); }
    bool wayOutShown() {
        return status->isVisible() && status->runningDisplay() && exitButton()->isVisible() &&
               exitButton()->isEnabled();
    }

    std::unique_ptr<app::startup::frm_Log> status;
    std::unique_ptr<app::startup::AppStartup> host;
    app::service::TrayEnvironment tray;
    std::unique_ptr<app::service::frm_SysTray> trayWindow;
    bool trayShown = false;
    int exits = 0;
};

// The ways a main window gets closed: its own close (the title bar's ×, the menu), and the
// window system's close request (the window manager's ×, Alt+F4).
const std::vector<std::pair<std::string, std::function<void(QWidget*)>>> kCloses = {
    {"the window's close", [](QWidget* w) { w->close(); }},
    {"the window system's close request",
     [](QWidget* w) {
         QCloseEvent e;
         QCoreApplication::sendEvent(w->windowHandle(), &e);
     }},
};

TEST_F(MainWindowClose, WithoutATrayTheStatusWindowShowsItsExitAndItsCrossEndsTheProgram) {
    for (const auto& [how, close] : kCloses) {
        SCOPED_TRACE(how);
        QWidget* main = openMain();
        ASSERT_TRUE(main && main->isVisible() && main->windowHandle());
        EXPECT_FALSE(status->isVisible());
        close(main);
        settle();
        EXPECT_EQ(registry.find("frm_Main"), nullptr);
        EXPECT_TRUE(wayOutShown());
        const int before = exits;
        exitButton()->click();
        EXPECT_EQ(exits, before + 1);
        status->hide();
    }
}

TEST_F(MainWindowClose, WithATrayNothingShowsAndTheTrayMenuReopensTheMainWindow) {
    trayShown = true;
    trayWindow = std::make_unique<app::service::frm_SysTray>(tray);
    for (const auto& [how, close] : kCloses) {
        SCOPED_TRACE(how);
        QWidget* main = openMain();
        ASSERT_TRUE(main && main->isVisible());
        close(main);
        settle();
        EXPECT_FALSE(mainShown());
        EXPECT_FALSE(status->isVisible());
        trayWindow->mRaces_Click();
        settle();
        EXPECT_TRUE(mainShown());
        EXPECT_FALSE(status->isVisible());
    }
}

// A compaction closes the windows, shows the status window for its steps with the × off and
// hides it again: the main window it reopens is the way back, and when the user had closed the
// main window before, the status window's running display is.
TEST_F(MainWindowClose, AfterACompactionTheWayOutIsTheReopenedMainWindowOrTheStatusWindow) {
    bool exitOffDuringTheStep = false;
    const auto shown = tray.showStatusWindow;
    tray.showStatusWindow = [&] {
        shown();
        exitOffDuringTheStep = status->isVisible() && !exitButton()->isEnabled();
    };
    trayWindow = std::make_unique<app::service::frm_SysTray>(tray);
    trayWindow->watchStatusWindow(status.get());

    openMain();
    trayWindow->ShrinkDB();
    settle();
    EXPECT_TRUE(exitOffDuringTheStep);
    EXPECT_TRUE(mainShown());
    EXPECT_FALSE(status->isVisible());

    registry.find("frm_Main")->close();
    settle();
    ASSERT_TRUE(wayOutShown());
    exitOffDuringTheStep = false;
    trayWindow->ShrinkDB();
    settle();
    EXPECT_TRUE(exitOffDuringTheStep);
    EXPECT_FALSE(mainShown());
    EXPECT_TRUE(wayOutShown());
}

// Exit while another program holds the database's write lock: the main window's layout cannot
// be saved. The log says so once, and why, and holds no error whose advice (to try again) is no
// use while the program ends; the shut-down ends all the same.
TEST_F(MainWindowClose, ExitUnderAnOutsideLockSaysOnceThatTheLayoutWasNotSaved) {
    using namespace std::chrono_literals;
    openMain();
    auto outside = fresh.open();
    outside->exec("BEGIN IMMEDIATE");
    logLines.clear();
    host->shutdownBounds_ = {.total = 2s, .layouts = 200ms, .mark = 200ms, .end = 200ms};
    host->shutDown();
    settle();
    outside->exec("ROLLBACK");
    EXPECT_TRUE(host->shutDownRan());
    EXPECT_FALSE(host->jobsLeftRunning());
    EXPECT_EQ(registry.find("frm_Main"), nullptr);
    EXPECT_EQ(
        logLines.filter("The window layout was not saved (frm_Main): another program holds the database")
            .size(),
        1)
        << logLines.join("\n").toStdString();
    EXPECT_TRUE(logLines.filter("ERROR").isEmpty()) << logLines.join("\n").toStdString();
    EXPECT_TRUE(logLines.filter("try again").isEmpty()) << logLines.join("\n").toStdString();
    EXPECT_FALSE(logLines.filter("Unload exe").isEmpty());
}

}  // namespace
}  // namespace tarvolen::test
