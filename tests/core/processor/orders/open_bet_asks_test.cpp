// The clock's asks of the open bets against the local exchange: an ask that learns nothing of its
// bets (no answer, a refusal, an unreadable answer, an answer held past the settings' time-out)
// leaves them first in line for the next ask, so that a match made meanwhile is recorded then; an
// answer that is slow but comes within the settings' time-out is heard.

#include "core/service/clock_procedure.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
using tarvolen::sim::InjectedFailure;

namespace {

class OpenBetAsks : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        cfgNum("cycles_checkbetmu", 1);
    }
    // The ask of bets the clock queues at its next tick (0 when none).
    int64_t nextAsk() {
        db->exec("DELETE FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0");
        tarvolen::core::service::sp_main(*db, ++tick, clock);
        return db
            ->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                "ifnull(parameters, '') <> '' AND ifnull(completed, 0) = 0 ORDER BY ID LIMIT 1")
            .value_or(0);
    }
    int64_t tick = 0;
};

TEST_F(OpenBetAsks, ABetWhoseAskFailedIsAskedAgainFirst) {
    struct Case {
        const char* what;
        InjectedFailure failure;
        int requestTimeoutMs;
        const char* result;
    } cases[] = {
        {"answered HTTP 500", {.rpcMethod = "listCurrentOrders", .httpStatus = 500}, 3000, "0 ERROR"},
        {"refused",
         {.rpcMethod = "listCurrentOrders", .errorCode = "TOO_MANY_REQUESTS"},
         3000,
         "0 TOO_MANY_REQUESTS"},
        {"answer cut",
         {.rpcMethod = "listCurrentOrders", .truncate = true},
         3000,
         "0 ERROR unreadable answer"},
        {"answer held past the time-out",
         {.rpcMethod = "listCurrentOrders", .delayMs = 4500},
         3000,
         "0 ERROR request timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db->exec("UPDATE tbl_Bets SET Deleted = 1");
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 3.0));
        // Five bets whose turn has come (asked a minute ago) and the bet of the failing ask.
        for (int i = 0; i < 5; ++i) placed({.size = 5, .price = 900, .horse = 2});
        const int64_t b = placed({.size = 5, .price = 900});
        db->exec(
            "UPDATE tbl_Bets SET LastGet = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-60 seconds') "
            "WHERE ifnull(Deleted, 0) = 0");
        cfgNum("request_timeout", c.requestTimeoutMs);
        cfgNum("response_timeout", c.requestTimeoutMs);

        sim->injectFailure(c.failure);
        const std::string failed = result(run("listCurrentOrders", ids(b)));
        EXPECT_EQ(failed.rfind(c.result, 0), 0u) << failed;
        cfgNum("request_timeout", 3000);
        cfgNum("response_timeout", 3000);
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 1000));  // it matches meanwhile

        const int64_t ask = nextAsk();
        const std::string asked = text("SELECT parameters FROM tbl_SysRetrieve2 WHERE ID = ?", ask);
        EXPECT_NE(asked.find(ids(b)), std::string::npos) << asked;
        runId(ask);
        EXPECT_EQ(result(ask), "1 OK");
        EXPECT_EQ(betText("Status || ' ' || Size", b), "M 5.0");
    }
}

// The exchange answers every ask in 11 s while the settings let a call wait a minute: the answer is
// heard and the match it reports recorded.
TEST_F(OpenBetAsks, ASlowAnswerWithinTheSettingsIsHeard) {
    const int64_t b = placed({.size = 5, .price = 900});
    ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 1000));  // it matches
    cfgNum("request_timeout", 60000);
    cfgNum("response_timeout", 60000);
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .delayMs = 11000});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size", b), "M 5.0");
}

// A market closes, seen open last ten minutes ago; its bet is not among the cleared orders yet and is
// asked again ever less often (a tenth of the time since the market was open). It settles; the
// exchange holds the first answer of its cleared look-up past the time-out. The look-up is asked
// again within seconds of its failure, as a failed ask of bets is, not at that slower pace, and the
// bet is recorded as the exchange settled it.
TEST_F(OpenBetAsks, AClosedMarketsFailedClearedLookUpIsAskedAgainWithinSeconds) {
    const int64_t won = placed({.size = 5, .price = 3});
    run("listCurrentOrders", ids(won));
    ASSERT_EQ(betText("Status", won), "M");
    db->execute(
        "UPDATE tbl_Races SET MarketStatus = 'CLOSED', last_active_datestamp = strftime('%Y-%m-%d %H:%M:%f', "
        "'now', '-10 minutes') WHERE ID = 1");
    db->exec("DELETE FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0");
    auto cleared = [&] {
        tarvolen::core::service::sp_main(*db, ++tick, clock);
        return db
            ->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listClearedOrders' AND "
                "ifnull(completed, 0) = 0 ORDER BY ID LIMIT 1")
            .value_or(0);
    };
    // The clock ticks twice a second; returns the seconds until it queues a cleared look-up.
    auto untilLookUp = [&](int64_t& job) {
        double after = 0;
        for (job = 0; after < 180 && job == 0; after += 0.5) {
            clock.offset += std::chrono::milliseconds(500);
            job = cleared();
        }
        return after;
    };
    // Before the settlement: the chain finds the bet under no cleared status.
    for (int i = 0; i < 40; ++i) {
        clock.offset += std::chrono::milliseconds(500);
        cleared();
        while (runQueued("listClearedOrders") != 0) {
        }
    }
    ASSERT_EQ(betText("ifnull(ProfitLoss, 'none')", won), "none");
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));

    int64_t job = 0;
    untilLookUp(job);
    ASSERT_NE(job, 0);
    sim->injectFailure({.rpcMethod = "listClearedOrders", .delayMs = 4500});
    runId(job);
    EXPECT_EQ(result(job), "0 ERROR request timeout");
    const double after = untilLookUp(job);
    EXPECT_LE(after, 3) << "the next look-up came " << after << " s after the failure";
    runId(job);
    EXPECT_EQ(result(job), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ProfitLoss", won), "S 10.0");
}

}  // namespace
