#include "app/mainwindow/markets_refresh_cycle.h"

#include <QTimer>
#include <exception>

#include "core/base/log.h"
#include "core/db/timing.h"

namespace tarvolen::app::mainwindow {

MainGridRefreshCycle::MainGridRefreshCycle(std::array<QTimer*, 3> timers, RefreshCycleVars vars,
                                           RefreshCycleHooks hooks, QObject* parent)
    : QObject(parent), timers_(timers), v_(vars), hooks_(std::move(hooks)) {
    for (int g = 1; g <= 3; ++g) {
        QTimer* t = timer(g);
        t->stop();  // created with no interval: no tick until asked
        connect(t, &QTimer::timeout, this, [this, g] { tick(g); });
    }
}

void MainGridRefreshCycle::RefreshMainGrid(int grid) {
    if (hooks_.paused && hooks_.paused()) return;
    core::db::Connection* db = hooks_.db ? hooks_.db() : nullptr;
    const std::string label = "gui:main_" + std::to_string(grid);
    try {
        if (db) core::db::sp_TimingStart(*db, label);
        if (grid >= 1 && grid <= 3 && hooks_.load) hooks_.load(grid);
        if (db) core::db::sp_TimingStop(*db, label);
    } catch (const std::exception&) {
        // The grid keeps what it had; its reload flag stays set, so the next tick starts afresh.
        if (!core::manageErrors()) throw;
    }
}

void MainGridRefreshCycle::RefreshGridNow(int grid, bool full) {
    if (v_.SkipTrig != 0 || grid < 1 || grid > 3) return;
    if (full && grid == 1) v_.reload_all = 1;
    if (full && grid == 2) v_.reload_all_runners = 1;
    // The tick runs once the caller has returned to the event loop, then the timer goes back
    // to its configured interval.
    timer(grid)->start(1);
}

void MainGridRefreshCycle::rearm(int grid) {
    QTimer* t = timer(grid);
    const int ms = hooks_.interval ? hooks_.interval(grid) : 0;
    if (ms > 0)
        t->start(ms);
    else
        t->stop();
}

void MainGridRefreshCycle::applyIntervals() {
    for (int g = 1; g <= 3; ++g) rearm(g);
}

void MainGridRefreshCycle::tick(int grid) {
    // The timer comes back to its interval whatever the refresh does.
    struct Rearm {
        MainGridRefreshCycle* c;
        int g;
        ~Rearm() { c->rearm(g); }
    } rearm{this, grid};
    if (grid != 2) {
        RefreshMainGrid(grid);
        return;
    }
    const auto trapped = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception&) {
            if (!core::manageErrors()) throw;
        }
    };
    if (hooks_.hedgeButtonCheck && v_.FocusedRaceId > 0) trapped(hooks_.hedgeButtonCheck);
    if (hooks_.betPanelCheck) trapped(hooks_.betPanelCheck);
    trapped([this] {
        const int64_t target = hooks_.focusTarget ? hooks_.focusTarget() : 0;
        core::db::Connection* db = hooks_.db ? hooks_.db() : nullptr;
        const int64_t marketOf = target > 0 ? target : v_.FocusedRaceId;
        const std::string marker =
            db && marketOf > 0 ? core::mainwindow::RunnersMarker(*db, marketOf) : "none";
        if (v_.laspricedownload == "0") gate_.forget();
        const bool paused = hooks_.paused && hooks_.paused();
        if (!gate_.due(target, v_.FocusedRaceId, v_.reload_all_runners != 0, marker, paused)) return;
        v_.laspricedownload = QString::fromStdString(marker);
        RefreshMainGrid(2);
    });
}

}  // namespace tarvolen::app::mainwindow
