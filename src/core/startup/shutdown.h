#pragma once
// The shut-down sequence: the one way the program ends in order. The status
// window's Exit button, the tray's Exit command and a refused start-up login run
// it. Every step is guarded: a failing step is logged and the next one runs, so
// the program ends even with a broken connection.

#include <chrono>
#include <string>

namespace tarvolen::core::startup {

// What the sequence needs of the desktop program and of the engine.
class ShutdownHost {
  public:
    virtual ~ShutdownHost() = default;
    // Caption "Closing Tarvolen..." in black, the Exit button disabled, the status
    // window shown (loaded first when it is not).
    virtual void showClosing() = 0;
    // When the tray window is loaded: its icon removed and its two clocks off.
    virtual void stopTrayClocks() = 0;
    // Lets pending window events run.
    virtual void processEvents() = 0;
    // Closes every window but the status and tray windows (each saves its layout).
    virtual void closeOtherWindows() = 0;
    // The session token held ("" when none) and the logout.
    virtual std::string sessionToken() = 0;
    virtual void logout() = 0;
    // Stops the job broker: no new work taken, running jobs finish within a bound,
    // jobs never run are marked failed. Returns once its readers have ended.
    virtual void stopBroker() = 0;
    virtual void unloadTray() = 0;
    // Closes the status window; the program ends when the event loop returns.
    virtual void closeStatusWindow() = 0;
};

// While the windows close, a layout save that finds the database's write lock held by another
// connection waits at most this long; once one has given up, the others try once: the layouts
// are then lost (each failure is logged), and the program still ends within seconds.
inline constexpr std::chrono::milliseconds kShutdownLayoutWait{3000};

// Runs the sequence: progress restarts at 0 of 4; the log ends with
// "Releasing service broker", "Unload system tray icon" and "Unload exe"; the
// logout runs only when a token is held; the master connection and then the
// application connection are released. No step pauses for its own sake: the
// broker has ended its work when stopBroker returns, so there is nothing left to
// wait for before the tray and the connections go.
void RunShutdown(ShutdownHost& host, std::chrono::milliseconds layoutWait = kShutdownLayoutWait);

}  // namespace tarvolen::core::startup
