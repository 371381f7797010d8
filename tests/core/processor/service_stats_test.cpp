// The System Monitor's statistics, the hourly transaction count the record_cleaning_3 job
// keeps, and the monitor's Retry.

#include "core/processor/service_stats.h"

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/engine/throttle.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/session_jobs.h"
#include "core/service/maintenance.h"
#include "job_fixture.h"

namespace tarvolen::test {
namespace {

// A Clock whose now() returns whatever t holds and whose steadyNow() always gives a default time
// point. Tests move time only by assigning t, so every window the statistics compute is measured
// from a known instant.
struct FixedClock : core::Clock {
    TimePoint t;
    TimePoint now() const override { return t; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
};

// Adds a fixed clock to the jobs fixture, set in SetUp to 20 seconds past 11:00. The stats
// functions and record_cleaning_3 are handed this clock explicitly. This member hides the base
// fixture's own clock inside these tests.
class ServiceStatsTest : public JobsTest {
  protected:
    void SetUp() override { clock.t = *core::ParseJobTimestamp("2026-12-10 11:00:20.000"); }
    // Inserts a job row with its process and Datestamp, plus optional extra columns. more_cols and
    // more_vals are joined to the two fixed ones with a comma, so they must be given together and
    // in the same order. The values are SQL literals, so text must carry its own quotes.
    void job(const std::string& process, const std::string& datestamp, const std::string& more_cols = "",
             const std::string& more_vals = "") {
        insert(process, "Datestamp" + (more_cols.empty() ? "" : ", " + more_cols),
               "'" + datestamp + "'" + (more_vals.empty() ? "" : ", " + more_vals));
    }
    FixedClock clock;
};

// With both flags off, four rows come back, the first named Clock. With both flags on, only the
// unfinished cancelOrders and the failed placement remain. On that placement, the milliseconds
// follow a colon ("11:00:10:250"), sec is the stamp's seconds (10) and Result is cut to 25
// characters. Attempts reads attempts/MaxAttempts ("1/1"), and ms_tot adds ms and ms_net (5 + 7 =
// 12).
TEST_F(ServiceStatsTest, TracerFiltersAndFormats) {
    job("placeOrders", "2026-12-10 11:00:10.250",
        "result, result_txt, DateStart, attempts, ms, ms_net, completed",
        "0, 'INSUFFICIENT_FUNDS_AND_A_LONG_TAIL', '2026-12-10 11:00:10.900', 1, 5, 7, 1");
    job("placeOrders", "2026-12-10 11:00:11.000", "result, result_txt", "1, 'OK'");
    job("cancelOrders", "2026-12-10 11:00:12.000");  // not finished
    job("sp_main", "2026-12-10 11:00:13.000", "result", "0");
    job("placeOrders", "2026-12-10 11:00:14.000", "result, visible", "0, 0");  // hidden
    auto all = proc::fun_tbl_Service_Tracer(*db, false, false, &clock);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].process, "Clock");
    auto both = proc::fun_tbl_Service_Tracer(*db, true, true, &clock);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].process, "cancelOrders");
    const auto& r = both[1];
    EXPECT_EQ(r.time, "11:00:10:250");
    EXPECT_EQ(r.sec, 10);
    EXPECT_EQ(r.Result, "INSUFFICIENT_FUNDS_AND_A_");
    EXPECT_EQ(r.Attempts, "1/1");
    EXPECT_EQ(r.completed, "1");
    EXPECT_EQ(r.res, "0");
    EXPECT_EQ(r.ms_tot, 12);
    EXPECT_EQ(r.priority, "0");
}

// The clock stands at 11:00:20, so the window is strict. The row at 10:59:20.020, 59980 ms back,
// is in; the one at 10:59:20.000, exactly 60000 ms back, is out. Only two groups come back:
// neither the getMeetings row nor the SKIP replaceOrders row forms one.
TEST_F(ServiceStatsTest, DataRequestsOfTheLastMinute) {
    job("sp_main", "2026-12-10 11:00:00.000", "ms", "10");
    job("sp_main", "2026-12-10 10:59:30.000", "ms", "5");
    job("listMarketBook", "2026-12-10 10:59:40.000", "ms, ms_net", "3, 100");
    job("listMarketBook", "2026-12-10 10:59:20.020", "ms, ms_net", "4, 101");  // 59980 ms ago
    job("listMarketBook", "2026-12-10 10:59:20.000", "ms", "1000");            // a minute ago: out
    job("getMeetings", "2026-12-10 11:00:00.000");
    job("replaceOrders", "2026-12-10 11:00:00.000", "result_txt", "'SKIP'");
    job("listMarketBook", "2026-11-01 11:00:00.000", "ms", "1000");  // long ago
    auto rows = proc::fun_tbl_Service_DataRequests(*db, &clock);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].processName, "listMarketBook");
    // A job without a process (written by hand) is a group of its own, first.
    db->exec(
        "INSERT INTO tbl_SysRetrieve2 (process, Datestamp, ms) VALUES (NULL, '2026-12-10 10:59:59.000', 8)");
    // The null-process group sorts before the named ones, and its name comes back as empty text.
    rows = proc::fun_tbl_Service_DataRequests(*db, &clock);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].processName, "");
    EXPECT_EQ(rows[0].avgCpuMs, 8);
    rows.erase(rows.begin());
    // The two listMarketBook rows average by whole numbers: ms 3 and 4 give 3, ms_net 100 and 101
    // give 100. avgMs is their sum, 103.
    EXPECT_EQ(rows[0].requestsLastMin, "2");
    EXPECT_EQ(rows[0].avgCpuMs, 3);
    EXPECT_EQ(rows[0].avgNetMs, 100);
    EXPECT_EQ(rows[0].avgMs, 103);
    // sp_main is shown as (mainCycle). Its ms of 10 and 5 average to 7, the half dropped.
    EXPECT_EQ(rows[1].processName, "(mainCycle)");
    EXPECT_EQ(rows[1].avgCpuMs, 7);
}

TEST_F(ServiceStatsTest, ServiceRowRunningTimeAndErrors) {
    // From 600 seconds on the seconds are left out, leaving a trailing space ("10 m "). Hours and
    // days are added in front, e.g. 90061 s = 1 d + 1 h + 1 m + 1 s.
    const std::pair<int64_t, const char*> times[] = {{75, "1 m 15s"},       {3725, "1h 2 m "},
                                                     {90061, "1d 1h 1 m "}, {599, "9 m 59s"},
                                                     {600, "10 m "},        {0, "0 m 0s"}};
    for (auto [s, text] : times) EXPECT_EQ(proc::ServiceRunningTime(s), text) << s;

    // The last run at 10:59:05 against the clock's 11:00:20 gives the 75 seconds shown as "1 m
    // 15s".
    db->exec("UPDATE tbl_SysCfg SET value = '2026-12-10 10:59:05.000' WHERE Codice = 'service_lastrun_date'");
    // The error window counts minute boundaries between stamp and now. 10:56:00 crosses 10:57,
    // 10:58, 10:59 and 11:00; one millisecond earlier also crosses 10:56.
    job("placeOrders", "2026-12-10 10:56:00.000", "result_txt", "'ERROR'");  // 4 boundaries: counted
    job("placeOrders", "2026-12-10 10:55:59.999", "result_txt", "'ERROR'");  // 5 boundaries: not
    job("placeOrders", "2026-12-10 11:00:00.000", "result_txt", "'EVENT_SUSPENDED'");
    job("placeOrders", "2026-12-10 11:00:00.000");  // null counts as OK
    job("placeOrders", "2026-12-10 11:00:00.000", "result_txt, visible", "'ERROR', 0");
    db->exec(
        "INSERT INTO tbl_SysRetrieve2 (process, Datestamp, result_txt) VALUES (NULL, '2026-12-10 "
        "10:58:00.000', "
        "'ERROR')");
    job("listMarketBook", "2026-12-10 10:58:00.000", "result_txt", "'ERROR'");
    auto r = proc::fun_tbl_Service_Service(*db, 0, &clock);
    EXPECT_EQ(r.id, "1");
    EXPECT_EQ(r.status, "Running");
    EXPECT_EQ(r.time, "1 m 15s");
    EXPECT_EQ(r.processesQueue, 0);
    EXPECT_EQ(r.errors, 3);
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'service_stop_request'");
    db->exec("UPDATE tbl_SysCfg SET value = NULL WHERE Codice = 'service_lastrun_date'");
    // With the stop request set and no last-run date, the row reads Stopped with an empty time.
    // Passing no queue depth leaves processesQueue empty.
    r = proc::fun_tbl_Service_Service(*db, std::nullopt, &clock);
    EXPECT_EQ(r.status, "Stopped");
    EXPECT_EQ(r.time, "");
    EXPECT_FALSE(r.processesQueue);
}

// At 11:00:20 the previous hour runs from 10:00:00.000 to 10:59:59.999. Only the completed,
// non-SKIP placement and move inside it count, so 2. The day-old row stamped 12:00:05 shows as its
// hour 11:00 with 8, while the row of 9 stamped exactly 24 hours back no longer shows.
TEST_F(ServiceStatsTest, HourlyTransactionsCountThePreviousHourOnce) {
    job("placeOrders", "2026-12-10 10:00:00.000", "completed", "1");
    job("replaceOrders", "2026-12-10 10:59:59.999", "completed", "1");
    job("replaceOrders", "2026-12-10 10:30:00.000", "completed, result_txt", "1, 'SKIP'");
    job("placeOrders", "2026-12-10 10:30:00.000", "completed", "0");
    job("placeOrders", "2026-12-10 09:59:59.999", "completed", "1");
    job("cancelOrders", "2026-12-10 10:30:00.000", "completed", "1");
    job("placeOrders", "2026-12-10 11:00:01.000");
    db->exec(
        "INSERT INTO tbl_SysTranCt (Datestamp, Ct) VALUES ('2026-12-09 11:00:00.000', 9), "
        "('2026-12-09 12:00:05.000', 8)");
    // Running the cleaning twice in the same hour must leave one count row, not two.
    for (int run = 0; run < 2; ++run) {  // the same hour a second time: no second row
        proc::JobContext job(*db, clock);
        EXPECT_EQ(proc::Job_record_cleaning_3(job).close, proc::JobOutcome::Close::Success);
    }
    auto rows = proc::fun_tbl_Service_Transactions(*db, &clock);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].hour, "09 Dec 2026 11:00:00");  // 23 hours back stays
    EXPECT_EQ(rows[0].transactions, 8);
    EXPECT_EQ(rows[1].hour, "10 Dec 2026 10:00:00");
    EXPECT_EQ(rows[1].transactions, 2);
    EXPECT_EQ(rows[2].hour, "Last hour");
    EXPECT_EQ(rows[2].transactions, 1);
    EXPECT_EQ(cfgNum("transactions"), 1);
}

// The count is marked with its hour and the newest job row it saw. Where the cap is tested, the
// placements and moves queued after the mark are added to it at once (open ones too: they are
// going out; not those that ended unsent), the next count agrees, and a new hour starts from its
// own jobs alone.
TEST_F(ServiceStatsTest, TheHoursTransactionsAddWhatWasQueuedSinceTheCount) {
    job("placeOrders", "2026-12-10 10:59:59.000", "completed", "1");
    job("placeOrders", "2026-12-10 11:00:01.000", "completed", "1");
    const auto clean = [&] {
        proc::JobContext job(*db, clock);
        EXPECT_EQ(proc::Job_record_cleaning_3(job).close, proc::JobOutcome::Close::Success);
    };
    // The first count marks hour 11:00 and the highest job ID. Only the completed placement at
    // 11:00:01 falls in this hour, so the figure is 1.
    clean();
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'transactions_hour'").value_or(""),
              "2026-12-10 11:00:00.000");
    EXPECT_EQ(cfgNum("transactions_job"), db->queryInt("SELECT max(ID) FROM tbl_SysRetrieve2").value_or(-1));
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 1);
    job("placeOrders", "2026-12-10 11:00:30.000");  // open: going out
    job("replaceOrders", "2026-12-10 11:00:31.000", "completed", "1");
    job("placeOrders", "2026-12-10 11:00:32.000", "completed, result_txt", "1, 'SKIP'");  // never sent
    job("cancelOrders", "2026-12-10 11:00:33.000");
    job("listMarketBook", "2026-12-10 11:00:34.000");
    // Added since the mark: the open placement and the completed move count, 1 + 2 = 3. The SKIP
    // placement, the cancel and the listMarketBook job do not.
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 3);
    clean();
    EXPECT_EQ(cfgNum("transactions"), 3);
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 3);
    // A placement counted that ends unsent leaves the count until the next one.
    db->exec(
        "UPDATE tbl_SysRetrieve2 SET completed = 1, result_txt = 'SKIP' WHERE Datestamp = '2026-12-10 "
        "11:00:30.000'");
    // Turning a counted placement into SKIP leaves the stored count of 3 until the next cleaning
    // recounts it to 2.
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 3);
    clean();
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 2);
    // The hour turns before the next count: the last one is of the hour before.
    clock.t = *core::ParseJobTimestamp("2026-12-10 12:00:05.000");
    job("placeOrders", "2026-12-10 12:00:01.000");
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 1);
    clean();
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 1);
    // The data reset restarts the job ids: its mark goes with them.
    core::service::sp_Reset_Tarvolen(*db);
    job("placeOrders", "2026-12-10 12:00:06.000");
    job("placeOrders", "2026-12-10 12:00:07.000");
    EXPECT_EQ(core::engine::HourTransactions(*db, clock), 2);
}

// A retried placement keeps the time its prices were decided, and the claim guard still
// stands: a copy for a bet that was placed meanwhile closes "SKIP".
TEST_F(ServiceStatsTest, RetryCopiesTheJobAndAPlacementKeepsItsTime) {
    // Bet 7 already has status M and an exchange bet ID, so a new placement for it should meet the
    // claim guard.
    db->exec(
        "INSERT INTO tbl_Bets (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
        "RequiredSize, RequiredPrice) "
        "VALUES (7, 1, '1.2', 1, 11, 'LIMIT', 'M', 123456, 5, 3)");
    const int64_t failed =
        insert("placeOrders",
               "Datestamp, parameters, parameters2, MaxAttempts, attempts, priority, "
               "result, result_txt, completed, note",
               "'2026-12-10 10:59:00.000', '7', 'p2', 3, 3, 0, 0, 'ERROR timeout', 1, 'old note'");
    const int64_t other =
        insert("listMarketBook", "Datestamp, parameters, result", "'2026-12-10 10:59:00.000', '\"1.2\"', 0");
    // An ID with no row gives no copy.
    EXPECT_FALSE(proc::RetryJob(*db, 999));
    const auto copy = proc::RetryJob(*db, failed);
    ASSERT_TRUE(copy);
    JobRow r = row(*copy);
    EXPECT_EQ(r.process, "placeOrders");
    EXPECT_EQ(r.parameters, "7");
    EXPECT_EQ(r.attempts, 0);
    EXPECT_EQ(r.maxAttempts, 3);
    // The copy starts from zero attempts with the original MaxAttempts, and its priority is raised
    // from 0 to 1. Result, text and note are cleared.
    EXPECT_EQ(r.priority, 1);
    EXPECT_EQ(r.completed, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.resultTxt, "");
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.datestamp, "2026-12-10 10:59:00.000");
    EXPECT_EQ(row(failed).resultTxt, "ERROR timeout");  // the original stays as it was
    const auto copy2 = proc::RetryJob(*db, other);
    ASSERT_TRUE(copy2);
    // Only a placement copy keeps the original Datestamp; a copy of any other process is stamped
    // anew.
    EXPECT_NE(row(*copy2).datestamp, "2026-12-10 10:59:00.000");  // other jobs are new

    proc::orders::RegisterOrderJobHandlers();
    // The order handlers just registered are listed in the fixture's registered names.
    registered.insert(registered.end(), {"placeOrders", "cancelOrders", "replaceOrders", "updateOrders",
                                         "listCurrentOrders", "listClearedOrders"});
    ASSERT_TRUE(proc::usp_Processor(*db, *copy));
    EXPECT_EQ(row(*copy).resultTxt, "SKIP");
    EXPECT_EQ(db->queryText("SELECT Status FROM tbl_Bets WHERE ID = 7"), "M");
}

// On a fresh database, eleven tables are totalled, from tbl_Horses to tbl_SysRetrieve2. A timing
// row with a NULL procedure name reads "n.p." with counter 0, and the transactions view still
// returns one row.
TEST_F(ServiceStatsTest, TotalsAndTimingOnEmptyTables) {
    auto totals = proc::fun_tbl_Service_DBtotals(*db);
    ASSERT_EQ(totals.size(), 11u);
    EXPECT_EQ(totals.front().table, "tbl_Horses");
    EXPECT_EQ(totals.back().table, "tbl_SysRetrieve2");
    EXPECT_EQ(totals.back().records, 0);
    EXPECT_TRUE(proc::fun_tbl_Service_Timing(*db).empty());
    db->exec("INSERT INTO tbl_SysTiming (ProcedureName) VALUES (NULL)");
    auto t = proc::fun_tbl_Service_Timing(*db);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].procedureName, "n.p.");
    EXPECT_EQ(t[0].counter, 0);
    EXPECT_EQ(proc::fun_tbl_Service_Transactions(*db, &clock).size(), 1u);
}

}  // namespace
}  // namespace tarvolen::test
