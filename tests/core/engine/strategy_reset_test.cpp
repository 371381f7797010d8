/*
 * Covers the strategy reset flows run through the tbl_SysRetrieve2 job queue: soft resets, hard
 * resets with their per-market and completion follow-up jobs, refusal while bets are live, and
 * deletion. The Resets fixture swaps the reset services for callbacks that record booked markets
 * and count fills, seeds one strategy with non-zero counters, and supplies helpers to insert
 * trades, count queued jobs and run open jobs through usp_Processor. A hard reset takes three job
 * steps: reset_strategy queues one reset_strategy_race per market, those book each market again,
 * and once all have run a single reset_strategy_completion is queued. That completion job clears
 * the trades and then either reactivates or removes the strategy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/processor/processor.h"
#include "core/startup/job_handlers.h"
#include "engine_fixture.h"

namespace tarvolen::test {
namespace {

using namespace core::engine;

class Resets : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ResetServices svc;
        // bookRace records each (race, strategy) pair so tests can count the markets booked again.
        // fillStrategy counts its calls and adds a tbl_Races_Strategies row for race 1.
        svc.bookRace = [this](core::db::Connection&, int64_t r, int64_t s) { booked.push_back({r, s}); };
        svc.bookEvent = [](core::db::Connection&, int64_t) {};
        svc.fillStrategy = [this](core::db::Connection& c, int64_t s, int64_t) {
            ++fills;
            c.execute("INSERT OR IGNORE INTO tbl_Races_Strategies (ID_Race, ID_Strategy) VALUES (1, ?)", s);
        };
        SetResetServices(svc);
        s = strategy(base());
        // The non-zero counters give each reset something to clear or keep. The tests expect
        // NumReset 2 to become 3 after a soft reset.
        db->execute(
            "UPDATE tbl_Strategies SET NumReset = 2, MaxReset = 5, Ct = 4, Ct_OK = 2, NetPL = 12.5, PL = 13, "
            "TotalPL = 40, TotalBFTaxes = -2, Win_Row_Trades = 2, Ct_Req = 6, PlaceError = 'x' WHERE ID = ?",
            s);
    }
    // The new ID is one above the highest in either trade table, so current and archived trades
    // never share an ID. Each trade is settled ('S') on horse 1 with NetProfit 5.
    int64_t trade(int64_t race, const char* table = "tbl_Trades", int numReset = 0) {
        db->execute(std::string("INSERT INTO ") + table +
                        " (ID, ID_Race, ID_Horse, ID_Strategy, Status, NumReset, NetProfit) VALUES ((SELECT "
                        "ifnull(max(ID), 0) + 1 FROM (SELECT ID FROM tbl_Trades UNION ALL SELECT ID FROM "
                        "tbl_Trades_old)), ?, 1, ?, 'S', ?, 5)",
                    race, s, numReset);
        return db->lastInsertRowId();
    }
    int64_t queued(const char* process) {
        // Counts the jobs of one process, whether completed or not.
        return count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = '" + std::string(process) + "'");
    }
    // Runs every open job of `process` in order, as queue 15 would.
    void runJobs(const char* process) {
        // The IDs are collected and the statement reset before any job runs. This way the reading
        // statement is not open while jobs write, and jobs queued during this call wait for the
        // next runJobs.
        std::vector<int64_t> ids;
        auto st =
            db->prepare("SELECT ID FROM tbl_SysRetrieve2 WHERE process = ? AND completed = 0 ORDER BY ID");
        st.bind(1, process);
        while (st.step()) ids.push_back(st.getInt64(0));
        st.reset();
        core::processor::ProcessorRun run;
        run.clock = &clock;
        // Every job shares one ProcessorRun driven by the fixture's clock.
        for (int64_t id : ids) core::processor::usp_Processor(*db, id, run);
    }
    void TearDown() override {
        // Registering an empty handler for each process undoes RegisterEngineHandlers, so the next
        // test starts without those handlers.
        for (const char* p : {"trigbet", "reset_strategy", "reset_strategy_race", "reset_strategy_completion",
                              "reset_strategy_soft"})
            core::processor::RegisterJobHandler(p, {});
        EngineTest::TearDown();
    }
    int64_t s = 0;
    int fills = 0;
    std::vector<std::pair<int64_t, int64_t>> booked;
};

// NumReset goes from 2 to 3, and Ct, NetPL and Win_Row_Trades clear while TotalPL 40 and Ct_Req 6
// stay. LastResetHistoricalPL 38 is TotalPL 40 plus TotalBFTaxes -2. The current trade joins the
// new cycle, while the archived trade keeps NumReset 1. One history row keeps NetPL 12.5.
TEST_F(Resets, SoftResetClosesTheCycleOnceEvenWhenRetried) {
    core::startup::RegisterEngineHandlers();
    const int64_t current = trade(1);
    const int64_t old = trade(1, "tbl_Trades_old", 1);
    db->execute("INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability) VALUES (1, ?, -4)", s);
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, queue) VALUES "
        "('reset_strategy_soft', ?, '1', '1', 15)",
        s);
    const int64_t job = db->lastInsertRowId();
    runJobs("reset_strategy_soft");
    EXPECT_EQ(count("SELECT result FROM tbl_SysRetrieve2 WHERE ID = ?", job), 1);
    auto st = db->prepare(
        "SELECT NumReset, Ct, NetPL, Win_Row_Trades, TotalPL, Ct_Req, Active, ResetStatus, "
        "LastResetHistoricalPL, "
        "PlaceError FROM tbl_Strategies WHERE ID = ?");
    st.bind(1, s);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), 3);
    EXPECT_EQ(st.getInt(1), 0);
    EXPECT_DOUBLE_EQ(st.getDouble(2), 0);
    EXPECT_EQ(st.getInt(3), 0);
    EXPECT_DOUBLE_EQ(st.getDouble(4), 40);
    EXPECT_EQ(st.getInt(5), 6);
    EXPECT_EQ(st.getInt(6), 1);  // activated again
    EXPECT_EQ(st.getInt(7), 0);
    EXPECT_DOUBLE_EQ(st.getDouble(8), 38);
    EXPECT_EQ(st.getText(9), "");
    st.reset();
    EXPECT_EQ(count("SELECT NumReset FROM tbl_Trades WHERE ID = ?", current), 3);
    EXPECT_EQ(count("SELECT NumReset FROM tbl_Trades_old WHERE ID = ?", old), 1);
    // The open market's row stays in the current cycle.
    EXPECT_EQ(count("SELECT NumReset FROM tbl_Races_Strategies WHERE ID_Strategy = ?", s), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies_History WHERE ID_Strategy = ? AND NetPL = 12.5", s),
              1);
    EXPECT_EQ(count("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'main_refresh_request'"), 1);
    EXPECT_EQ(fills, 1);
    // The same job run again (a retry after the work was done) changes nothing.
    ResetStrategySoft(*db, clock, s, true, job);
    EXPECT_EQ(count("SELECT NumReset FROM tbl_Strategies WHERE ID = ?", s), 3);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies_History"), 1);
}

TEST_F(Resets, SoftResetCountsTheRunsOfWinningAndLosingResets) {
    // Win_Row_Reset counts the winning resets since the last losing one. Here 10 and 5 win, -3
    // loses, then 2 and 7 win, giving 2, and Lose_Row_Reset falls back to 0. Passing false leaves
    // the strategy inactive and unfilled.
    for (double net : {10.0, 5.0, -3.0, 2.0, 7.0}) {
        db->execute("UPDATE tbl_Strategies SET NetPL = ?, NumReset = 0 WHERE ID = ?", net, s);
        ResetStrategySoft(*db, clock, s, false, 0);
    }
    EXPECT_EQ(count("SELECT Win_Row_Reset FROM tbl_Strategies WHERE ID = ?", s), 2);
    EXPECT_EQ(count("SELECT Lose_Row_Reset FROM tbl_Strategies WHERE ID = ?", s), 0);
    EXPECT_EQ(count("SELECT Active FROM tbl_Strategies WHERE ID = ?", s), 0);
    EXPECT_EQ(fills, 0);
}

// One matched bet of size 2 blocks both modes. The job result is 0, the strategy and the bet stay
// as they were, and no follow-up jobs are queued.
TEST_F(Resets, HardResetIsRefusedWhileBetsAreLiveOrUnsettled) {
    core::startup::RegisterEngineHandlers();
    const int64_t t = trade(1);
    db->execute(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "Status, "
        "noTrig, ID_Strategy, Size) VALUES (1, '1.234', 1, 11, ?, 1, 'LIMIT', 'M', 1, ?, 2)",
        t, s);
    // Mode 1 resets and mode 2 deletes, as the 'deletion is refused' text on the mode 2 job shows.
    for (const char* mode : {"1", "2"}) {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, queue) VALUES "
            "('reset_strategy', ?, ?, '1', 15)",
            std::to_string(s), std::string(mode));
        runJobs("reset_strategy");
        EXPECT_EQ(count("SELECT result FROM tbl_SysRetrieve2 WHERE ID = ?", db->lastInsertRowId()), 0);
    }
    EXPECT_NE(
        text("SELECT result_txt FROM tbl_SysRetrieve2 WHERE parameters2 = '2'").find("deletion is refused"),
        std::string::npos);
    EXPECT_NE(text("SELECT PlaceError FROM tbl_Strategies WHERE ID = ?", s).find("1 bets live or unsettled"),
              std::string::npos);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies WHERE ID = ? AND ResetStatus = 0 AND Ct = 4", s), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE Size = 2"), 1);
    EXPECT_EQ(queued("reset_strategy_race") + queued("reset_strategy_completion"), 0);
}

// Trades sit on race 1, on race 2 (archived) and twice on race 3. Those three distinct markets
// give ResetRacesTotal 3 and three reset_strategy_race jobs.
TEST_F(Resets, HardResetBooksEachMarketAgainThenCompletes) {
    core::startup::RegisterEngineHandlers();
    db->exec("INSERT INTO tbl_Races (ID, MarketStatus) VALUES (2, 'CLOSED'), (3, 'CLOSED')");
    trade(1);
    trade(2, "tbl_Trades_old");
    trade(3);
    trade(3);
    db->execute(
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, profitAndLoss, TotTrades) VALUES (2, ?, 5, "
        "1), "
        "(2, 0, 9, 3)",
        s);
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, queue) VALUES "
        "('reset_strategy', ?, '1', '1', 15)",
        std::to_string(s));
    runJobs("reset_strategy");
    EXPECT_EQ(count("SELECT ResetRacesTotal FROM tbl_Strategies WHERE ID = ?", s), 3);
    EXPECT_EQ(count("SELECT ResetStatus FROM tbl_Strategies WHERE ID = ?", s), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies_History"), 1);
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'reset_strategy_race' AND queue = 15 "
              "AND parameters3 = '1'"),
        3);
    // The strategy's 5 at race 2 comes off the strategy-0 row there, leaving 9 - 5 = 4. Every
    // trade's NetProfit is zeroed as well.
    EXPECT_EQ(count("SELECT profitAndLoss FROM tbl_Races_Strategies WHERE ID_Race = 2 AND ID_Strategy = 0"),
              4);
    EXPECT_EQ(count("SELECT count(*) FROM (SELECT NetProfit FROM tbl_Trades UNION ALL SELECT NetProfit FROM "
                    "tbl_Trades_old) WHERE NetProfit <> 0"),
              0);
    // Completion waits until every race job has run.
    EXPECT_EQ(queued("reset_strategy_completion"), 0);
    runJobs("reset_strategy_race");
    EXPECT_EQ(count("SELECT ResetRacesCt FROM tbl_Strategies WHERE ID = ?", s), 3);
    EXPECT_EQ(booked.size(), 3u);
    EXPECT_EQ(queued("reset_strategy_completion"), 1);
    // Completion removes the trades from both tables and zeroes the counters. It then reactivates
    // the strategy with an active definition and one fill.
    runJobs("reset_strategy_completion");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades") + count("SELECT count(*) FROM tbl_Trades_old"), 0);
    auto st = db->prepare(
        "SELECT Active, ResetStatus, Ct, Ct_Req, NumReset, TotalPL, ResetRacesTotal, PlaceError "
        "FROM tbl_Strategies WHERE ID = ?");
    st.bind(1, s);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), 1);
    EXPECT_EQ(st.getInt(1), 0);
    EXPECT_EQ(st.getInt(2), 0);
    EXPECT_EQ(st.getInt(3), 0);
    EXPECT_EQ(st.getInt(4), 0);
    EXPECT_EQ(st.getInt(5), 0);
    EXPECT_EQ(st.getInt(6), 0);
    EXPECT_EQ(st.getText(7), "");
    st.reset();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ? AND Active = 1", s), 1);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(count("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'main_refresh_request'"), 1);
}

// With no trades, deletion queues the completion job directly. Completion then removes the
// strategy together with its definitions, history and market rows. The later evaluate creates no
// trades.
TEST_F(Resets, DeletionWithoutTradesRemovesTheStrategyAndCreatesNothingAgain) {
    core::startup::RegisterEngineHandlers();
    ResetStrategySoft(*db, clock, s, false, 0);  // a snapshot to remove
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, queue) VALUES "
        "('reset_strategy', ?, '2', '1', 15)",
        std::to_string(s));
    runJobs("reset_strategy");
    EXPECT_EQ(queued("reset_strategy_race"), 0);
    EXPECT_EQ(queued("reset_strategy_completion"), 1);
    runJobs("reset_strategy_completion");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies WHERE ID = ?", s), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", s), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Strategies_History WHERE ID_Strategy = ?", s), 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Strategy = ?", s), 0);
    EXPECT_EQ(fills, 0);
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
}

}  // namespace
}  // namespace tarvolen::test
