// Betting slowed for want of funds, with the tray's real clocks, the broker and the local exchange:
// the account is made short, the strategy's placements are refused until the clock procedure slows
// the trigger clock; the slowed clock still runs the engine, and once funds are back the first
// placement the exchange takes ends the slowing by itself. With no placement tried, the funds to bet
// read from the exchange end it once they have grown to the stake refused, also when a cancel freed
// them and the cash stayed the same.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/service/frm_systray.h"
#include "core/base/log.h"
#include "core/db/job_queue.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/orders/orders_fixture.h"
#include "core/processor/processor.h"
#include "core/processor/session_jobs.h"
#include "core/service/clock_procedure.h"
#include "support/wait_until.h"

namespace tarvolen::test {
namespace {

namespace proc = core::processor;

class FundsSlowingTest : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        followRealTime();  // the tray's clocks and the broker run in real time
        core::setManageErrors(true);
        // The clock procedure stands in as its network and funds check alone (the rest of its
        // work would reach the exchange's whole catalogue).
        proc::RegisterJobHandler("sp_main", [](proc::JobContext& job) {
            core::service::CheckNetworkStatus(job.db());
            return proc::JobOutcome::success();
        });
        core::processor::RegisterSessionJobHandlers();  // the account's funds as the exchange tells them
        // A strategy that backs runner 1 at 1000 at every engine run (while `placing`), as the engine
        // writes its bet.
        proc::RegisterJobHandler("trigbet", [this](proc::JobContext& job) {
            if (!placing) return proc::JobOutcome::success();
            core::db::Connection& c = job.db();
            c.execute(
                "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, event_type) "
                "VALUES (1, 1, 101, 5, 'O', 'Horse Racing')");
            const int64_t trade = c.lastInsertRowId();
            c.execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
                "OrderType, "
                "RequiredSize, RequiredPrice, OriginalSize, OriginalPrice, Status, BidType, ID_Strategy, "
                "Persistence, SkipThrottle, noTrig) "
                "VALUES (1, ?, 1, ?, ?, 1, 'LIMIT', 2, 1000, 2, 1000, 'N', 'B', 5, 'LAPSE', 1, 1)",
                marketId, sel1, trade);
            core::db::QueueJob(
                c,
                {.process = "placeOrders", .parameters = std::to_string(c.lastInsertRowId()), .priority = 1});
            return proc::JobOutcome::success();
        });
        proc::BrokerOptions o;
        o.openConnection = fresh.factory();
        o.run = proc::MakeActivation({});
        broker = std::make_unique<proc::Broker>(std::move(o));
        broker->start();
        env.appDb = [this] { return db.get(); };
        env.broker = broker.get();
        env.mainClockBase = 500;
        env.triggerClockBase = 500;
        tray = std::make_unique<app::service::frm_SysTray>(env);
    }
    void TearDown() override {
        tray.reset();
        broker.reset();
        proc::RegisterJobHandler("sp_main", {});
        proc::RegisterJobHandler("trigbet", {});
        for (const auto& [process, handler] : core::processor::SessionJobHandlers())
            proc::RegisterJobHandler(process, {});
        OrdersTest::TearDown();
    }
    // Money paid into (or, below 0, taken out of) the practice account; its balance after.
    double transfer(double amount) {
        const auto answer = nlohmann::json::parse(
            sim->control("transfer", nlohmann::json{{"username", "demo"}, {"amount", amount}}.dump()));
        EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        return answer.value("balance", -1.0);
    }
    // Lets the tray's clocks run until `pred` holds (or the hang guard has passed).
    static bool waitFor(const std::function<bool()>& pred) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kHangGuardMs) {
            if (pred()) return true;
            QTest::qWait(20);
        }
        return pred();
    }
    int64_t count(const std::string& where) {
        return db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE " + where).value_or(-1);
    }
    double cfg(const char* key) {
        return db->queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?", key).value_or(-1);
    }

    // The account's funds read, as the clock queues it every ten seconds; returns once it has run.
    void readFunds() {
        const int64_t id = core::db::QueueJob(*db, {.process = "getAccountFunds", .parameters = ""});
        ASSERT_TRUE(waitFor([&] { return count("ID = " + std::to_string(id) + " AND completed = 1") == 1; }));
        ASSERT_EQ(count("ID = " + std::to_string(id) + " AND result_txt = 'OK'"), 1);
    }

    std::atomic<bool> placing{true};
    std::unique_ptr<proc::Broker> broker;
    app::service::TrayEnvironment env;
    std::unique_ptr<app::service::frm_SysTray> tray;
};

TEST_F(FundsSlowingTest, TheSlowedTriggerClockRunsTheEngineAndTheFirstPlacementTakenEndsTheSlowing) {
    const double balance = transfer(0);
    ASSERT_GT(balance, 0);
    transfer(-balance);
    tray->ServiceRun(true);

    // Six placements in a row refused: the next check slows the trigger clock to 15 s.
    ASSERT_TRUE(waitFor([&] { return cfg("sy_mon") == 1 && tray->Timer2()->interval() == 15000; }));
    EXPECT_GE(count("process = 'placeOrders' AND result_txt = 'INSUFFICIENT_FUNDS'"), 6);
    EXPECT_EQ(cfg("clock_trig"), 15000);
    const int64_t runsBefore = count("process = 'trigbet'");

    // Funds back, nobody acting: the slowed clock's next engine run places, the exchange takes it.
    transfer(balance);
    ASSERT_TRUE(waitFor([&] { return count("process = 'placeOrders' AND result = 1") > 0; }))
        << count("process = 'trigbet'") - runsBefore << " engine runs after the slowing";
    EXPECT_LE(count("process = 'trigbet'") - runsBefore, 2);  // one run in 15 s, not one per main tick
    EXPECT_EQ(cfg("nofunds"), 0);

    // The next check ends the slowing: the profile's interval, and the engine at its pace again.
    ASSERT_TRUE(waitFor([&] { return cfg("sy_mon") == 0 && tray->Timer2()->interval() <= 500; }));
    EXPECT_EQ(cfg("clock_trig"), 500);
    const int64_t runsAfter = count("process = 'trigbet'");
    ASSERT_TRUE(waitFor([&] { return count("process = 'trigbet'") >= runsAfter + 4; }));
    tray->ServiceRun(false);
}

// Manual betting only, the account's money all held by the user's own order: the bets are refused
// until betting is slowed, and none is tried after. The user cancels that order: the funds to bet come
// back while the cash stays the same, and the next read of the account's funds ends the slowing.
TEST_F(FundsSlowingTest, FundsToBetFreedByACancelEndTheSlowingWithNoPlacementTried) {
    transfer(100 - transfer(0));
    const auto own = SimBettingCall(
        sim, "placeOrders",
        nlohmann::json{
            {"marketId", marketId},
            {"instructions",
             {{{"selectionId", sel2},
               {"side", "BACK"},
               {"orderType", "LIMIT"},
               {"limitOrder", {{"size", "99.00"}, {"price", "1000.00"}, {"persistenceType", "LAPSE"}}}}}}}
            .dump());
    ASSERT_EQ(own.value("status", ""), "SUCCESS") << own.dump();
    const std::string ownBet = own["instructionReports"][0]["betId"].get<std::string>();
    tray->ServiceRun(true);
    ASSERT_TRUE(waitFor([&] { return cfg("sy_mon") == 1 && tray->Timer2()->interval() == 15000; }));
    placing = false;
    ASSERT_TRUE(waitFor([&] { return count("process = 'placeOrders' AND ifnull(completed, 0) = 0") == 0; }));
    readFunds();
    EXPECT_EQ(cfg("nofunds_low"), 1);
    EXPECT_EQ(cfg("bf_balance_available"), 100);

    const auto cancelled = SimBettingCall(
        sim, "cancelOrders",
        nlohmann::json{{"marketId", marketId}, {"instructions", {{{"betId", ownBet}}}}}.dump());
    ASSERT_EQ(cancelled.value("status", ""), "SUCCESS") << cancelled.dump();
    readFunds();
    EXPECT_EQ(cfg("nofunds"), 0);
    EXPECT_EQ(cfg("bf_balance_available"), 100);  // the cash as it was
    ASSERT_TRUE(waitFor([&] { return cfg("sy_mon") == 0 && tray->Timer2()->interval() <= 500; }));
    EXPECT_EQ(count("process = 'placeOrders' AND result = 1"), 0);
    tray->ServiceRun(false);
}

}  // namespace
}  // namespace tarvolen::test
