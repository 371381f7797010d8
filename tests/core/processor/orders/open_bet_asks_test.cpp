// The clock's asks of the open bets against the local exchange: an ask that learns nothing of its
// bets (no answer, a refusal, an unreadable answer, an answer held past the settings' time-out)
// leaves them first in line for the next ask, so that a match made meanwhile is recorded then; an
// answer that is slow but comes within the settings' time-out is heard; a bet that waits for the
// rest of a lost move is asked a few times a minute.

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "core/base/job_time.h"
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
    // The failed call took no time on the test's clock: the next look-up comes 2 s after the
    // failure, and no sooner than 5 s after the failed one was sent (as for any bet): at the first
    // tick from then (5 s, or 5.5 s where the two stamps' julian days, exactly 5 s apart, compare
    // a hair short).
    const double after = untilLookUp(job);
    EXPECT_GE(after, 5) << "the next look-up came " << after << " s after the failure";
    EXPECT_LE(after, 5.5) << "the next look-up came " << after << " s after the failure";
    runId(job);
    EXPECT_EQ(result(job), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ProfitLoss", won), "S 10.0");
}

// A move whose answer was lost, and whose rest the exchange lists nowhere yet (cancelled at once, and
// the cleared lists lagging): the bet waits for it, each look-up a search of the current and the
// cleared orders of its reference. While it waits it is asked a few times a minute, its lost move's
// own look-ups included, not at every tick of the clock; and once the exchange lists the rest, the
// next of them finds it.
TEST_F(OpenBetAsks, ABetWaitingForALostMovesRestIsAskedAFewTimesAMinute) {
    const int64_t b = placed({.size = 5, .price = 900});
    const std::string oldId = betText("BF_Bet_ID", b);
    db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
    sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
    EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "0 ERROR unreadable answer");
    std::string newId;
    for (const auto& o : exchangeOrders())
        if (o["betId"] != oldId) newId = o["betId"].get<std::string>();
    ASSERT_FALSE(newId.empty());
    SimBettingCall(sim, "cancelOrders",
                   nlohmann::json{{"marketId", marketId}, {"instructions", {{{"betId", newId}}}}}.dump());
    sim->injectFailure(
        {.rpcMethod = "listClearedOrders",
         .answerBody = R"({"jsonrpc":"2.0","result":{"clearedOrders":[],"moreAvailable":false}})",
         .persistent = true,
         .tag = "lagging"});

    // The clock ticks twice a second; each ask of bets and look-up runs as it falls due. Returns the
    // seconds (from the lost move) at which a job named the old order.
    const auto start = clock.now();
    std::vector<double> named;
    auto tickFor = [&](double seconds, const std::function<bool()>& done) {
        for (double t = 0; t < seconds && !done(); t += 0.5) {
            clock.offset += std::chrono::milliseconds(500);
            tarvolen::core::service::sp_main(*db, ++tick, clock);
            db->execute(
                "DELETE FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process <> "
                "'listCurrentOrders'");
            for (;;) {
                std::optional<int64_t> due;
                auto st = db->prepare(
                    "SELECT ID, DateStart FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                    "ifnull(completed, 0) = 0 ORDER BY ID");
                while (!due && st.step()) {
                    const auto at = tarvolen::core::ParseJobTimestamp(st.getText(1));
                    if (!at || *at <= clock.now()) due = st.getInt64(0);
                }
                st.reset();
                if (!due) break;
                if (text("SELECT ifnull(parameters, '') FROM tbl_SysRetrieve2 WHERE ID = ?", *due)
                        .find(oldId) != std::string::npos)
                    named.push_back(std::chrono::duration<double>(clock.now() - start).count());
                runId(*due);
            }
        }
    };
    tickFor(180, [] { return false; });
    ASSERT_EQ(betText("BF_Bet_ID || ' ' || ReCheckRequired", b), oldId + " 1");
    auto within = [&](double from, double to) {
        return std::count_if(named.begin(), named.end(), [&](double s) { return s >= from && s < to; });
    };
    std::string times;
    for (size_t i = 0; i < named.size() && i < 30; ++i) times += std::to_string(named[i]) + " ";
    SCOPED_TRACE(std::to_string(named.size()) + " asks, the first at " + times);
    EXPECT_LE(within(0, 60), 8);
    EXPECT_LE(within(60, 120), 3);
    EXPECT_LE(within(120, 180), 3);
    EXPECT_GE(within(120, 180), 1);

    sim->clearFailures("", "lagging");
    const auto listed = clock.now();
    tickFor(60, [&] { return betText("BF_Bet_ID", b) == newId; });
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), newId + " C 1");
    EXPECT_LE(std::chrono::duration<double>(clock.now() - listed).count(), 31);
}

}  // namespace
