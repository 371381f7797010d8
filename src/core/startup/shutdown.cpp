#include "core/startup/shutdown.h"

#include <exception>
#include <functional>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/connections.h"

namespace tarvolen::core::startup {
namespace {

// A failing step is logged and skipped, whatever manage_errors says.
void guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        try {
            WriteLog(std::string("ERROR: shut-down: ") + e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace

void RunShutdown(ShutdownHost& host, std::chrono::milliseconds layoutWait) {
    guarded([] { SetStartupProgress(0, 4); });
    guarded([&] { host.showClosing(); });
    guarded([&] { host.stopTrayClocks(); });
    guarded([&] { host.processEvents(); });
    guarded([&] {
        // A timer's earlier give-up is not this step's: its first save has its own wait.
        db::WaitLimit::forgetTickGiveUp();
        db::WaitLimit layouts(layoutWait, db::WaitLimit::Kind::Tick);
        host.closeOtherWindows();
    });
    guarded([&] {
        if (!host.sessionToken().empty()) host.logout();
    });
    guarded([] { WriteLog("Releasing service broker"); });
    guarded([&] { host.processEvents(); });
    // The new broker identity: what waited is discarded and marked aborted, and what runs
    // finishes (within the broker's bound) before this returns. A server-side broker needed
    // seconds of pause after it for its readers to wind down; this one has joined them.
    guarded([&] { host.stopBroker(); });
    guarded([] { WriteLog("Unload system tray icon"); });
    guarded([&] { host.unloadTray(); });
    guarded([] { WriteLog("Unload exe"); });
    guarded([&] { host.processEvents(); });
    guarded([] { releaseMasterDbConnection(); });
    guarded([] { releaseAppDbConnection(); });
    guarded([&] { host.closeStatusWindow(); });
}

}  // namespace tarvolen::core::startup
