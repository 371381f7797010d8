// The job processor frame: the completed rule, the wait for DateStart, the
// clock and trigger dispatch points, jobs without a handler, timing, and the
// frame's text helpers.

#include <cstdlib>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/db/cfg.h"
#include "core/db/timing.h"
#include "job_fixture.h"

namespace tarvolen::test {
namespace {

// Adds to the jobs fixture a read of one tag's timing counter, so a test can tell that the
// processor timed a job even where the handler never ran or left the row open.
class ProcessorTest : public JobsTest {
  protected:
    std::optional<int64_t> timingCounter(const std::string& tag) {
        return db->queryInt("SELECT Counter FROM tbl_SysTiming WHERE ProcedureName = ?", tag);
    }
};

// A job whose DateStart lies 1.5 s ahead waits in the broker and starts at that instant, not
// before. Its Started and DateStart then both hold the due time, and " delayed" is appended to its
// note.
TEST_F(ProcessorTest, JobAheadStartsWhenDueWithDelayedNote) {
    startBroker();
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    auto inserted = clock.now();
    std::string due = core::JobTimestamp(inserted + 1500ms);
    int64_t id = insert("t_ok", "DateStart, note", "'" + due + "', 'n'");
    EXPECT_EQ(broker->queueDepth(), 1);  // held in the delay heap, no reader asleep on it
    EXPECT_EQ(broker->readers(1 + id % 12), 0);
    // At 1499 ms the broker goes idle with the job still held; the final 1 ms releases it, which
    // pins the start to DateStart exactly.
    clock.advance(1499ms);
    ASSERT_TRUE(idle());
    EXPECT_EQ(broker->queueDepth(), 1);
    clock.advance(1ms);
    ASSERT_TRUE(waitBooked(id));
    auto r = row(id);
    EXPECT_EQ(r.started, due);
    EXPECT_EQ(r.note, "n delayed");
    EXPECT_EQ(r.dateStart, due);  // the real start
    EXPECT_EQ(r.resultTxt, "OK");
}

// A job already closed with OK and handed to the broker again is not performed a second time (runs
// and attempts stay at 1), yet the delivery is still timed.
TEST_F(ProcessorTest, ClosedJobDeliveredAgainIsNotPerformedButTimed) {
    setCfgNum("timing_enabled", 1);
    std::atomic<int> runs{0};
    handle("t_count", [&](proc::JobContext&) {
        ++runs;
        return proc::JobOutcome::success();
    });
    startBroker();
    int64_t id = insert("t_count");
    ASSERT_TRUE(waitBooked(id));
    ASSERT_EQ(timingCounter("proc:t_count"), 1);
    // Once the broker has let go of it: a delivery of a job still in flight (its booking written,
    // its thread not yet done) is dropped as one already under way.
    ASSERT_TRUE(idle());
    // The job is delivered by hand after it has closed and the broker has let go of it, so this is
    // a fresh delivery rather than one still in flight.
    broker->deliver(id, 3, std::nullopt);
    // The counter reaching 2 is the only trace the extra delivery leaves, so the wait is on it
    // rather than on the row.
    ASSERT_TRUE(waitFor([&] { return timingCounter("proc:t_count") == 2; }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(row(id).attempts, 1);
    EXPECT_EQ(row(id).resultTxt, "OK");
}

// A process with no handler is booked and timed, but its row stays open: completed 0, result NULL
// and an empty result text.
TEST_F(ProcessorTest, ProcessWithoutHandlerStaysOpenAndIsTimed) {
    setCfgNum("timing_enabled", 1);
    startBroker();
    int64_t id = insert("t_unknown");
    ASSERT_TRUE(waitBooked(id));
    auto r = row(id);
    EXPECT_EQ(r.completed, 0);
    EXPECT_FALSE(r.result.has_value());
    EXPECT_EQ(r.resultTxt, "");
    EXPECT_EQ(timingCounter("proc:t_unknown"), 1);
}

// The sp_main clock job is run even though it was inserted closed and with a start 10 s ahead. It
// is closed as 1 OK although its handler returns a failure, and neither its DateStart nor its note
// changes.
TEST_F(ProcessorTest, ClockJobRunsEvenWhenClosedNeverWaitsAndIsClosedAsSuccess) {
    std::vector<std::pair<std::string, int64_t>> calls;
    handle("sp_main", [&](proc::JobContext& job) {
        calls.emplace_back(job.parameters, job.id);
        return proc::JobOutcome::failure("ignored");
    });
    startBroker();
    std::string ahead = core::JobTimestamp(clock.now() + 10s);
    int64_t id = insert("sp_main", "parameters, queue, DateStart, completed", "'7', 13, '" + ahead + "', 1");
    ASSERT_TRUE(waitBooked(id));  // the program's clock never reaches its start
    auto r = row(id);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.resultTxt, "OK");
    EXPECT_EQ(r.dateStart, ahead);  // untouched
    EXPECT_EQ(r.note, "");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("7"), id));
}

// A trigbet job on queue 14 with no handler registered is booked but left open with no result.
TEST_F(ProcessorTest, DispatchPointWithoutHandlerLeavesTheJobOpen) {
    startBroker();
    int64_t id = insert("trigbet", "queue", "14");
    ASSERT_TRUE(waitBooked(id));
    EXPECT_EQ(row(id).completed, 0);
    EXPECT_FALSE(row(id).result.has_value());
}

// The ping job copies its parameters text into the value of the 'ping' setting and closes OK.
TEST_F(ProcessorTest, PingEchoesItsTextIntoTheSetting) {
    startBroker();
    int64_t id = insert("ping", "parameters", "'InHorseWeTrust'");
    ASSERT_TRUE(waitBooked(id));
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'ping'"), "InHorseWeTrust");
    EXPECT_EQ(row(id).resultTxt, "OK");
}

// The handler receives the settings as they stand at its start, and the request, response, HTTP
// log and note it sets are written when the row is closed. A failure outcome closes the row with
// result 0.
TEST_F(ProcessorTest, HandlerSeesSettingsAndItsColumnsAreWrittenAtClosing) {
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'response_log'");
    db->exec(
        "UPDATE tbl_SysCfg SET value = 'https://h/exchange/betting/json-rpc/v1' WHERE Codice = "
        "'DefaultEndPoint'");
    proc::JobSettings seen;
    handle("t_call", [&](proc::JobContext& job) {
        seen = job.settings;
        job.request = "req";
        job.response = "resp";
        job.httpLog = "RESULT=OK";
        job.appendNote(" +x");
        return proc::JobOutcome::failure("SOME_CODE");
    });
    startBroker();
    int64_t id = insert("t_call", "note", "'n'");
    ASSERT_TRUE(waitBooked(id));
    EXPECT_TRUE(seen.responseLog);
    EXPECT_EQ(seen.requestTimeout, 60000);
    // The account endpoint is derived from DefaultEndPoint with the betting path part swapped:
    // ".../exchange/betting/json-rpc/v1" becomes ".../exchange/account/json-rpc/v1".
    EXPECT_EQ(seen.accountEndPoint(), "https://h/exchange/account/json-rpc/v1");
    EXPECT_EQ(db->queryText(
                  "SELECT Request || '|' || Response || '|' || HttpLog || '|' || note FROM tbl_SysRetrieve2 "
                  "WHERE ID = ?",
                  id),
              "req|resp|RESULT=OK|n +x");
    EXPECT_EQ(row(id).completed, 1);
    EXPECT_EQ(row(id).result, 0);
}

// A second connection sees only committed data. The first job's handler therefore proves its
// Started and attempts were committed before it ran, and the second job's handler proves the first
// job's closing (completed, OK, ms) was committed before it began.
TEST_F(ProcessorTest, StartIsCommittedBeforeTheHandlerAndClosingBeforeTheNextJobOfItsQueue) {
    auto other = fresh.open();  // sees only what is committed
    std::vector<std::string> seen;
    handle("t_look", [&](proc::JobContext& job) {
        seen.push_back(
            other
                ->queryText(
                    "SELECT ifnull(Started, '-') || '/' || attempts FROM tbl_SysRetrieve2 WHERE ID = ?",
                    job.id)
                .value_or("none"));
        if (job.parameters == "2") {
            seen.push_back(
                other
                    ->queryText("SELECT completed || '/' || result_txt || '/' || (ms IS NOT NULL) FROM "
                                "tbl_SysRetrieve2 WHERE parameters = '1'")
                    .value_or("none"));
        }
        return proc::JobOutcome::success();
    });
    startBroker();
    const std::string now = core::JobTimestamp(clock.now());
    int64_t second = 0;
    {
        // Both jobs go in within one transaction and share queue 15, so they become visible
        // together and the second can run only after the first.
        core::db::Transaction tx(*db);
        insert("t_look", "queue, parameters", "15, '1'");
        second = insert("t_look", "queue, parameters", "15, '2'");
        tx.commit();
    }
    ASSERT_TRUE(waitBooked(second));
    // The clock is not advanced, so both Started values equal the time read before the inserts.
    EXPECT_EQ(seen, (std::vector<std::string>{now + "/1", now + "/1", "1/OK/1"}));
}

// A settings change written by a separate process through the sqlite3 shell reaches the next job;
// a change made through the program's own connection does too.
TEST_F(ProcessorTest, SettingsChangedByAnotherProcessReachTheNextJob) {
    // The test needs the sqlite3 command-line shell; without it on the path the test is skipped
    // rather than failed.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell";
    std::vector<std::pair<bool, int64_t>> seen;
    handle("t_cfg", [&](proc::JobContext& job) {
        seen.emplace_back(job.settings.responseLog, job.settings.requestTimeout);
        return proc::JobOutcome::success();
    });
    startBroker();
    ASSERT_TRUE(waitBooked(insert("t_cfg")));
    ASSERT_TRUE(waitBooked(insert("t_cfg")));
    const std::string sql =
        "UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'response_log'; "
        "UPDATE tbl_SysCfg SET ValueNum = 5000 WHERE Codice = 'request_timeout';";
    // The shell waits for the write lock, as another program would (by default it gives up at once
    // while one of the broker's writers writes).
    ASSERT_EQ(std::system(("sqlite3 -cmd '.timeout 60000' '" + fresh.path() + "' \"" + sql + "\"").c_str()),
              0);
    // This third job is the first to see the shell's change: response_log true and a 5000 ms
    // timeout.
    ASSERT_TRUE(waitBooked(insert("t_cfg")));
    // Only response_log is put back, so the fourth job sees false with the 5000 timeout kept.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'response_log'");
    ASSERT_TRUE(waitBooked(insert("t_cfg")));
    using P = std::pair<bool, int64_t>;
    EXPECT_EQ(seen, (std::vector<P>{P{false, 60000}, P{false, 60000}, P{true, 5000}, P{false, 5000}}));
}

// A successful job writes the settings only when there is something to reset. With timeouts and
// nofunds already 0 the change count stays the same; a timeouts of 3 is put back to 0 by the next
// success.
TEST_F(ProcessorTest, SuccessfulJobLeavesTheSettingsUntouchedWhenNothingIsToReset) {
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker();
    ASSERT_TRUE(waitBooked(insert("t_ok")));
    // The count is taken after one job has already run, so later jobs are measured against that
    // baseline.
    const auto changes = core::db::CfgChangeCount(*db);
    ASSERT_TRUE(waitBooked(insert("t_ok")));
    ASSERT_TRUE(waitBooked(insert("placeOrders")));
    EXPECT_EQ(core::db::CfgChangeCount(*db), changes);  // timeouts and nofunds were 0 already
    setCfgNum("timeouts", 3);
    ASSERT_TRUE(waitBooked(insert("t_ok")));
    EXPECT_EQ(cfgNum("timeouts"), 0);
}

// Both the column default and getdate() in SQL read the program's clock, here set one hour ahead.
// It is floored to whole seconds so the expected text ends in .000.
TEST_F(ProcessorTest, SqlReadsTheProgramsClock) {
    const auto at = std::chrono::floor<std::chrono::seconds>(clock.now()) + 1h;
    clock.set(at);
    int64_t id = insert("t_unknown");
    EXPECT_EQ(row(id).datestamp, core::JobTimestamp(at));  // the column's default, SQLite's own 'now'
    EXPECT_EQ(db->queryText("SELECT getdate()"), core::JobTimestamp(at));
}

// An id with no row makes usp_Processor return false and write no timing row, even with timing
// enabled.
TEST_F(ProcessorTest, MissingRowDoesNothing) {
    setCfgNum("timing_enabled", 1);
    EXPECT_FALSE(proc::usp_Processor(*db, 999));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysTiming"), 0);
}

// Empty or unrecognised logs give a bare "ERROR", while known phrases map to a lowercase message.
// Where a log holds both a timeout and a 404, the 404 message is the one returned.
TEST(ProcessorTexts, HttpGetErrLastMatchWins) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "ERROR"},
        {"RESULT=FAIL something", "ERROR"},
        {"empty log", "ERROR empty log"},
        {"x Request Timeout y", "ERROR request timeout"},
        {"Response Timeout", "ERROR response timeout"},
        {"host could not be resolved", "ERROR could not be resolved"},
        {"Request Timeout and 404 Not Found", "ERROR 404 not found"},
    };
    for (auto [log, want] : cases) EXPECT_EQ(proc::fun_HttpGetErr(log), want) << log;
}

// Milliseconds are formatted as HH:MM:SS.mmm: 75250 is 1 min, 15 s and 250 ms, and 3599999 is the
// largest value under one hour.
TEST(ProcessorTexts, CDelayText) {
    EXPECT_EQ(proc::fun_CDelay(75250), "00:01:15.250");
    EXPECT_EQ(proc::fun_CDelay(5), "00:00:00.005");
    EXPECT_EQ(proc::fun_CDelay(59 * 60000 + 59999), "00:59:59.999");
}

// A job timestamp is 23 characters with milliseconds and parses back exactly. A 19-character
// prefix parses with the 123 ms lost, and malformed text gives an empty result.
TEST(JobTime, RoundTripsLocalTimestamps) {
    auto t = std::chrono::system_clock::from_time_t(1765000000) + 123ms;
    std::string text = core::JobTimestamp(t);
    EXPECT_EQ(text.size(), 23u);
    EXPECT_EQ(core::ParseJobTimestamp(text), t);
    EXPECT_EQ(core::ParseJobTimestamp(text.substr(0, 19)), t - 123ms);
    EXPECT_FALSE(core::ParseJobTimestamp("2026-13-xx"));
}

// Timing procedures.
class TimingTest : public JobsTest {
  protected:
    // The time is fixed and advanced only by hand through t, so the timing procedures measure
    // exact, repeatable durations.
    struct FixedClock : core::Clock {
        TimePoint t = std::chrono::system_clock::from_time_t(1765000000);
        TimePoint now() const override { return t; }
        std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    } clock;
    // Each tag's row is formatted as Counter/TotMSec/MMsec/LastMsec, with "-" for no last value
    // and "none" when the tag has no row.
    std::string timing(const std::string& tag) {
        return db
            ->queryText(
                "SELECT Counter || '/' || TotMSec || '/' || MMsec || '/' || ifnull(LastMsec, '-') FROM "
                "tbl_SysTiming WHERE ProcedureName = ?",
                tag)
            .value_or("none");
    }
};

// With timing_enabled off, neither start/stop pairs nor sp_TimStop create any row.
TEST_F(TimingTest, NothingIsRecordedWhileTimingIsOff) {
    core::db::sp_TimingStart(*db, "gui:x", &clock);
    core::db::sp_TimingStop(*db, "gui:x", &clock);
    core::db::sp_TimStop(*db, "proc:x", clock.t - 10ms, &clock);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysTiming"), 0);
}

// A stop with no row records nothing, and a start creates a row at 0/0/0/-. After runs of 250 and
// 150 ms the row holds count 2, total 400, mean 400/2=200 and last 150.
TEST_F(TimingTest, StartStopPairsAccumulate) {
    setCfgNum("timing_enabled", 1);
    core::db::sp_TimingStop(*db, "gui:monitor", &clock);  // no row yet: nothing
    EXPECT_EQ(timing("gui:monitor"), "none");
    core::db::sp_TimingStart(*db, "gui:monitor", &clock);
    EXPECT_EQ(timing("gui:monitor"), "0/0/0/-");
    clock.t += 250ms;
    core::db::sp_TimingStop(*db, "gui:monitor", &clock);
    EXPECT_EQ(timing("gui:monitor"), "1/250/250/250");
    core::db::sp_TimingStart(*db, "gui:monitor", &clock);
    clock.t += 150ms;
    core::db::sp_TimingStop(*db, "gui:monitor", &clock);
    EXPECT_EQ(timing("gui:monitor"), "2/400/200/150");
}

// Durations of 10, 10 and 11 ms total 31, and integer division gives a mean of 31/3=10, not 10.33;
// the last duration is 11.
TEST_F(TimingTest, TimStopMeanUsesIntegerDivision) {
    setCfgNum("timing_enabled", 1);
    for (auto ms : {10ms, 10ms, 11ms}) core::db::sp_TimStop(*db, "sp_CalcReturns", clock.t - ms, &clock);
    EXPECT_EQ(timing("sp_CalcReturns"), "3/31/10/11");
}

}  // namespace
}  // namespace tarvolen::test
