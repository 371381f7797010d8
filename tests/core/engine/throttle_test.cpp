#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/processor/processor.h"
#include "core/processor/session_jobs.h"
#include "core/startup/job_handlers.h"
#include "engine_fixture.h"
#include "support/hour_count.h"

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

// The hour's cap met by trigbet jobs, as the program runs them: the cap's messages, the log's
// lines about it, the placements sent. The jobs' own dates (the SQL clock) follow the test's clock.
class HourCapTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        core::SetProgramClock(&clock);
        core::startup::RegisterEngineHandlers();
        sink = core::addLogSink([this](const core::LogEvent& e) {
            if (e.text.find("Max Transactions Hour") != std::string::npos) capLines.emplace_back(e.text);
        });
        db->exec(
            "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, Data, MarketStatus, "
            "Excluded, Abandoned, BFMarketID_W_J) VALUES (2, 'York', 'GB', 'WIN', 'Horse Racing', "
            "'2030-01-01 15:10:00.000', 'OPEN', 0, 0, '1.235')");
        for (int64_t h : {1, 2, 3}) addRunner(2, h, 3.0, 3.1);
        strategy(base());  // a bet on every runner of a market
    }
    void TearDown() override {
        core::removeLogSink(sink);
        for (const char* p : {"trigbet", "reset_strategy", "reset_strategy_race", "reset_strategy_completion",
                              "reset_strategy_soft"})
            core::processor::RegisterJobHandler(p, {});
        core::SetProgramClock(nullptr);
        EngineTest::TearDown();
    }
    void setCap(int64_t max) {
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'max_transactions_hour'", max);
    }
    // One engine run over `race`, as the clock queues it.
    void trigbet(int64_t race) {
        queueMarket(race);
        db->exec("INSERT INTO tbl_SysRetrieve2 (process, queue) VALUES ('trigbet', 14)");
        core::processor::ProcessorRun run;
        run.clock = &clock;
        EXPECT_TRUE(core::processor::usp_Processor(*db, db->lastInsertRowId(), run));
    }
    void cleaning() {
        core::processor::JobContext job(*db, clock);
        EXPECT_EQ(core::processor::Job_record_cleaning_3(job).close,
                  core::processor::JobOutcome::Close::Success);
    }
    // The placements and moves of the hour that were not given up unsent.
    int64_t sent() {
        return count(
            "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process IN ('placeOrders', 'replaceOrders') AND "
            "ifnull(result_txt, '') <> 'SKIP'");
    }
    std::string messages() {
        return text(
            "SELECT ifnull(group_concat(Text, ' | '), '') FROM (SELECT Text FROM tbl_SysMessages ORDER BY "
            "ID)");
    }
    // Run 2 on the same market: its trades go, so that its strategy bets on every runner again.
    void clearTrades() { db->exec("DELETE FROM tbl_Trades"); }

    int sink = 0;
    std::vector<std::string> capLines;
};

const std::string kReached =
    "Max Transactions Hour (3) reached: no new bets, follow-up bets or bet changes until 15:00.";

// The cap crossed by a strategy's own bets on two markets, in two engine runs a second apart:
// never more than the cap goes, whatever record cleaning did meanwhile, and "reached" is said
// once, with no end after it.
struct CapAcrossRuns {
    const char* name;
    int64_t countedBefore;      // the hour's count as record cleaning left it before run 1
    bool countOfTheHourBefore;  // ... or the last count is of the hour before (5 placements then)
    bool cleaningBetween;       // record cleaning counts again between the runs
    bool oneEndsUnsent;         // a placement of run 1 ends SKIP (never sent), before the cleaning
    int64_t byRun1, byRun2;
};

class HourCapAcrossRuns : public HourCapTest, public ::testing::WithParamInterface<CapAcrossRuns> {};

TEST_P(HourCapAcrossRuns, TheCapIsNeverPassedAndReachedIsSaidOnce) {
    const CapAcrossRuns& c = GetParam();
    setCap(3);
    if (c.countOfTheHourBefore) {
        clock.t = At(13, 59, 50);
        for (int i = 0; i < 5; ++i)
            db->exec("INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('placeOrders', '0')");
        SetHourCounted(*db, clock, 5);
        clock.t = At(14, 55);
    } else {
        SetHourCounted(*db, clock, c.countedBefore);
    }
    trigbet(1);
    EXPECT_EQ(sent() - (c.countOfTheHourBefore ? 5 : 0), c.byRun1);
    if (c.oneEndsUnsent)
        db->exec(
            "UPDATE tbl_SysRetrieve2 SET completed = 1, result_txt = 'SKIP' WHERE ID = (SELECT max(ID) FROM "
            "tbl_SysRetrieve2 WHERE process = 'placeOrders')");
    if (c.cleaningBetween) cleaning();
    clock.advance(std::chrono::seconds(1));
    trigbet(2);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE ID_Race = 2"), c.byRun2);
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 3);
    EXPECT_EQ(messages(), kReached);
    ASSERT_EQ(capLines.size(), 1u);
    EXPECT_EQ(capLines[0].rfind("WARNING: the hour's transactions (3) reached Max Transactions Hour (3, ", 0),
              0u)
        << capLines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HourCapAcrossRuns,
    ::testing::Values(CapAcrossRuns{"TheCountAsCleaningLeftIt", 0, false, false, false, 3, 0},
                      CapAcrossRuns{"CleaningBetweenTheRuns", 0, false, true, false, 3, 0},
                      CapAcrossRuns{"TheCountAlreadyAtOne", 1, false, false, false, 2, 0},
                      CapAcrossRuns{"TheLastCountOfTheHourBefore", 0, true, false, false, 3, 0},
                      // The placement never sent frees its place: one more goes, the cap holds.
                      CapAcrossRuns{"OnePlacementEndsUnsent", 0, false, false, true, 3, 1},
                      CapAcrossRuns{"OneEndsUnsentAndCleaningCounts", 0, false, true, true, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Reached is said once; a count that dips within the hour (placements that ended unsent) lets
// bets go up to the cap again but ends nothing; the end is said once, when the hour turns or the
// cap is raised. A new hour's count that reaches the cap again is a new "reached".
struct CapEnds {
    const char* name;
    bool hourTurns;  // else the cap is raised to 10
    int64_t sent;    // placements in all
    std::string messages;
    std::vector<std::string> logLines;  // of the end and after it
};

class HourCapEnds : public HourCapTest, public ::testing::WithParamInterface<CapEnds> {};

TEST_P(HourCapEnds, ReachedAndItsEndAreEachSaidOnce) {
    const CapEnds& c = GetParam();
    setCap(3);
    SetHourCounted(*db, clock, 0);
    trigbet(1);
    clearTrades();
    trigbet(1);
    EXPECT_EQ(sent(), 3);
    EXPECT_EQ(messages(), kReached);
    // Two placements end unsent: the count is 1, two more bets go, and nothing is said.
    db->exec(
        "UPDATE tbl_SysRetrieve2 SET completed = 1, result_txt = 'SKIP' WHERE ID IN (SELECT ID FROM "
        "tbl_SysRetrieve2 WHERE process = 'placeOrders' ORDER BY ID LIMIT 2)");
    clock.advance(std::chrono::seconds(5));
    clearTrades();
    trigbet(1);
    EXPECT_EQ(sent(), 3);
    EXPECT_EQ(messages(), kReached);
    if (c.hourTurns)
        clock.t = At(15, 0, 1);
    else
        setCap(10);
    for (int run = 0; run < 2; ++run) {
        clearTrades();
        trigbet(1);
    }
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(messages(), c.messages);
    ASSERT_GE(capLines.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(capLines.begin() + 1, capLines.end()), c.logLines);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HourCapEnds,
    ::testing::Values(
        CapEnds{
            "TheHourTurns",
            true,
            6,
            kReached +
                " | Max Transactions Hour no longer reached: betting goes on. | Max Transactions Hour (3) "
                "reached: no new bets, follow-up bets or bet changes until 16:00.",
            {"The hour's transactions (0) are below Max Transactions Hour (3) again: betting goes on",
             "WARNING: the hour's transactions (3) reached Max Transactions Hour (3, in Options): no new "
             "bets, follow-up bets or bet changes until 16:00"}},
        CapEnds{"TheCapIsRaised",
                false,
                9,
                kReached + " | Max Transactions Hour no longer reached: betting goes on.",
                {"The hour's transactions (3) are below Max Transactions Hour (10) again: betting goes on"}}),
    [](const auto& info) { return std::string(info.param.name); });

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
