/*
 * Runs the service's two clocks and its start and stop switch, and turns timer ticks into queued
 * jobs on the application database. ServiceRun resets or sets the service flags in one
 * transaction, then switches both timers, the tray icon and the menus. Each main tick reads the
 * flags, handles backup, login and stop, and queues sp_main. Each trigger tick queues trigbet.
 * Both kinds of tick write through tickWrite, which skips a write while the write lock is held and
 * records since when. A tick that fails in another way goes to recover, which stops both timers
 * and tries to reconnect.
 */
#include "core/service/service_control.h"

#include <chrono>
#include <exception>

#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/processor/orders/order_common.h"
#include "core/service/clock_rules.h"
#include "core/service/messages.h"

namespace tarvolen::core::service {

namespace {

using namespace std::chrono;

// Turns a missing application connection into a DbError, so each caller's normal error path
// handles it.
db::Connection& need(db::Connection* c) {
    if (!c) throw db::DbError(1, "the application connection is not open");
    return *c;
}

// Jobs of `process` stamped 0 to 60 whole seconds back and not completed.
int64_t unfinishedRecent(db::Connection& db, const Clock& clock, const char* process) {
    // The window is whole seconds: at 12:00:30.7 the query counts rows stamped from 11:59:30
    // inclusive up to 12:00:31 exclusive.
    auto now = floor<seconds>(db::nowLocal(clock));
    return db
        .queryInt(
            "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ? AND completed = 0 "
            "AND Datestamp >= ? AND Datestamp < ?",
            process, db::formatDateTime(now - seconds(60)), db::formatDateTime(now + seconds(1)))
        .value_or(0);
}

}  // namespace

ServiceIcons IconsFor(const std::string& systrayicon) {
    // Any other setting gives default-constructed icons.
    if (systrayicon == "orange") return {1004, 1005, 1002};
    return {};
}

ServiceController::ServiceController(std::function<db::Connection*()> appDb, ClockTimer& mainTimer,
                                     ClockTimer& triggerTimer, ServiceHost& host, const Clock& clock)
    : appDb_(std::move(appDb)),
      mainTimer_(mainTimer),
      triggerTimer_(triggerTimer),
      host_(host),
      clock_(clock) {}

void ServiceController::setBases(int mainClockBase, int triggerClockBase) {
    mainClockBase_ = mainClockBase;
    triggerClockBase_ = triggerClockBase;
}

int ServiceController::msOfSecond() const {
    return static_cast<int>(duration_cast<milliseconds>(clock_.now().time_since_epoch()).count() % 1000);
}

void ServiceController::ServiceRun(bool start) {
    // Reset before the database part, so it happens even if that part fails.
    clockTick_ = kTickAfterStartOrStop;
    // The database part may fail (database unreachable): the clocks, icon and
    // menus are switched all the same.
    try {
        db::Connection& db = need(appDb_());
        db::Transaction tx(db);
        // Start hides rows older than 120 seconds, clears the stop and suspend flags, stamps the
        // run date and empties the custom values. Stop only raises the stop request and clears the
        // run date.
        if (start) {
            auto now = floor<seconds>(db::nowLocal(clock_));
            db.execute("UPDATE tbl_SysRetrieve2 SET visible = 0 WHERE Datestamp < ? AND visible <> 0",
                       db::formatDateTime(now - seconds(120)));
            db::SetCfgNum(db, "timeouts", 0);
            db::SetCfgNum(db, "service_stop_request", 0);
            db::SetCfgNum(db, "minimize_service_status", 0);
            db::SetCfgNum(db, "sy_net", 0);
            db::SetCfgStr(db, "service_lastrun_date", db::nowLocalText(clock_));
            db.exec(
                "UPDATE tbl_Races_Horses_Strategies SET customvalue1 = NULL, customvalue1b = NULL, "
                "customvalue1c = NULL WHERE customvalue1 IS NOT NULL OR customvalue1b IS NOT NULL "
                "OR customvalue1c IS NOT NULL");
        } else {
            db::SetCfgNum(db, "service_stop_request", 1);
            db::SetCfgStr(db, "service_lastrun_date", std::nullopt);
        }
        // Nothing is committed if any statement above throws.
        tx.commit();
    } catch (const db::DbBusy&) {
        // Another connection holds the database: the service stays as it was,
        // and the one who asked is told.
        throw;
    } catch (const std::exception& e) {
        // With error management off, every other failure propagates and the clocks are left as
        // they were.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_SysTray ") + e.what());
    }
    mainTimer_.setEnabled(start);
    triggerTimer_.setEnabled(start);
    // A stop leaves stopped_ for the next main tick to set from service_stop_request.
    if (start) stopped_ = false;
    // Skip markers from the previous run would otherwise carry over into the new state.
    lockSkipsSince_.clear();
    ownWorkSince_.clear();
    mainGateClosed_ = false;
    host_.setTrayIcon(start ? icons_.running : icons_.stopped);
    host_.updateIcon();
    host_.setServiceMenus(start);
    if (host_.isFormLoaded("frm_Monitor")) host_.showMonitorServiceState(start);
    try {
        // Written after the commit, in a separate statement, so a failed message cannot undo the
        // switch.
        InsertEngineMessage(need(appDb_()), start ? kMsgServiceStart : kMsgServiceStop);
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_SysTray ") + e.what());
    }
}

void ServiceController::mainClockTick() {
    const int startMs = msOfSecond();
    try {
        db::Connection& db = need(appDb_());
        auto& st = db.cached(
            "SELECT (SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'service_stop_request'), "
            "(SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'login_error'), "
            "ifnull((SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'backup_hour'), -1), "
            "ifnull((SELECT value FROM tbl_SysCfg WHERE Codice = 'last_backup'), '2001-01-01'), "
            "(SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'minimize_service_status'), "
            "(SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'clock_trig'), "
            "(SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'main_refresh_request')");
        // The subqueries always give one row; no row means the statement itself failed.
        if (!st.step()) throw db::DbError(1, "the service flags could not be read");
        const int64_t stopRequest = st.getInt64(0);
        const int64_t loginError = st.getInt64(1);
        // backup_hour is read as a double and truncated; -1 when the setting is absent.
        const int64_t backupHour = static_cast<int64_t>(st.getDouble(2));
        const std::string lastBackup = st.getText(3);
        const int64_t minimize = st.getInt64(4);
        const int64_t clockTrig = st.getInt64(5);
        const int64_t mainRefresh = st.getInt64(6);
        st.reset();

        stopped_ = stopRequest != 0;
        if (mainRefresh == 1) {
            // Reloaded once, also when the flag could not be cleared at once.
            if (!mainRefreshDone_ && host_.isFormLoaded("frm_Main")) host_.reloadMainStrategies();
            // A reload is followed by clearing the flag. If that write is skipped, the flag stays
            // 1 and mainRefreshDone_ becomes true, so the next tick does not reload again.
            mainRefreshDone_ = !tickWrite(mainSkips_, [&] { db::SetCfgNum(db, "main_refresh_request", 0); });
        } else {
            mainRefreshDone_ = false;
        }
        serviceSuspended_ = minimize == 1;
        if (triggerClockBase_ != clockTrig) {
            triggerTimer_.setInterval(static_cast<int>(clockTrig));
            // The base is read back from the timer, so the next comparison uses the interval the
            // timer actually holds.
            triggerClockBase_ = triggerTimer_.interval();
        }

        const auto nowLocal = db::nowLocal(clock_);
        const auto nowHour = floor<hours>(nowLocal);
        const int hour = static_cast<int>((nowHour - floor<days>(nowLocal)).count());
        const auto last = db::parseDateTime(lastBackup).value_or(*db::parseDateTime("2001-01-01"));
        // Counts whole hours between hour starts: a last backup at 09:40 and now 10:15 on the next
        // day give 25.
        const int64_t hoursSince = duration_cast<hours>(nowHour - floor<hours>(last)).count();
        if (BackupDue(hour, backupHour, hoursSince)) host_.shrinkDatabase();

        // While the login window is open, the tick does no login, stop or queueing work.
        if (!host_.isFormLoaded("frm_LoginJ")) {
            if (loginError == 1) {
                triggerTimer_.setEnabled(false);
                const int login = host_.exchangeLogin();
                // After every login the account's orders are swept: what the lost
                // session kept from being recorded is adopted.
                if (login == 1) sweepDue_ = true;
                // A failed login halts the main clock too. A cancelled login ends the program and
                // returns before the icon and interval are updated.
                if (login == 0) {
                    mainTimer_.setEnabled(false);
                    host_.closeOtherWindows(false);
                    if (host_.loginStatus() == "[cancel]") {
                        core::WriteLog("Exit program.");
                        host_.showStatusWindow();
                        host_.unloadTrayWindow();
                        return;
                    }
                }
            } else if (stopped_) {
                // Nothing is queued while stopped: nothing is skipped.
                lockSkipsSince_.clear();
                ownWorkSince_.clear();
                mainGateClosed_ = false;
                host_.setServiceMenus(false);
                triggerTimer_.setEnabled(false);
                host_.setTrayIcon(serviceSuspended_ ? icons_.suspended : icons_.stopped);
            } else {
                host_.setServiceMenus(true);
                triggerTimer_.setEnabled(true);
                host_.setTrayIcon(serviceSuspended_ ? icons_.suspended : icons_.running);
                // Advanced only on running ticks; the value goes into the job's parameters.
                clockTick_ = NextTick(clockTick_);
                db::Connection& db2 = need(appDb_());
                // A closed gate means too many recent sp_main jobs are unfinished, so nothing more
                // is queued for the clock procedure.
                mainGateClosed_ = !ClockGateOpen(unfinishedRecent(db2, clock_, "sp_main"));
                if (!mainGateClosed_) {
                    tickWrite(mainSkips_, [&] {
                        db::QueueJob(db2, {.process = "sp_main",
                                           .parameters = std::to_string(clockTick_),
                                           .queue = 13,
                                           .datestamp = db::nowLocalText(clock_)});
                    });
                } else if (ownWorkSince_.empty()) {
                    // The clock procedure has not run the jobs queued for it: whatever holds it
                    // up (a long job of its own, such as a booking) holds the price polls up too.
                    ownWorkSince_ = db::nowLocalText(clock_).substr(11, 8);
                }
            }
            // Runs whether or not the service is stopped. The flag stays set until the sweep is
            // queued, so a skipped write is tried again on the next tick.
            if (sweepDue_ &&
                tickWrite(mainSkips_, [&] { processor::orders::QueueOrderSweep(need(appDb_()), clock_); }))
                sweepDue_ = false;
        }
        host_.updateIcon();
        // A zero interval is left alone; otherwise the next interval is worked out from the base
        // and the milliseconds into the second at the tick's start and end.
        if (mainTimer_.interval() > 0)
            mainTimer_.setInterval(NextInterval(mainClockBase_, startMs, msOfSecond()));
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        recover(e.what(), true);
    }
}

void ServiceController::triggerClockTick() {
    const int startMs = msOfSecond();
    try {
        db::Connection& db = need(appDb_());
        if (ClockGateOpen(unfinishedRecent(db, clock_, "trigbet"))) {
            tickWrite(triggerSkips_, [&] {
                db::QueueJob(db, {.process = "trigbet", .queue = 14, .datestamp = db::nowLocalText(clock_)});
            });
        }
        // The interval is recomputed and the timer re-enabled on every tick, including a tick
        // whose gate was closed.
        triggerTimer_.setInterval(NextInterval(triggerClockBase_, startMs, msOfSecond()));
        triggerTimer_.setEnabled(true);
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        recover(e.what(), false);
    }
}

bool ServiceController::tickWrite(Skips& skips, const std::function<void()>& write) {
    try {
        // The wait limit applies only while write() runs. Errors other than DbBusy pass on to the
        // tick's own catch.
        db::WaitLimit bound(kClockWriteWait, db::WaitLimit::Kind::Tick, kClockOwnWriteWait);
        write();
    } catch (const db::DbBusy& e) {
        const bool own = e.behindOwnWriter();
        // Only the first skip of a series is logged; count keeps growing until a write succeeds.
        if (skips.count++ == 0)
            core::WriteLog(
                std::string(own ? "WARNING: a long write of the program holds the database's write "
                                  "lock: the "
                                : "WARNING: the database's write lock is held by another "
                                  "connection: the ") +
                skips.clock + " queues nothing until it is free");
        // A lock held by the program's own long write is tracked apart from one held by another
        // connection.
        std::string& since = own ? ownWorkSince_ : lockSkipsSince_;
        if (since.empty()) since = db::nowLocalText(clock_).substr(11, 8);
        return false;
    }
    lockSkipsSince_.clear();
    // While the main gate is closed, ownWorkSince_ belongs to the gate and stays set.
    if (!mainGateClosed_) ownWorkSince_.clear();
    if (skips.count > 0) {
        core::WriteLog(std::string("The ") + skips.clock + " queues again (" + std::to_string(skips.count) +
                       " of its writes skipped while the database's write lock was held)");
        skips.count = 0;
    }
    return true;
}

// A failed tick: stop both clocks, report once, reconnect once. Reconnected:
// the clocks run again and the windows come back. Otherwise the status window
// shows the error display ("Exit program.") from which the program is closed.
void ServiceController::recover(const std::string& what, bool mainClock) {
    // Swallows every failure, so each step below runs even if an earlier one threw.
    auto guard = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    // Both timers are stopped first, so no tick runs while the connections are rebuilt.
    mainTimer_.setEnabled(false);
    triggerTimer_.setEnabled(false);
    guard([&] { core::WriteLog("ERROR: frm_SysTray " + what); });
    guard([&] { host_.releaseConnections(); });
    guard([&] { host_.closeOtherWindows(true); });
    guard([&] { host_.showStatusWindow(); });
    int master = 0, app = 0;
    guard([&] { master = host_.connectMasterDatabase(); });
    // After an unexpected error in the master connection (-1) the main clock
    // still tries the application connection; the trigger clock does not.
    if (master == 1 || (mainClock && master == -1)) guard([&] { app = host_.connectDatabase(); });
    // Only a working application connection restarts the clocks. On any other result both timers
    // stay off.
    if (app == 1) {
        guard([&] { host_.hideStatusWindow(); });
        mainTimer_.setEnabled(true);
        triggerTimer_.setEnabled(true);
        guard([&] { host_.reopenWindows(); });
        return;
    }
    // A master result of 0 skips the connection error line; only "Exit program." is logged.
    if (master != 0) guard([] { core::WriteLog("ERROR: Cannot connect to the database"); });
    guard([] { core::WriteLog("Exit program."); });
}

}  // namespace tarvolen::core::service
