#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/processor/processor.h"
#include "core/startup/job_handlers.h"
#include "engine_fixture.h"

namespace tarvolen::test {
namespace {

using core::engine::RaceTrigger;

TEST_F(EngineTest, MarketQueuedThreeTimesIsEvaluatedOnceAndItsRowsGo) {
    strategy(base());
    for (int i = 0; i < 3; ++i) queueMarket(1);
    RaceTrigger(*db, 1);
    EXPECT_EQ(count("SELECT TriggerActive FROM tbl_Races WHERE ID = 1"), 1);
    runLoop();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle"), 0);
    EXPECT_EQ(count("SELECT TriggerActive FROM tbl_Races WHERE ID = 1"), 0);
    // One evaluation, and it opened one trade per runner and step, no more.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 3);
    EXPECT_EQ(count("SELECT count(DISTINCT ID_Horse) FROM tbl_Trades"), 3);
}

TEST_F(EngineTest, RunTakesAtMostMaxCheckedMarketsFirstInFirstServed) {
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 100 WHERE Codice = 'max_checked_markets'");
    for (int i = 0; i < 150; ++i) {
        db->execute("INSERT INTO tbl_Races (ID, MarketStatus, BFMarketID_W_J) VALUES (?, 'CLOSED', ?)",
                    100 + i, "9." + std::to_string(i));
        queueMarket(100 + i);
        if (i % 2 == 0) queueMarket(100 + i);  // a second row for the same market counts once
    }
    runLoop();
    EXPECT_EQ(count("SELECT count(DISTINCT ID_Race) FROM tbl_SysThrottle"), 50);
    EXPECT_EQ(count("SELECT min(ID_Race) FROM tbl_SysThrottle"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle WHERE Processed <> 0"), 0);
    runLoop();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle"), 0);
}

TEST_F(EngineTest, MarketsNotOpenOrExcludedOrAbandonedAreNotTouched) {
    strategy(base());
    for (const char* change : {"MarketStatus = 'SUSPENDED'", "MarketStatus = 'CLOSED'", "Excluded = 1",
                               "Abandoned = 1", "Excluded = NULL"}) {
        db->exec("UPDATE tbl_Races SET MarketStatus = 'OPEN', Excluded = 0, Abandoned = 0 WHERE ID = 1");
        db->exec(std::string("UPDATE tbl_Races SET ") + change + " WHERE ID = 1");
        RaceTrigger(*db, 1);
        runLoop();
        EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0) << change;
        EXPECT_EQ(count("SELECT TriggerActive FROM tbl_Races WHERE ID = 1"), 1) << change;
        EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle"), 0) << change;
    }
}

// A rule that runs away (counting to a billion) is stopped by its budget and its
// strategy suspended, with one log line naming the rule and the budget; the same run
// goes on and another strategy on the same markets places its bets.
TEST_F(EngineTest, ARuleOverItsBudgetSuspendsItsStrategyAndTheRunGoesOn) {
    std::vector<std::string> log;
    const int sink = core::addLogSink([&](const core::LogEvent& e) { log.emplace_back(e.text); });
    const int64_t runaway = strategy(
        base("(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x &lt; 1000000000) "
             "SELECT count(*) FROM c) &gt; 0"));
    const int64_t other = strategy(base());
    db->exec(
        "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, Data, MarketStatus, "
        "Excluded, "
        "Abandoned, BFMarketID_W_J) VALUES (2, 'Ascot', 'GB', 'WIN', 'Horse Racing', '2030-01-01 "
        "15:00:00.000', "
        "'OPEN', 0, 0, '1.235')");
    addRunner(2, 1, 3.0, 3.1);
    queueMarket(1);
    queueMarket(2);
    // On a loaded machine the second of processor time can run out before the
    // steps do; this test is about the step budget, so the clock is given room.
    core::strategy::compiler::SetEvaluationTimeBudget(std::chrono::minutes(10));
    runLoop();
    core::strategy::compiler::SetEvaluationTimeBudget(core::strategy::compiler::kDefaultTimeBudget);
    core::removeLogSink(sink);

    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades WHERE ID_Strategy = ?", other), 4);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades WHERE ID_Strategy = ?", runaway), 0);
    EXPECT_EQ(count("SELECT Active FROM tbl_Strategies WHERE ID = ?", runaway), 0);
    const std::string err = text("SELECT PlaceError FROM tbl_Strategies WHERE ID = ?", runaway);
    EXPECT_NE(err.find("Suspended: strategy " + std::to_string(runaway) + ", step 1, place condition ran "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("over the step budget of 50000000 steps of an evaluation"), std::string::npos) << err;
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE 'Strategy S suspended: %'"), 1);
    std::vector<std::string> lines;
    for (const auto& l : log)
        if (l.find("strategy " + std::to_string(runaway)) != std::string::npos) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("ERROR: (engine) strategy " + std::to_string(runaway) + " (S) suspended: strategy " +
                      std::to_string(runaway) + ", step 1, place condition ran "),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("over the step budget of 50000000 steps"), std::string::npos) << lines[0];
    EXPECT_EQ(count("SELECT Active FROM tbl_Strategies WHERE ID = ?", other), 1);
}

// A processor-time clock slowed as a loaded machine slows it: every thousand steps
// cost 2 ms, two hundred times what they cost on a quiet one.
std::atomic<int64_t> gSlowNow{0};
int64_t slowClock() {
    return gSlowNow += 2'000;
}

// On a busy machine and a day of thousands of trades, the strategy's generated
// conditions and the variables computed for them (@active_markets over every trade of
// the day) are neither interrupted nor suspended: its bets are placed, with no error.
// The variables do not count against the budget at all: not even the old budget of
// 20 ms stops them.
TEST_F(EngineTest, ABusyMachineOnABigDayNeitherInterruptsNorSuspendsTheProgramsOwnRules) {
    std::vector<std::string> log;
    const int sink = core::addLogSink([&](const core::LogEvent& e) { log.emplace_back(e.text); });
    const int64_t s = strategy(base("").set("max_active_markets", "5000"));
    {
        core::db::Transaction tx(*db);
        for (int i = 0; i < 3000; ++i)
            db->execute("INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status) VALUES (?, 1, ?, ?)",
                        100 + i, s, i % 3 == 0 ? "O" : "C");
        tx.commit();
    }
    core::strategy::compiler::SetEvaluationClock(slowClock);
    core::strategy::compiler::SetEvaluationTimeBudget(std::chrono::milliseconds(20));
    queueMarket(1);
    runLoop();
    core::strategy::compiler::SetEvaluationClock(nullptr);
    core::strategy::compiler::SetEvaluationTimeBudget(core::strategy::compiler::kDefaultTimeBudget);
    core::removeLogSink(sink);

    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades WHERE ID_Race = 1 AND ID_Strategy = ?", s), 3);
    EXPECT_EQ(count("SELECT Active FROM tbl_Strategies WHERE ID = ?", s), 1);
    EXPECT_EQ(text("SELECT ifnull(PlaceError, '') FROM tbl_Strategies WHERE ID = ?", s), "");
    for (const auto& l : log) EXPECT_EQ(l.find("ERROR"), std::string::npos) << l;
}

TEST_F(EngineTest, FailingMarketIsRecordedAndTheRunGoesOn) {
    const int64_t s = strategy(base());
    db->exec(
        "INSERT INTO tbl_Races (ID, MarketStatus, Excluded, Abandoned, BFMarketID_W_J) VALUES (2, 'OPEN', 0, "
        "0, "
        "'1.235')");
    addRunner(2, 1, 3.0, 3.1);
    priceFn = [](int64_t, int64_t race, int64_t, int64_t, int) -> std::optional<double> {
        if (race == 2) throw std::runtime_error("no price today");
        return 2.0;
    };
    queueMarket(2);
    queueMarket(1);
    runLoop();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades WHERE ID_Race = 1"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades WHERE ID_Race = 2"), 0);
    const std::string err = text("SELECT PlaceError FROM tbl_Strategies WHERE ID = ?", s);
    EXPECT_EQ(err, "14:55:00:000 PLACE_ENTRY nbet=1 id_race=2 no price today");
    // A later clean visit keeps the last error visible.
    priceFn = nullptr;
    db->exec("DELETE FROM tbl_Trades");
    evaluate(1);
    EXPECT_EQ(text("SELECT PlaceError FROM tbl_Strategies WHERE ID = ?", s), err);
}

TEST_F(EngineTest, TrigbetJobRunsTheEngine) {
    core::startup::RegisterEngineHandlers();
    strategy(base());
    queueMarket(1);
    db->exec("INSERT INTO tbl_SysRetrieve2 (process, queue) VALUES ('trigbet', 14)");
    const int64_t job = db->lastInsertRowId();
    core::processor::ProcessorRun run;
    run.clock = &clock;
    ASSERT_TRUE(core::processor::usp_Processor(*db, job, run));
    EXPECT_EQ(count("SELECT result FROM tbl_SysRetrieve2 WHERE ID = ?", job), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysThrottle"), 0);
    for (const char* p : {"trigbet", "reset_strategy", "reset_strategy_race", "reset_strategy_completion",
                          "reset_strategy_soft"}) {
        EXPECT_TRUE(core::processor::HasJobHandler(p)) << p;
        core::processor::RegisterJobHandler(p, {});
    }
}

TEST_F(EngineTest, HourlyLimitCountsTheRunsOwnBets) {
    strategy(base());
    strategy(base());
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 100 WHERE Codice = 'max_transactions_hour'");
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 98 WHERE Codice = 'transactions'");
    runLoop();
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets"), 2);
    db->exec("DELETE FROM tbl_Trades");
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 100 WHERE Codice = 'transactions'");
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets"), 0);
}

// The hour's cap is said once as the engine first meets it and once as betting goes on, in the
// System Monitor's events and in the log; runs in between say nothing more.
TEST_F(EngineTest, TheHoursCapIsSaidOnceAsItBeginsAndOnceAsItEnds) {
    std::vector<std::string> log;
    const int sink = core::addLogSink([&](const core::LogEvent& e) { log.emplace_back(e.text); });
    core::startup::RegisterEngineHandlers();
    strategy(base());
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 32 WHERE Codice = 'max_transactions_hour'");
    const auto trigbet = [&](int transactions) {
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'transactions'", transactions);
        db->exec("DELETE FROM tbl_Trades; DELETE FROM tbl_Bets");
        queueMarket(1);
        db->exec("INSERT INTO tbl_SysRetrieve2 (process, queue) VALUES ('trigbet', 14)");
        core::processor::ProcessorRun run;
        run.clock = &clock;
        EXPECT_TRUE(core::processor::usp_Processor(*db, db->lastInsertRowId(), run));
    };
    const auto messages = [&] {
        return text(
            "SELECT ifnull(group_concat(Text, ' | '), '') FROM (SELECT Text FROM tbl_SysMessages ORDER "
            "BY ID)");
    };
    const auto capLines = [&] {
        std::vector<std::string> lines;
        for (const auto& l : log)
            if (l.find("Max Transactions Hour") != std::string::npos) lines.push_back(l);
        return lines;
    };
    trigbet(5);  // below the cap at the start: nothing to say
    EXPECT_EQ(messages(), "");
    for (int run = 0; run < 2; ++run) trigbet(32);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets"), 0);
    const std::string reached =
        "Max Transactions Hour (32) reached: no new bets, follow-up bets or bet changes until 15:00.";
    EXPECT_EQ(messages(), reached);
    for (int run = 0; run < 2; ++run) trigbet(0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets"), 3);  // one on each runner
    EXPECT_EQ(messages(), reached + " | Max Transactions Hour no longer reached: betting goes on.");
    EXPECT_EQ(capLines(), (std::vector<std::string>{
                              "WARNING: the hour's transactions (32) reached Max Transactions Hour (32, "
                              "in Options): no new bets, follow-up bets or bet changes until 15:00",
                              "The hour's transactions (0) are below Max Transactions Hour (32) again: "
                              "betting goes on"}));
    core::removeLogSink(sink);
    for (const char* p : {"trigbet", "reset_strategy", "reset_strategy_race", "reset_strategy_completion",
                          "reset_strategy_soft"})
        core::processor::RegisterJobHandler(p, {});
}

TEST_F(EngineTest, ResetCheckQueuesOneSoftResetAtMostEveryTenSeconds) {
    const int64_t s = strategy(base().set("max_reset", "3").set("reset_condition", "1 = 1"));
    db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);  // no entry bets
    ASSERT_EQ(text("SELECT ResetCondition FROM tbl_Strategies WHERE ID = ?", s).empty(), false);
    db->execute("INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status) VALUES (1, 1, ?, 'O')", s);
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'reset_strategy_soft'"), 0);
    db->exec("DELETE FROM tbl_Trades");
    evaluate();  // within 10 s of the last check
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'reset_strategy_soft'"), 0);
    clock.advance(std::chrono::seconds(11));
    evaluate();
    evaluate();
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'reset_strategy_soft' AND parameters "
              "= ? AND parameters2 = 'reset by sp_main' AND parameters3 = '1' AND queue = 15 AND "
              "MaxAttempts = 3",
              s),
        1);
    EXPECT_EQ(count("SELECT ResetStatus FROM tbl_Strategies WHERE ID = ?", s), 1);
}

}  // namespace
}  // namespace tarvolen::test
