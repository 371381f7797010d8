#pragma once
// The desktop program's side of start-up and shut-down: the status window, the
// login window and the hand-offs to the engine and the exchange session.
// The parts that belong to other subsystems (the job broker, the exchange
// session, the tray and main windows) are plugged in as functions; until one is
// there, its step does what the program can without it.

#include <functional>
#include <memory>
#include <string>

#include "core/startup/shutdown.h"
#include "core/startup/startup_sequence.h"

class QWidget;

namespace tarvolen::app::service {
struct TrayEnvironment;
class frm_SysTray;
}  // namespace tarvolen::app::service

namespace tarvolen::app::startup {

class frm_Log;

class AppStartup final : public core::startup::StartupHost, public core::startup::ShutdownHost {
  public:
    explicit AppStartup(frm_Log* status);
    ~AppStartup() override;

    // ---- plug-ins ----
    std::function<int(bool databaseCreated)> createServiceBroker_;
    std::function<int()> exchangeLogin_;
    std::function<int()> accountChangeCheck_;
    std::function<int()> readAccountDetails_;
    std::function<void()> loadMainWindows_;
    std::function<void(bool)> serviceRun_;
    std::function<std::string()> checkOrders_;
    // The tray window's part of the shut-down: icon and clocks off; unload.
    std::function<void()> stopTrayClocks_;
    std::function<void()> unloadTray_;
    std::function<void()> logout_;
    std::function<bool(const core::startup::BrokerStopTimes&)> stopBroker_;
    // The shut-down's time (its steps share it), and what the program does as it begins (arms
    // its guard, core::startup::EndProgramAfter).
    core::startup::ShutdownBounds shutdownBounds_;
    std::function<void()> shutDownBegins_;
    std::function<std::string()> sessionToken_;
    // Whether the desktop shows the tray's icon, and the open main window (nullptr when none).
    std::function<bool()> hasTray_;
    std::function<QWidget*()> mainWindow_;

    // Where the desktop has no notification area, the status window's running display (its ×
    // ends the program) is the way out whenever no main window is shown: once the main window
    // has closed, however it was closed, and once a step that showed the status window for its
    // own captions has hidden it again. With a tray its menu reopens the main window instead.
    // Now: looks at once. Later: looks when control is back in the event loop, by when a
    // window that was closing is hidden and one that a step reopens is shown.
    void showWayOutNow();
    void showWayOutLater();
    // The tray's hold on the status window: its captions during a step, and the shut-down.
    void connectStatusWindow(service::TrayEnvironment& tray);
    // Where the desktop shows no tray icon, the status window answers the clicks the icon would:
    // a left click runs Markets, a right click pops the tray's menu.
    void standInForTrayIcon(service::frm_SysTray* tray);
    void hideWayOutOnceMainShows();

    // StartupHost
    void showStatusWindow() override;
    void setCaption(std::string_view text) override;
    void bringStatusToFront() override;
    void processEvents() override;
    std::string windowsVersionText() override;
    int createServiceBroker(bool databaseCreated) override;
    int exchangeLogin() override;
    int accountChangeCheck() override;
    int readAccountDetails() override;
    void loadMainWindows() override;
    std::string checkOrdersOnExchange() override;
    int releaseHeldJobs() override;
    void serviceRun(bool run) override;
    void shutDown() override;

    // ShutdownHost
    void showClosing() override;
    void stopTrayClocks() override;
    void closeOtherWindows() override;
    std::string sessionToken() override;
    void logout() override;
    bool stopBroker(const core::startup::BrokerStopTimes& times) override;
    void unloadTray() override;
    void closeStatusWindow() override;

    bool shutDownRan() const { return shutDownRan_; }
    // The shut-down left jobs running: the process must end without waiting for them
    // (core::startup::EndProgramLeavingJobs).
    bool jobsLeftRunning() const { return jobsLeftRunning_; }

  private:
    frm_Log* status_;
    bool shutDownRan_ = false;
    bool jobsLeftRunning_ = false;
};

}  // namespace tarvolen::app::startup
