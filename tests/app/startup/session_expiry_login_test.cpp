// A lost session mid-run: the main clock's login against the local exchange, with the program's
// tray window and windows wired as the program wires them. The windows the login closed come back
// as they were visible (main, options, strategies, statistics; no others), the tray's menus are
// hidden while the login window is open, and a cancelled login ends the program.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/gui/window_helpers.h"
#include "app/gui/window_registry.h"
#include "app/service/frm_systray.h"
#include "app/startup/exchange_session.h"
#include "app/startup/frm_log.h"
#include "app/startup/startup_host.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/connections.h"
#include "core/startup/program_entry.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "sim/exchange.h"
#include "support/qt/stand_in_window.h"
#include "support/temp_dir.h"

namespace tarvolen::app::startup {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, so the
// searches on the log then find nothing.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Returns the first visible top-level widget named frm_LoginJ, or null; a login window that exists
// but is hidden counts as absent.
QWidget* loginWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frm_LoginJ" && w->isVisible()) return w;
    return nullptr;
}

// Runs `act` on the login window as soon as it is up.
void whenLoginShown(std::function<void(QWidget*)> act) {
    // The check runs on the event loop every 20 ms, so it only fires while the code under test
    // spins a loop, as it does while the login window is up.
    QTimer::singleShot(20, [act] {
        if (QWidget* w = loginWindow()) {
            act(w);
            return;
        }
        // The window is not up yet, so the same action is queued again; there is no retry limit,
        // and a login window that never shows leaves the poll pending.
        whenLoginShown(act);
    });
}

// Each test starts with the program running: the local exchange started, a program folder pointed
// at it, the start-up run through a confirmed login, the tray made and the main window shown.
class SessionExpiryLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        exchange_.start();
        const std::string url = exchange_.baseUrl();
        // The data folder must exist because the database file is opened under data_source=data.
        fs::create_directories(home_.path() / "data");
        std::ofstream(home_.path() / "tarvolen.ini")
            << "manage_errors=1\nmasterdb_connection_string={data_source}\n"
               "tarvolendb_connection_string=file:{data_source}/{dbname}.db\ndata_source=data\n"
               "dbname=TarvolenDB\nstart_configuration=0\nstart_api=api_standard\nimport_strategies=0\n"
               "WinHttpRequest_Timeout=10000\nuid=demo\npwd=demo\nidentity_host_global="
            << url << "\nDefaultEndPoint=" << url << "/exchange/betting/json-rpc/v1\n";
        // The callback makes the status window, which the host and the tray environment both use
        // later.
        ASSERT_TRUE(core::startup::startBeforeWindows(home_.path(), [&] {
                        status_ = std::make_unique<frm_Log>();
                    }).proceed);
        for (const char* name :
             {"frm_Main", "frm_Strategies", "frm_Trades", "frm_Statistic", "frm_Options", "frm_Monitor"})
            test::RegisterStandIn(registry_, name, &made_);
        host_ = std::make_unique<AppStartup>(status_.get());
        // The hooks capture the fixture by reference; host_ is declared after session_ and so is
        // destroyed before it, and TearDown resets it earlier still.
        host_->exchangeLogin_ = [&] { return session_.login(*core::startup::AppDbConnection()); };
        host_->sessionToken_ = [&] { return session_.sessionToken(); };
        host_->logout_ = [&] { session_.logout(); };
        // Until loadMainWindows_ has made the tray, tray_ is null, so the hook answers false
        // instead of dereferencing it.
        host_->hasTray_ = [&] { return tray_ && tray_->hasTray(); };
        host_->mainWindow_ = [&] { return registry_.find("frm_Main"); };
        // The tray as the program makes it (no notification area here: the status window stands in).
        host_->loadMainWindows_ = [&] {
            // Logins during the run go through env.exchangeLogin, which hands the tray to the
            // session and then asks the host to hide the status window's way out once the main
            // window shows.
            service::TrayEnvironment env;
            ConnectWindowHooks(registry_, env);
            env.exchangeLogin = [&] {
                const int result = session_.login(*core::startup::AppDbConnection(), tray_.get());
                host_->hideWayOutOnceMainShows();
                return result;
            };
            env.loginStatus = [&] { return session_.loginStatus(); };
            env.unloadTray = [&] { host_->unloadTray(); };
            host_->connectStatusWindow(env);
            // Every env hook is set before the tray is built from env.
            tray_ = std::make_unique<service::frm_SysTray>(env);
            host_->standInForTrayIcon(tray_.get());
            open("frm_Main");
            // The main window takes the status window's place, yet the way out is shown at once
            // because there is no notification area here.
            status_->hide();
            host_->showWayOutNow();
        };
        // release() hands the tray to deleteLater, so tray_ is null at once while the widget lives
        // until deferred deletes run; the cancelled-login test checks both stages.
        host_->unloadTray_ = [&] {
            if (tray_) tray_.release()->deleteLater();
        };
        // Queued before RunStartup, which does not return until the login is done.
        whenLoginShown([](QWidget* w) { w->findChild<QPushButton*>("cmdLogIn")->click(); });
        ASSERT_EQ(core::startup::RunStartup(*host_), core::startup::StartupOutcome::Running) << log();
        ASSERT_TRUE(tray_);
    }
    // Closes every frm_ window except the status window, flushes deferred deletes, shuts down only
    // if no test already did, and flushes again so a released tray is deleted before host_ and
    // status_ go.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().startsWith("frm_") && w != status_.get()) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (host_ && !host_->shutDownRan()) host_->shutDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host_.reset();
        status_.reset();
        core::closeLog();
        core::startup::setSettingsHooks({});
        exchange_.stop();
    }

    std::string log() const { return readFile(home_.path() / "LogTarvolen.txt"); }
    // Tray menu entries are looked up by object name among the tray's children; null if absent.
    QAction* item(const char* name) { return tray_->findChild<QAction*>(name); }
    QWidget* open(const char* name) {
        QWidget* w = registry_.get(name);
        if (w) w->show();
        return w;
    }
    bool visible(const char* name) {
        QWidget* w = registry_.find(name);
        return w && w->isVisible();
    }
    // The session is lost (a queue reader marks it so); the main clock's next tick logs in.
    void sessionLostAndTick() {
        // Setting login_error to 1 marks the session lost; after a successful login the first test
        // expects it back at 0.
        core::startup::AppDbConnection()->exec(
            "UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'login_error'");
        // The tick runs the login within this call, so the action queued by whenLoginShown fires
        // before it returns.
        tray_->controller().mainClockTick();
    }

    // config_ is declared before exchange_, which is built from it, so it is initialized first.
    sim::Config config_;
    sim::Exchange exchange_{config_};
    test::TempDir home_{"tarvolen-session-expiry"};
    gui::WindowRegistry registry_;
    int made_ = 0;
    ExchangeSession session_;
    std::unique_ptr<frm_Log> status_;
    std::unique_ptr<AppStartup> host_;
    std::unique_ptr<service::frm_SysTray> tray_;
};

TEST_F(SessionExpiryLogin, TheWindowsVisibleBeforeTheLoginAreVisibleAfterIt) {
    open("frm_Strategies");
    open("frm_Trades");
    open("frm_Monitor");
    // Loaded but hidden: it must not come back visible after the login.
    registry_.get("frm_Statistic")->hide();  // loaded, not visible
    ASSERT_FALSE(status_->isVisible());
    const std::string tokenBefore = session_.sessionToken();

    bool menusHiddenMeanwhile = false;
    QStringList loadedMeanwhile;
    // Runs from inside the tick while the login window is open, recording the menus' state and
    // which windows are still loaded at that moment.
    whenLoginShown([&](QWidget* w) {
        menusHiddenMeanwhile = !item("mRaces")->isVisible() && !item("mStrategies")->isVisible() &&
                               !item("mBets")->isVisible() && !item("mExit")->isVisible();
        for (const char* name : {"frm_Main", "frm_Strategies", "frm_Trades", "frm_Statistic", "frm_Monitor"})
            if (gui::IsFormLoaded(name)) loadedMeanwhile << name;
        w->findChild<QPushButton*>("cmdLogIn")->click();
    });
    sessionLostAndTick();

    EXPECT_EQ(session_.loginStatus(), "SUCCESS") << log();
    EXPECT_NE(session_.sessionToken(), tokenBefore);
    EXPECT_TRUE(menusHiddenMeanwhile);
    // None of the listed windows is loaded while the login window is open.
    EXPECT_TRUE(loadedMeanwhile.isEmpty()) << loadedMeanwhile.join(", ").toStdString();
    EXPECT_TRUE(item("mRaces")->isVisible());
    EXPECT_TRUE(item("mExit")->isVisible());
    EXPECT_EQ(core::startup::AppDbConnection()->queryInt(
                  "SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'login_error'"),
              0);

    EXPECT_TRUE(visible("frm_Main"));
    EXPECT_TRUE(visible("frm_Strategies"));
    // Windows that were hidden or outside the restored set stay unloaded after the login.
    for (const char* closed : {"frm_Trades", "frm_Monitor", "frm_Statistic"})
        EXPECT_FALSE(gui::IsFormLoaded(closed)) << closed;
    // The main window comes back reloaded (reload_all_runners, then its search).
    EXPECT_TRUE(test::StandIn(registry_.find("frm_Main"))->calls.contains("reload"));
    // Where the status window stood in for the closed main window, it goes again.
    EXPECT_FALSE(status_->isVisible());
}

TEST_F(SessionExpiryLogin, ACancelledLoginEndsTheProgramWithTheMenusHidden) {
    open("frm_Strategies");
    QPointer<service::frm_SysTray> tray = tray_.get();
    whenLoginShown([](QWidget* w) { w->close(); });
    sessionLostAndTick();

    // Closing the login window without a login leaves this status.
    EXPECT_EQ(session_.loginStatus(), "[cancel]");
    ASSERT_FALSE(tray.isNull());
    EXPECT_FALSE(tray->findChild<QAction*>("mRaces")->isVisible());
    EXPECT_FALSE(tray->Timer1()->isActive());
    EXPECT_FALSE(gui::IsFormLoaded("frm_Main"));
    EXPECT_FALSE(gui::IsFormLoaded("frm_Strategies"));
    // The status window shows the error display, from which the program is closed; the tray
    // window is let go by its owner and unloads.
    EXPECT_NE(log().find("Exit program."), std::string::npos);
    EXPECT_TRUE(status_->isVisible());
    EXPECT_TRUE(status_->criticalDisplay());
    // The tray's owner has already let go of it, though the widget itself still exists until the
    // deferred delete below.
    EXPECT_EQ(tray_, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tray.isNull());
    // The shut-down still has to run here for the log to reach "Unload exe".
    host_->shutDown();
    EXPECT_NE(log().find("Unload exe"), std::string::npos);
}

}  // namespace
}  // namespace tarvolen::app::startup
