// A placed SP bet (MARKET_ON_CLOSE or LIMIT_ON_CLOSE) cannot be cancelled: the engine's own cancels
// (a delete condition, a trade's hedge waiting for its pending bets, a runner hedge clearing them)
// leave it alone, so nothing reaches the exchange and no job fails; a cancel that reaches a job all
// the same fails once and is not tried again.

#include <string>

#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
namespace engine = tarvolen::core::engine;

namespace {

class SpCancelTest : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        tarvolen::core::strategy::compiler::ForgetAllRules();
        db->exec("UPDATE tbl_Races SET Excluded = 0, Abandoned = 0");
        // Strategy 5: one step whose delete condition always holds and which places nothing itself
        // (no entries, no price for a follow-up).
        std::string doc = tarvolen::core::strategy::StrategyTemplate();
        auto set = [&](const char* attr, const std::string& value, int bet = 0) {
            doc = tarvolen::core::strategy::SetAttrValue(doc, value, attr, bet);
        };
        set("name", "Five");
        set("capital", "100");
        set("total_bets", "1");
        set("max_active_markets", "50");
        for (const char* a : {"playable_event_types", "playable_market_types", "playable_countries",
                              "playable_racecourses", "market_status"})
            set(a, "All");
        set("bets_per_market_criteria", "None");
        set("selection_criteria", "None");
        set("bid_type", "BACK", 1);
        set("order_type", "Limit", 1);
        set("bet_size", "2", 1);
        set("place_condition", "1 = 1", 1);
        set("persistence", "lapse", 1);
        set("delete_condition", "1 = 1", 1);
        ASSERT_EQ(tarvolen::core::strategy::CompileStrategy(*db, doc, 5), "ok");
        db->exec(
            "UPDATE tbl_Strategies SET Active = 1, manual_trigger = 'y' WHERE ID = 5;"
            "UPDATE tbl_Strategies_defs SET Active = 1, place_price = '' WHERE ID_Strategy = 5;");
    }
    void TearDown() override {
        tarvolen::core::strategy::compiler::ForgetAllRules();
        OrdersTest::TearDown();
    }

    // A bet of strategy 5 placed on the exchange with the given order type.
    int64_t placed(const char* orderType, int64_t trade = 0) {
        const int64_t b = bet({.size = 5, .price = 900, .trade = trade});
        db->execute("UPDATE tbl_Bets SET OrderType = ? WHERE ID = ?", orderType, b);
        EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK") << orderType;
        EXPECT_EQ(betText("Status", b), "U") << orderType;
        return b;
    }
    void evaluate() {
        engine::EngineRun r(*db, clock);
        engine::sp_Strategy_Throttle(r, 1);
    }
    int64_t cancelJobs(int64_t betId) {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND parameters = ?",
                std::to_string(betId))
            .value_or(-1);
    }
    // Runs every open cancelOrders job.
    void runCancels() {
        while (runQueued("cancelOrders") != 0) {
        }
    }
    // The cancelOrders requests that reached the exchange for bet `betId`.
    int cancelsSent(int64_t betId) {
        const std::string exchangeId = "\"" + betText("BF_Bet_ID", betId) + "\"";
        int n = 0;
        for (const auto& r : sim->requests())
            n += r.body.find("SportsAPING/v1.0/cancelOrders") != std::string::npos &&
                 r.body.find(exchangeId) != std::string::npos;
        return n;
    }
    int64_t failedJobs() {
        return db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE completed = 1 AND result = 0")
            .value_or(-1);
    }
};

TEST_F(SpCancelTest, ADeleteConditionCancelsTheLimitBetAndLeavesThePlacedSpBets) {
    const int64_t limit = placed("LIMIT");
    const int64_t moc = placed("MARKET_ON_CLOSE");
    const int64_t loc = placed("LIMIT_ON_CLOSE");
    for (int round = 0; round < 3; ++round) {
        evaluate();
        runCancels();
        clock.offset += std::chrono::seconds(6);  // past the engine's own wait between two cancels
    }
    EXPECT_EQ(cancelJobs(limit), 1);
    EXPECT_EQ(betText("Status || ' ' || Deleted", limit), "C 1");
    for (int64_t sp : {moc, loc}) {
        EXPECT_EQ(cancelJobs(sp), 0) << sp;
        EXPECT_EQ(cancelsSent(sp), 0) << sp;
        EXPECT_EQ(betText("Status || ' ' || Deleted", sp), "U 0") << sp;
        EXPECT_EQ(tradeNote(sp).find("DeleteBet"), std::string::npos) << tradeNote(sp);
    }
    EXPECT_EQ(failedJobs(), 0);
    EXPECT_EQ(exchangeOrders().size(), 2u);
}

TEST_F(SpCancelTest, AHedgeDoesNotWaitForAPlacedSpBetNorCancelIt) {
    // The trade's hedge: its pending LIMIT bet is cancelled, its SP bet stays and is not waited for.
    // (The strategy is switched off: its delete condition would cancel the LIMIT bet too.)
    db->exec("UPDATE tbl_Strategies SET Active = 0 WHERE ID = 5");
    const int64_t moc = placed("MARKET_ON_CLOSE");
    const int64_t trade = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", moc).value();
    const int64_t limit = placed("LIMIT", trade);
    db->execute(
        "UPDATE tbl_Trades SET HedgeRequest = 1, HedgeProcessed = 1, Hedge_Price = 3, Hedge_Size = -2, "
        "Hedge_Persistence = 'lapse' WHERE ID = ?",
        trade);
    evaluate();
    EXPECT_EQ(cancelJobs(moc), 0);
    EXPECT_EQ(cancelJobs(limit), 1);
    runCancels();
    clock.offset += std::chrono::seconds(1);
    evaluate();
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets WHERE nBet = 99 AND ID_Trade = ?", trade), 1);
    EXPECT_EQ(cancelJobs(moc), 0);

    // A runner hedge clears the runner's pending bets but the placed SP one.
    const int64_t loc = placed("LIMIT_ON_CLOSE");
    const int64_t other = placed("LIMIT");
    const auto prepared = engine::sp_PrepareRunnerHedge(*db, 1, 1, 5, "lapse", 3, 2);
    EXPECT_EQ(cancelJobs(loc), 0);
    EXPECT_EQ(cancelJobs(other), 1);
    EXPECT_EQ(prepared.cancelled, db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = "
                                               "'cancelOrders' AND ifnull(completed, 0) = 0"));
    runCancels();
    for (int64_t sp : {moc, loc}) EXPECT_EQ(cancelsSent(sp), 0) << sp;
    EXPECT_EQ(failedJobs(), 0);
}

// A cancel that reaches a job all the same (queued before the bet went out as an SP bet, or by
// hand) is refused once: the job fails and no retry follows, whatever attempts it was given.
TEST_F(SpCancelTest, ARefusedSpCancelIsNotTriedAgain) {
    const int64_t moc = placed("MARKET_ON_CLOSE");
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES ('cancelOrders', "
        "?, "
        "1, 3)",
        std::to_string(moc));
    const int64_t job = db->lastInsertRowId();
    runId(job);
    EXPECT_EQ(result(job), "0 SP BET NOT CANCELLABLE");
    EXPECT_EQ(cancelJobs(moc), 1);  // no retry row
    EXPECT_EQ(openJobs("cancelOrders"), 0);
    EXPECT_EQ(cancelsSent(moc), 1);
    // A LIMIT cancel the exchange fails for another reason is still tried again.
    const int64_t limit = placed("LIMIT");
    db->execute("UPDATE tbl_Bets SET BF_Bet_ID = 999999999 WHERE ID = ?", limit);
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES ('cancelOrders', "
        "?, "
        "1, 3)",
        std::to_string(limit));
    runId(db->lastInsertRowId());
    EXPECT_EQ(cancelJobs(limit), 2);
}

}  // namespace
