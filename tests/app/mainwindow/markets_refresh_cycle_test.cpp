// The main window's refresh cycle: the immediate request, the intervals the timers come back to,
// the pause, the timing rows, the error trap and the runners timer's reload rule.
#include "app/mainwindow/markets_refresh_cycle.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <stdexcept>

#include "core/base/log.h"
#include "support/markets_fixture.h"

namespace tarvolen::app::mainwindow {
namespace {

class RefreshCycle : public test::MarketsFixture {
  protected:
    RefreshCycle() {
        for (auto*& t : timers) t = new QTimer(&owner);
        RefreshCycleHooks h;
        h.load = [this](int g) {
            loads << g;
            if (failing) throw std::runtime_error("loader failed");
        };
        h.interval = [this](int g) { return intervals[size_t(g - 1)]; };
        h.paused = [this] { return paused; };
        h.db = [this] { return conn.get(); };
        h.focusTarget = [this] { return target; };
        cycle = std::make_unique<MainGridRefreshCycle>(
            timers,
            RefreshCycleVars{reload_all, reload_all_runners, SkipTrig, FocusedRaceId, laspricedownload}, h);
        cfg("timing_enabled", 1);
    }
    std::optional<int64_t> timingCount(const char* label) {
        return db().queryInt("SELECT Counter FROM tbl_SysTiming WHERE ProcedureName = ?", label);
    }
    // What the event loop does once the timer's 1 ms are up.
    void fire(int g) {
        ASSERT_TRUE(timers[size_t(g - 1)]->isActive());
        ASSERT_EQ(timers[size_t(g - 1)]->interval(), 1);
        cycle->tick(g);
    }

    QObject owner;
    std::array<QTimer*, 3> timers{};
    std::array<int, 3> intervals{1000, 200, 0};
    std::unique_ptr<MainGridRefreshCycle> cycle;
    QList<int> loads;
    bool paused = false, failing = false;
    int reload_all = 0, reload_all_runners = 0, SkipTrig = 0;
    int64_t FocusedRaceId = 0, target = 0;
    QString laspricedownload;
};

TEST_F(RefreshCycle, FireNowThenTheConfiguredInterval) {
    EXPECT_FALSE(timers[0]->isActive());  // no tick before a request
    cycle->RefreshGridNow(1, true);
    EXPECT_EQ(reload_all, 1);
    EXPECT_TRUE(loads.isEmpty());  // never inside the caller
    fire(1);
    EXPECT_EQ(loads, QList<int>{1});
    EXPECT_TRUE(timers[0]->isActive());
    EXPECT_EQ(timers[0]->interval(), 1000);
    EXPECT_EQ(timingCount("gui:main_1"), 1);

    cycle->RefreshGridNow(3, true);  // full has no flag for the trades grid
    fire(3);
    EXPECT_EQ(loads.last(), 3);
    EXPECT_FALSE(timers[2]->isActive());  // an interval of 0 means stopped

    SkipTrig = 1;
    reload_all = 0;
    cycle->RefreshGridNow(1, true);
    EXPECT_EQ(reload_all, 0);
    EXPECT_EQ(timers[0]->interval(), 1000);
}

TEST_F(RefreshCycle, PauseAndErrorTrap) {
    paused = true;
    cycle->tick(1);
    cycle->tick(3);
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_FALSE(timingCount("gui:main_1"));
    EXPECT_TRUE(timers[0]->isActive());  // the ticks keep coming

    paused = false;
    failing = true;
    core::setManageErrors(true);
    cycle->tick(1);  // trapped: no timing stop
    EXPECT_EQ(timingCount("gui:main_1"), 0);
    core::setManageErrors(false);
    EXPECT_THROW(cycle->RefreshMainGrid(1), std::runtime_error);
}

TEST_F(RefreshCycle, RunnersReloadOnFocusFlagAndMarker) {
    const int64_t a = market({{"LastPriceDownload", std::string("2021-06-15 09:00:00.100")}});
    const int64_t b = market({{"LastPriceDownload", std::monostate{}}});
    cycle->tick(2);  // nothing shown yet: every tick loads
    EXPECT_EQ(loads, QList<int>{2});
    FocusedRaceId = a;
    target = a;
    cycle->tick(2);  // the marker of the shown market first seen
    cycle->tick(2);
    EXPECT_EQ(loads.size(), 2);
    EXPECT_EQ(laspricedownload, "at 2021-06-15 09:00:00.100");
    EXPECT_EQ(timers[1]->interval(), 200);

    db().execute("UPDATE tbl_Races SET LastPriceDownload = '2021-06-15 09:00:00.200' WHERE ID = ?", a);
    paused = true;
    cycle->tick(2);  // paused: no load, the marker is not taken
    EXPECT_EQ(loads.size(), 2);
    paused = false;
    cycle->tick(2);
    EXPECT_EQ(loads.size(), 3);

    target = b;  // another market has the focus: its null marker is a state of its own
    cycle->tick(2);
    EXPECT_EQ(loads.size(), 4);
    FocusedRaceId = b;
    cycle->tick(2);
    EXPECT_EQ(loads.size(), 4);
    reload_all_runners = 1;
    cycle->tick(2);
    EXPECT_EQ(loads.size(), 5);
    reload_all_runners = 0;
    laspricedownload = "0";
    cycle->tick(2);
    EXPECT_EQ(loads.size(), 6);
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
