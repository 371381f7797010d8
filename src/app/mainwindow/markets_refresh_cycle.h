#pragma once
// The main window's refresh cycle: Timer1 (markets), Timer2 (runners) and Timer3 (trades), the
// frame every grid loader runs in (pause, timing under "gui:main_<n>", error trap) and the
// request for an immediate refresh. A tick always re-arms its timer with the configured
// interval (0 or less: stopped), also after a request that made it fire at once.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "core/mainwindow/markets_refresh.h"

class QTimer;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::app::mainwindow {

// The main window's variables the cycle reads and writes.
struct RefreshCycleVars {
    int& reload_all;
    int& reload_all_runners;
    int& SkipTrig;
    int64_t& FocusedRaceId;
    // The price-download marker last seen by the runners timer; "0" makes the next tick count
    // as a change.
    QString& laspricedownload;
};

struct RefreshCycleHooks {
    // The loader of grid 1, 2 or 3.
    std::function<void(int grid)> load;
    // The configured interval of grid 1, 2 or 3 in milliseconds.
    std::function<int(int grid)> interval;
    // GuiRefreshPaused.
    std::function<bool()> paused;
    std::function<core::db::Connection*()> db;
    // The market the runners grid should show: the picked sibling market, else the markets
    // grid's current row (0 = none).
    std::function<int64_t()> focusTarget;
    // The first step of the runners timer: the hedge button's re-enable check.
    std::function<void()> hedgeButtonCheck;
    // The next: whether the hour's cap that refused the open bet panel's bet still holds.
    std::function<void()> betPanelCheck;
};

class MainGridRefreshCycle final : public QObject {
    Q_OBJECT
  public:
    MainGridRefreshCycle(std::array<QTimer*, 3> timers, RefreshCycleVars vars, RefreshCycleHooks hooks,
                         QObject* parent = nullptr);

    // One refresh of a grid inside the frame. Errors: trapped (the refresh simply ends, no
    // timing stop) while error trapping is on, else passed on.
    void RefreshMainGrid(int grid);
    // Asks for a refresh of grid 1, 2 or 3 once control is back in the event loop (full: the
    // grid's reload flag). Nothing while SkipTrig is set.
    void RefreshGridNow(int grid, bool full);
    // The timers' ticks.
    void tick(int grid);
    // Every timer from the configured intervals (after an API profile is applied).
    void applyIntervals();

    QTimer* timer(int grid) const { return timers_[size_t(grid - 1)]; }

  private:
    void rearm(int grid);

    std::array<QTimer*, 3> timers_;
    RefreshCycleVars v_;
    RefreshCycleHooks hooks_;
    core::mainwindow::RunnersReloadGate gate_;
};

}  // namespace tarvolen::app::mainwindow
