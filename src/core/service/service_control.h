#pragma once
// The service switch and its two clocks, free of any window toolkit: the
// desktop program supplies the timers and the window side (icon, menus,
// login, status window, reconnection) through the interfaces below.
//
// ServiceRun starts or stops the flow of heartbeat jobs. The main clock polls
// the database's flags at every tick, reacts to them and, while the service
// runs, queues one sp_main job per tick with the tick number; the trigger
// clock queues one trigbet job per tick. Both queue only while fewer than 5
// unfinished jobs of their process were created in the last minute, and pace
// themselves so that the mean period stays near their base interval. Their
// writes never wait long for another program's lock (kClockWriteWait), nor
// for a long write of the program's own (kClockOwnWriteWait).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/base/clock.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::service {

// A timer as the clocks see it (a wrapper where an interval of 0 or less means stopped).
class ClockTimer {
  public:
    virtual ~ClockTimer() = default;
    virtual void setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
};

// The window side of the service.
class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // The tray icon (resource ids 1000, 1001, 1002, 1004, 1005) and putting it
    // back into the notification area (harmless when it is there).
    virtual void setTrayIcon(int iconId) = 0;
    virtual void updateIcon() = 0;
    // Start enabled while stopped, Stop enabled while running.
    virtual void setServiceMenus(bool running) = 0;
    // The System Monitor's service button, when that window is open.
    virtual void showMonitorServiceState(bool running) = 0;
    virtual bool isFormLoaded(const std::string& name) = 0;
    // frm_Main.LoadStrategiesGrid 0.
    virtual void reloadMainStrategies() = 0;
    // The exchange login: 1 logged in, 0 cancelled, -1 failed.
    virtual int exchangeLogin() = 0;
    // "[cancel]" after the login window was closed without logging in.
    virtual std::string loginStatus() = 0;
    // The compaction (run inside the tick, which waits for it).
    virtual void shrinkDatabase() = 0;
    // Closes every window but the status and tray windows (marking them failed
    // when asked, remembering the visible ones); reopens the remembered ones.
    virtual void closeOtherWindows(bool failed) = 0;
    virtual void reopenWindows() = 0;
    virtual void showStatusWindow() = 0;
    virtual void hideStatusWindow() = 0;
    virtual void unloadTrayWindow() = 0;
    // The connections: release both; reconnect (1 connected, 0 cancelled, -1 error).
    virtual void releaseConnections() = 0;
    virtual int connectMasterDatabase() = 0;
    virtual int connectDatabase() = 0;
};

// How long a clock's write waits for the database's write lock. A tick that
// does not get it in time queues nothing: the clocks run on the window thread,
// which must not stop while another connection (another program, a backup)
// holds the lock; the next tick queues again (its first write waits again).
// The wait counts only while none of the program's own connections holds the
// lock: behind those a clock waits its turn (but see kClockOwnWriteWait). The
// log says when a clock begins to skip and when it queues again.
inline constexpr std::chrono::milliseconds kClockWriteWait{100};
// Behind the program's own connections a clock's write waits its turn, as any writer does: their
// writes are short. One that has held the lock longer than this (a long write, a booking) makes
// the tick skip, so that the window thread does not stand still for as long as it goes on.
inline constexpr std::chrono::milliseconds kClockOwnWriteWait{1000};

struct ServiceIcons {
    int stopped = 1000;
    int running = 1001;
    int suspended = 1002;
};
// The icons for the INI key systrayicon ("orange": 1004 and 1005).
ServiceIcons IconsFor(const std::string& systrayicon);

class ServiceController {
  public:
    // `appDb` gives the application connection (nullptr while released).
    ServiceController(std::function<db::Connection*()> appDb, ClockTimer& mainTimer, ClockTimer& triggerTimer,
                      ServiceHost& host, const Clock& clock = Clock::program());

    void setIcons(ServiceIcons icons) { icons_ = icons; }
    // Base intervals as loaded by the settings load (clock_main, clock_trig).
    void setBases(int mainClockBase, int triggerClockBase);

    // True starts, false stops.
    void ServiceRun(bool start);
    // One tick of each clock (the timers' handlers).
    void mainClockTick();
    void triggerClockTick();

    int64_t clockTick() const { return clockTick_; }
    bool serviceSuspended() const { return serviceSuspended_; }
    // The value of service_stop_request the last main tick read.
    bool stoppedFlag() const { return stopped_; }
    int mainClockBase() const { return mainClockBase_; }
    int triggerClockBase() const { return triggerClockBase_; }
    // The service runs while the main clock is enabled.
    bool running() const { return mainTimer_.enabled(); }
    // While the clocks skip because another program holds the database's write lock: the
    // local time ("hh:mm:ss") of the first skip; empty once a clock's write goes through again
    // or the service stops.
    const std::string& lockSkipsSince() const { return lockSkipsSince_; }
    // While the program's own work keeps the main clock's jobs from being queued or run (the
    // clocks skip behind a long write of its own, or the clock procedure has not run the jobs
    // queued for it), so that no price is polled: the local time ("hh:mm:ss") it began; empty
    // once a clock's write goes through with the clock procedure's jobs run, or the service stops.
    const std::string& ownWorkSince() const { return ownWorkSince_; }

  private:
    int msOfSecond() const;
    void recover(const std::string& what, bool mainClock);
    // Runs a write of a tick within kClockWriteWait; false when the lock was held elsewhere.
    struct Skips {
        const char* clock;
        int64_t count = 0;
    };
    bool tickWrite(Skips& skips, const std::function<void()>& write);

    std::function<db::Connection*()> appDb_;
    ClockTimer& mainTimer_;
    ClockTimer& triggerTimer_;
    ServiceHost& host_;
    const Clock& clock_;
    ServiceIcons icons_;
    int64_t clockTick_ = -1;
    int mainClockBase_ = 500;
    int triggerClockBase_ = 500;
    bool serviceSuspended_ = false;
    bool stopped_ = true;
    std::string lockSkipsSince_;
    std::string ownWorkSince_;
    bool mainGateClosed_ = false;  // the last main tick found the clock procedure's jobs not run
    Skips mainSkips_{"main clock"};
    Skips triggerSkips_{"trigger clock"};
    // A login succeeded and its sweep of the account's orders is not queued yet.
    bool sweepDue_ = false;
    // main_refresh_request was acted on but could not be cleared yet.
    bool mainRefreshDone_ = false;
};

}  // namespace tarvolen::core::service
