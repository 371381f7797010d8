#pragma once
// The shut-down sequence: the one way the program ends in order. The status
// window's Exit button, the tray's Exit command and a refused start-up login run
// it. Every step is guarded: a failing step is logged and the next one runs, so
// the program ends even with a broken connection.

#include <chrono>
#include <string>

#include "core/startup/job_broker.h"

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
    // Stops the job broker by `times` (StopJobBroker): no new work taken, running jobs finish
    // until the drain's end, jobs never run are marked failed. True once its readers have
    // ended; false when jobs still run at the end (the program then ends without them).
    virtual bool stopBroker(const BrokerStopTimes& times) = 0;
    virtual void unloadTray() = 0;
    // Closes the status window; the program ends when the event loop returns.
    virtual void closeStatusWindow() = 0;
};

// The sequence's time. Another program may hold the database's write lock for ever, and the
// exchange may keep an order call's answer for a minute: the steps that wait for either share
// one limit, so the program ends within it whatever they meet. The windows' layout saves wait
// at most `layouts` for another program's lock (once one has given up, the others try once);
// the running jobs may finish until `mark` + `end` before the limit; the marking of the
// discarded jobs then waits for the lock at most `mark`; the readers are waited for until the
// limit. Nothing is cut short half written: what is not written by then is left as a killed
// program leaves it, and the next start takes it up. The limit leaves the program's guard
// (EndProgramAfter, kShutdownGrace later), the time from the click to the sequence's start and
// the end of the process room within eight seconds of the click, also on a busy machine.
struct ShutdownBounds {
    std::chrono::milliseconds total{5000};
    std::chrono::milliseconds layouts{1500};
    std::chrono::milliseconds mark{kStopMarkWait};
    std::chrono::milliseconds end{kStopEndWait};
};

// Runs the sequence: progress restarts at 0 of 4; the log ends with
// "Releasing service broker", "Unload system tray icon" and "Unload exe"; the
// logout runs only when a token is held; the master connection and then the
// application connection are released. No step pauses for its own sake. Returns
// false when jobs were left running: the caller then ends the process without
// waiting for them (EndProgramLeavingJobs). Until it returns, the program's guard
// counts the shut-down as cut short.
bool RunShutdown(ShutdownHost& host, const ShutdownBounds& bounds = {});

// How long after the sequence's limit the program's guard ends the process.
inline constexpr std::chrono::milliseconds kShutdownGrace{500};

// The exit status of a program whose shut-down its guard cut short.
inline constexpr int kShutdownCutShortStatus = 3;

// The program's guard on its shut-down, armed as the sequence begins: the process ends once
// `after` has passed, whatever it is doing then, and the log says so. Its exit status says
// which: kShutdownCutShortStatus when the sequence had not run to its end (a step met something
// its bound does not cover), `code` (the run's own status) when it had and only the end of the
// process took too long. What still runs then is left as a killed program leaves it, which the
// next start takes up (the jobs left open marked aborted, the orders looked up on the exchange).
// Returns at once; for the program's process only, since it ends it.
void EndProgramAfter(std::chrono::milliseconds after, int code);

// Ends the process at once with `code`, after a shut-down that left jobs running: their
// threads would otherwise keep it alive, or run into its teardown. What they had not written is
// as after a kill, which the next start takes up; the log is written line by line and loses
// nothing.
[[noreturn]] void EndProgramLeavingJobs(int code);

}  // namespace tarvolen::core::startup
