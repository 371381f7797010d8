#include "core/startup/shutdown.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/lock_waits.h"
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

// Whether the sequence has run to its end (the guard's thread reads it).
std::atomic<bool> gShutdownCompleted{false};

}  // namespace

bool RunShutdown(ShutdownHost& host, const ShutdownBounds& bounds) {
    using std::chrono::steady_clock;
    const steady_clock::time_point limit = steady_clock::now() + bounds.total;
    const steady_clock::time_point drainUntil = limit - bounds.mark - bounds.end;
    bool allEnded = true;
    gShutdownCompleted = false;

    guarded([] { SetStartupProgress(0, 4); });
    guarded([&] { host.showClosing(); });
    guarded([&] { host.stopTrayClocks(); });
    guarded([&] { host.processEvents(); });
    guarded([&] {
        // A timer's earlier give-up is not this step's: its first save has its own wait. The
        // step ends in time for the broker's share of the limit, whatever holds the lock.
        const auto now = steady_clock::now();
        const auto until = std::min(now + bounds.layouts, std::max(drainUntil, now));
        db::WaitLimit::forgetTickGiveUp();
        db::WaitLimit layouts(std::chrono::duration_cast<std::chrono::milliseconds>(until - now),
                              db::WaitLimit::Kind::Tick);
        db::LockWaitsEndBy layoutsEnd(until);
        host.closeOtherWindows();
    });
    guarded([&] {
        if (!host.sessionToken().empty()) host.logout();
    });
    guarded([] { WriteLog("Releasing service broker"); });
    guarded([&] { host.processEvents(); });
    // The new broker identity: what waited is discarded and marked aborted, and what runs may
    // finish until the limit. A server-side broker needed seconds of pause after it for its
    // readers to wind down; this one has joined them, or leaves them to the process's end.
    guarded([&] { allEnded = host.stopBroker({drainUntil, limit - bounds.end, limit}); });
    guarded([] { WriteLog("Unload system tray icon"); });
    guarded([&] { host.unloadTray(); });
    guarded([] { WriteLog("Unload exe"); });
    guarded([&] { host.processEvents(); });
    guarded([] { releaseMasterDbConnection(); });
    guarded([] { releaseAppDbConnection(); });
    guarded([&] { host.closeStatusWindow(); });
    gShutdownCompleted = true;
    return allEnded;
}

void EndProgramAfter(std::chrono::milliseconds after, int code) {
    const auto at = std::chrono::steady_clock::now() + after;
    std::thread([at, code] {
        std::this_thread::sleep_until(at);
        const bool completed = gShutdownCompleted;
        try {
            WriteLog(
                completed
                    ? "The shut-down's time was up before the program had ended: it ends without waiting "
                      "for what still runs (the next start marks the jobs it left aborted and looks up "
                      "the exchange's orders)"
                    : "The shut-down's time was up before its steps had ended: the program ends without "
                      "waiting for what still runs (the next start marks the jobs it left aborted and "
                      "looks up the exchange's orders)");
        } catch (...) {
        }
        std::_Exit(completed ? code : kShutdownCutShortStatus);
    }).detach();
}

void EndProgramLeavingJobs(int code) {
    std::_Exit(code);
}

}  // namespace tarvolen::core::startup
