// The running service against the local exchange: the clocks tick at the
// profile's interval, the clock procedure's jobs bring the catalogue, runners
// and prices in through the real handlers.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/exchange/http_bridge.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/marketdata/handlers.h"
#include "core/processor/processor.h"
#include "core/service/clock_procedure.h"
#include "core/service/service_control.h"
#include "service_fixture.h"
#include "support/sim_fixture.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

namespace svc = core::service;
namespace proc = core::processor;

// A timer that only stores what the service sets on it; the test loop reads enabled() and
// interval() to decide when to call each clock's tick, and stays off with a 100 ms interval until
// the service changes it.
struct LoopTimer final : svc::ClockTimer {
    void setEnabled(bool on) override { on_ = on; }
    bool enabled() const override { return on_; }
    void setInterval(int ms) override { iv_ = ms; }
    int interval() const override { return iv_; }
    bool on_ = false;
    int iv_ = 100;
};

// A host that does nothing on each call, reports no form as loaded and returns 1 from the login
// and both database connect calls, so the service runs with no windows or tray behind it.
struct QuietHost final : svc::ServiceHost {
    void setTrayIcon(int) override {}
    void updateIcon() override {}
    void setServiceMenus(bool) override {}
    void showMonitorServiceState(bool) override {}
    bool isFormLoaded(const std::string&) override { return false; }
    void reloadMainStrategies() override {}
    int exchangeLogin() override { return 1; }
    std::string loginStatus() override { return ""; }
    void shrinkDatabase() override {}
    void closeOtherWindows(bool) override {}
    void reopenWindows() override {}
    void showStatusWindow() override {}
    void hideStatusWindow() override {}
    void unloadTrayWindow() override {}
    void releaseConnections() override {}
    int connectMasterDatabase() override { return 1; }
    int connectDatabase() override { return 1; }
};

// The simulated exchange starts its clock at the present wall-clock time in milliseconds since the
// epoch, so the times it hands out line up with the time the service reads.
sim::Config simNow() {
    auto c = SimExchange::manualClockConfig(11);
    c.startTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return c;
}

class LiveServiceTest : public ServiceDbTest {
  protected:
    // The broker is reset before the handlers are cleared so no job of its own still runs against
    // them; the empty handlers and session token undo what the test registered.
    void TearDown() override {
        broker.reset();
        proc::RegisterJobHandler("sp_main", {});
        proc::RegisterJobHandler("trigbet", {});
        core::exchange::RegisterSessionToken("");
    }
    std::unique_ptr<proc::Broker> broker;
    SimExchange sim{simNow()};
    TempDir silks{"silks"};
};

TEST_F(LiveServiceTest, ClockJobsBringMarketsAndPricesFromTheLocalExchange) {
    const std::string token = sim.login();
    ASSERT_FALSE(token.empty());
    // The service's betting endpoint is pointed at the local exchange.
    db->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = 'DefaultEndPoint'", sim.bettingUrl());
    // Filters are cleared on every event type first, so only horse racing, limited to GB and WIN,
    // is asked for.
    db->exec("UPDATE tbl_EventTypes SET Countries = NULL, MarketTypes = NULL");
    db->exec("UPDATE tbl_EventTypes SET Countries = 'GB', MarketTypes = 'WIN' WHERE Name = 'Horse Racing'");
    namespace ex = core::exchange;
    ex::ConfigureBridge(ex::BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), silks.path()));
    ex::RegisterSessionToken(token);
    proc::RegisterMarketDataHandlers();
    svc::RegisterClockProcedure();
    // Trigger jobs succeed at once, so the trigger clock's jobs complete without placing anything.
    proc::RegisterJobHandler("trigbet", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    proc::BrokerOptions o;
    o.openConnection = fresh.factory();
    o.run = proc::MakeActivation({});
    broker = std::make_unique<proc::Broker>(std::move(o));
    broker->start();

    LoopTimer mainTimer, trigTimer;
    QuietHost host;
    core::db::Connection* conn = db.get();
    // The connection factory hands back the fixture's own connection on every call.
    svc::ServiceController service([conn] { return conn; }, mainTimer, trigTimer, host);
    service.ServiceRun(true);
    // A query with no value counts as -1, which fails each later positive check.
    auto n = [&](const std::string& sql) { return db->queryInt(sql).value_or(-1); };
    const std::string ranTicks =
        "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'sp_main' AND completed = 1";
    const std::string withRunners = "SELECT count(*) FROM tbl_Races WHERE GetMarket = 1";
    const std::string pricesRead =
        "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process LIKE 'listMarketBook%' AND result = 1";
    // The timers' loop: each clock fires when its interval has passed, for `seconds`, and on until
    // the clock has run half as many jobs and brought runners and prices (a busy machine runs fewer
    // a second, but the clock goes on; the hang guard ends a clock that does not).
    const auto start = std::chrono::steady_clock::now();
    // TARVOLEN_LIVE_SECONDS lengthens the run for a longer look (default 12 s).
    const char* env = std::getenv("TARVOLEN_LIVE_SECONDS");
    // Unset, non-numeric or short values fall back to 12 because atoi gives 0 on text; "30" gives
    // a 30 s run.
    const int seconds = env ? std::max(12, std::atoi(env)) : 12;
    const auto end = start + std::chrono::seconds(seconds);
    auto nextMain = start, nextTrig = start, nextCount = start;
    bool enough = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // The loop ends only after the set seconds, and then once enough has been seen or the hang
        // guard has passed.
        if (now >= end && (enough || now >= start + kHangGuard)) break;
        // Counts are checked at most every 100 ms, so the queries do not crowd the database the
        // jobs write to.
        if (!enough && now >= nextCount) {
            // With 12 seconds this needs at least 6 completed clock jobs, at least one market with
            // runners and one successful price read.
            enough = n(ranTicks) >= seconds / 2 && n(withRunners) > 0 && n(pricesRead) > 0;
            nextCount = now + std::chrono::milliseconds(100);
        }
        // The next fire time counts from now, not from the previous due time, so a late tick
        // delays the ones after it instead of bunching them.
        if (mainTimer.enabled() && now >= nextMain) {
            service.mainClockTick();
            nextMain = now + std::chrono::milliseconds(mainTimer.interval());
        }
        if (trigTimer.enabled() && now >= nextTrig) {
            service.triggerClockTick();
            nextTrig = now + std::chrono::milliseconds(trigTimer.interval());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Run time is taken before the service stops, since the upper bound below scales with it.
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    service.ServiceRun(false);
    // The last jobs end (retries waiting for their time included).
    WaitUntil([&] { return broker->queueDepth() + broker->runningJobs() == 0; });

    const int64_t ticks = n(ranTicks);
    const int64_t markets = n("SELECT count(*) FROM tbl_Races");
    const int64_t runnersRead = n(withRunners);
    const int64_t priceJobs = n(pricesRead);
    const int64_t priceFailures =
        n("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process LIKE 'listMarketBook%' AND result = 0");
    const int64_t trig =
        n("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'trigbet' AND completed = 1");
    std::printf(
        "%.1f s at clock_main 500: %lld clock jobs, %lld trigger jobs, %lld markets, %lld with runners, "
        "%lld price jobs OK (%lld failed)\n",
        ran, (long long)ticks, (long long)trig, (long long)markets, (long long)runnersRead,
        (long long)priceJobs, (long long)priceFailures);
    // About 2 a second at 500 ms, never more; a busy machine runs fewer, but the clock goes on.
    EXPECT_GE(ticks, seconds / 2);
    // At 500 ms the clock means 2 jobs a second, with room to 2.5; a 12.4 s run allows at most 31.
    EXPECT_LE(ticks, ran * 5 / 2);
    EXPECT_GT(markets, 0);
    EXPECT_GT(runnersRead, 0);
    EXPECT_GT(priceJobs, 0);
    // Every price read that ran must have succeeded.
    EXPECT_EQ(priceFailures, 0);
}

}  // namespace
}  // namespace tarvolen::test
