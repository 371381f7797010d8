// The desktop program's entry point.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/exchange/wav_player.h"
#include "app/gui/database_waits.h"
#include "app/gui/window_registry.h"
#include "app/service/frm_systray.h"
#include "app/startup/exchange_session.h"
#include "app/startup/frm_log.h"
#include "app/startup/frm_sql_connection.h"
#include "app/startup/log_error_box.h"
#include "app/startup/startup_host.h"
#include "app/windows.h"
#include "core/base/block_giver.h"
#include "core/base/clock.h"
#include "core/gui/twips.h"
#include "core/processor/orders/order_common.h"
#include "core/startup/connections.h"
#include "core/startup/ini.h"
#include "core/startup/job_broker.h"
#include "core/startup/program_entry.h"
#include "core/startup/settings_load.h"
#include "core/startup/shutdown.h"
#include "core/startup/single_instance.h"
#include "core/startup/sql_function_groups.h"
#include "core/startup/startup_sequence.h"

namespace {

// Whether windows can be shown at all (a display, or a platform chosen explicitly).
bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
    namespace startup = tarvolen::core::startup;
    namespace appstartup = tarvolen::app::startup;
    // From this thread (the window thread, at normal priority: the blocks are given back at it),
    // before any job thread may ask for a give-back after a huge answer.
    tarvolen::core::StartBlockGiver();
    startup::RegisterProgramSqlFunctions();  // every connection gets every SQL function
    const auto args = startup::parseProgramArguments(argc, argv);
    if (!args.error.empty()) {
        std::fprintf(stderr, "tarvolen: %s\nusage: tarvolen [--home DIR]\n", args.error.c_str());
        return 2;
    }
    const auto folder = startup::resolveProgramFolder(args.home, std::getenv("TARVOLEN_HOME"),
                                                      startup::executablePath(argv[0]));

    const bool windows = haveDisplay();
    std::unique_ptr<QApplication> app;
    if (windows) {
        app = std::make_unique<tarvolen::app::gui::Application>(argc, argv);
        QApplication::setApplicationName("Tarvolen");
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // One running program per program folder; the running one's log stays untouched.
    std::unique_ptr<startup::InstanceLock> lock;
    if (startup::InstanceLock::acquire(folder, lock) == startup::InstanceLock::Result::AlreadyRunning) {
        if (windows) {
            QMessageBox box(QMessageBox::NoIcon, "Tarvolen",
                            QString::fromUtf8(startup::kAlreadyRunningText.data(),
                                              static_cast<int>(startup::kAlreadyRunningText.size())),
                            QMessageBox::Ok);
            box.exec();
        } else {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(startup::kAlreadyRunningText.size()),
                         startup::kAlreadyRunningText.data());
        }
        return 1;
    }

    // With error trapping on, a log line that cannot be written shows its error in a box.
    std::unique_ptr<appstartup::LogErrorBox> logErrorBox;
    if (windows) logErrorBox = std::make_unique<appstartup::LogErrorBox>();

    std::unique_ptr<appstartup::frm_Log> status;
    const auto early = startup::startBeforeWindows(folder, [&] {
        if (windows) status = std::make_unique<appstartup::frm_Log>();
    });
    if (!early.proceed) {
        if (!windows) return early.exitCode;
        if (!status) {
            QMessageBox::critical(nullptr, "Tarvolen", QString::fromStdString(early.message));
            return early.exitCode;
        }
        // The status window shows its critical-error display; the program ends at Exit.
        status->onExit = [] { QCoreApplication::exit(0); };
        status->show();
        app->exec();
        return early.exitCode;
    }
    if (!windows) {
        std::fprintf(
            stderr,
            "tarvolen: no display to show the program's windows on\n"
            "tarvolen: on a machine without a desktop, ./scripts/run --vnc gives it a virtual one\n");
        return 1;
    }

    // The engine's sounds play on this thread, handed over from the job workers.
    tarvolen::app::exchange::WavPlayer sounds(folder);

    // Every window registers here; the tray, the settings load and the service reach them
    // only through the registry. The tray comes with the main windows step of start-up.
    tarvolen::app::gui::WindowRegistry registry;
    std::unique_ptr<tarvolen::app::service::frm_SysTray> tray;
    // Without a notification area the status window's running display (with its Exit button)
    // is the way out while no main window is shown.
    appstartup::AppStartup* startupHost = nullptr;
    const tarvolen::app::WindowContext windowContext{.registry = registry,
                                                     .tray = [&tray] { return tray.get(); },
                                                     .mainWindowClosed =
                                                         [&startupHost] {
                                                             if (startupHost) startupHost->showWayOutLater();
                                                         }};
    tarvolen::app::RegisterWindows(windowContext);

    appstartup::SqlConnectionDialog connectionDialog;
    startup::setConnectionDialog(&connectionDialog);
    startup::SettingsHooks hooks;
    hooks.screenTwips = [] {
        const QScreen* s = QGuiApplication::primaryScreen();
        const QSize size = s ? s->size() : QSize(1920, 1080);
        return std::pair<int, int>{tarvolen::core::gui::PixelsToTwips(size.width()),
                                   tarvolen::core::gui::PixelsToTwips(size.height())};
    };
    hooks.setCaption = [&status](std::string_view text) {
        status->setCaption(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    };
    tarvolen::app::ConnectWindowHooks(registry, hooks);
    startup::setSettingsHooks(hooks);

    appstartup::AppStartup host(status.get());
    startupHost = &host;
    host.hasTray_ = [&tray] { return tray && tray->hasTray(); };
    host.mainWindow_ = [&registry] { return registry.find("frm_Main"); };
    appstartup::ExchangeSession session;
    auto appDb = [] { return startup::AppDbConnection(); };
    host.exchangeLogin_ = [&] { return appDb() ? session.login(*appDb()) : 0; };
    host.accountChangeCheck_ = [&] { return appDb() ? session.accountChangeCheck(*appDb()) : 0; };
    host.readAccountDetails_ = [&] { return appDb() ? session.readAccountDetails(*appDb()) : 0; };
    host.sessionToken_ = [&] { return session.sessionToken(); };
    host.checkOrders_ = [&] {
        return appDb() ? tarvolen::core::processor::orders::CheckOrdersAtStartup(
                             *appDb(), tarvolen::core::Clock::program())
                       : std::string("not checked (no database)");
    };
    host.logout_ = [&] { session.logout(); };

    // The tray window: the service switch and its clocks. Without a notification
    // area the status window stays, with its Exit button, as the way out.
    host.loadMainWindows_ = [&] {
        tarvolen::app::service::TrayEnvironment env;
        tarvolen::app::ConnectWindowHooks(registry, env);
        env.broker = startup::JobBroker();
        // The main clock's login (a lost session): the tray hides its menus meanwhile, and the
        // windows it closes come back as they were; where the status window stood in for the
        // main window meanwhile, it goes again once the main window is back.
        env.exchangeLogin = [&] {
            const int result = appDb() ? session.login(*appDb(), tray.get()) : 0;
            host.hideWayOutOnceMainShows();
            return result;
        };
        env.loginStatus = [&] { return session.loginStatus(); };
        // A cancelled login mid-run unloads the tray window: it is let go as the shut-down does.
        env.unloadTray = [&] { host.unloadTray(); };
        host.connectStatusWindow(env);
        env.silksPath = startup::Startup().SilksPath;
        env.systrayicon = startup::ReadIni("systrayicon").value_or("");
        env.mainClockBase = static_cast<int>(startup::Global().MainClockBase);
        env.triggerClockBase = static_cast<int>(startup::Global().TriggerClockBase);
        tray = std::make_unique<tarvolen::app::service::frm_SysTray>(env);
        host.standInForTrayIcon(tray.get());
        // The main window's Load shows it, or leaves it hidden when it fails.
        if (registry.isRegistered("frm_Main")) registry.get("frm_Main");
        status->hide();
        host.showWayOutNow();
    };
    host.serviceRun_ = [&](bool run) {
        if (tray) tray->ServiceRun(run);
    };
    host.stopTrayClocks_ = [&] {
        if (tray) tray->stopClocksAndRemoveIcon();
    };
    // The tray's own Exit may be what runs the shut-down: it goes once control is back.
    host.unloadTray_ = [&] {
        if (!tray) return;
        tray->hide();
        tray.release()->deleteLater();
    };
    status->onExit = [&host] { host.shutDown(); };
    // Whatever the shut-down meets that its steps' bounds do not cover, and however long the
    // process then takes to end, it is gone shortly after the shut-down's limit. Its status says
    // whether the shut-down ran to its end: the run's own status (below) when it did.
    int runStatus = 0;
    host.shutDownBegins_ = [&host, &runStatus] {
        startup::EndProgramAfter(host.shutdownBounds_.total + startup::kShutdownGrace, runStatus);
    };

    const auto outcome = startup::RunStartup(host);
    // A start that stopped ("Exit program.") ends with a failure once the user closes it.
    if (outcome == startup::StartupOutcome::Stopped) runStatus = 1;
    // A shut-down that left jobs running (an order call the exchange has not answered, a write
    // another program's lock holds back) ends the process without them.
    if (outcome == startup::StartupOutcome::ShutDown) {
        if (host.jobsLeftRunning()) startup::EndProgramLeavingJobs(0);
        return 0;
    }
    // From here on no window waits for the database's write lock without bound.
    tarvolen::app::gui::BoundWindowThreadWaits(true);
    const int rc = app->exec();
    tarvolen::app::gui::BoundWindowThreadWaits(false);
    if (!host.shutDownRan()) host.shutDown();
    const int code = outcome == startup::StartupOutcome::Stopped ? 1 : rc;
    if (host.jobsLeftRunning()) startup::EndProgramLeavingJobs(code);
    startup::setConnectionDialog(nullptr);
    return code;
}
