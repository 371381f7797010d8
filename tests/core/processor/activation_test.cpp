// The activation procedure's bookkeeping around each run: attempts, retries,
// counters, session loss, throttling and trapped errors.

#include <set>
#include <stdexcept>

#include "core/base/job_time.h"
#include "job_fixture.h"

namespace tarvolen::test {
namespace {

// Tests how the processor books each run of a job in tbl_SysRetrieve2: its attempts and retries,
// the counters in tbl_SysCfg, session loss, throttling and errors the handler throws. A retry
// shows up as a new row of the same process, so the fixture's rows() reads a job's history in ID
// order. seconds() measures gaps between stored start times, and runFailing() sets a failing
// handler, inserts a job and waits until it is booked. The tests move the fixture's clock by hand
// and use idle() and queueDepth() to show that no further run is due. handle() must come before
// insert() so that the job finds its handler.
class ActivationTest : public JobsTest {
  protected:
    // Returns the rows in ID order, so r[n - 1] is the n-th attempt of a job that was retried.
    std::vector<JobRow> rows(const std::string& process) {
        std::vector<JobRow> out;
        auto st = db->prepare("SELECT ID FROM tbl_SysRetrieve2 WHERE process = ? ORDER BY ID");
        st.bind(1, process);
        std::vector<int64_t> ids;
        while (st.step()) ids.push_back(st.getInt64(0));
        // All IDs are read before any row() call, so the prepared statement has finished stepping
        // before more queries run.
        for (auto id : ids) out.push_back(row(id));
        return out;
    }
    static double seconds(const std::string& from, const std::string& to) {
        auto a = core::ParseJobTimestamp(from), b = core::ParseJobTimestamp(to);
        // Yields -1 when either timestamp does not parse, such as the empty Started of a row that
        // has not run yet.
        if (!a || !b) return -1;
        // The clock is driven by the test, so gaps come out exact: two starts 300 ms apart give
        // 0.3.
        return core::MillisBetween(*a, *b) / 1000.0;
    }
    // Runs one job failing with `text` and returns its row once booked.
    JobRow runFailing(const std::string& process, const std::string& text, const std::string& extraCols = "",
                      const std::string& extraVals = "") {
        handle(process, [text](proc::JobContext&) { return proc::JobOutcome::failure(text); });
        int64_t id = insert(process, extraCols, extraVals);
        // Uses EXPECT rather than ASSERT so the row is still returned when the wait times out.
        EXPECT_TRUE(waitBooked(id));
        return row(id);
    }
};

TEST_F(ActivationTest, FailingJobRunsExactlyMaxAttemptsTimesEachRetryAfterTheDelay) {
    startBroker(300ms);
    handle("t_fail", [](proc::JobContext&) { return proc::JobOutcome::failure("ERROR x"); });
    insert("t_fail", "MaxAttempts, parameters, parameters2", "3, 'a', 'b'");
    // Each pass waits for the n-th row to record ms. It then checks that a retry is waiting after
    // runs 1 and 2 but not after run 3, and moves the clock by exactly the 300 ms delay that is
    // due.
    for (std::size_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(waitFor([&] {
            auto r = rows("t_fail");
            return r.size() >= n && r[n - 1].ms.has_value();
        }));
        ASSERT_TRUE(idle());
        EXPECT_EQ(broker->queueDepth(), n < 3 ? 1 : 0);  // the retry waits for its time
        clock.advance(300ms);
    }
    ASSERT_TRUE(idle());  // no fourth run follows
    EXPECT_EQ(broker->queueDepth(), 0);
    auto r = rows("t_fail");
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].attempts, i + 1);
        EXPECT_EQ(r[i].maxAttempts, 3);
        EXPECT_EQ(r[i].result, 0);
        EXPECT_EQ(r[i].resultTxt, "ERROR x");
        // parameters is copied into every retry row, and the last check shows that parameters2 is
        // copied too.
        EXPECT_EQ(r[i].parameters, "a");
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(seconds(r[i - 1].started, r[i].started), 0.3);
        EXPECT_TRUE(r[i].note.ends_with(" delayed")) << r[i].note;
    }
    EXPECT_EQ(
        db->queryText(
            "SELECT parameters2 FROM tbl_SysRetrieve2 WHERE ID = (SELECT max(ID) FROM tbl_SysRetrieve2)"),
        "b");
}

TEST_F(ActivationTest, RetryFollowsThreeSecondsLater) {
    startBroker(3000ms);
    handle("t_fail", [](proc::JobContext&) { return proc::JobOutcome::failure("ERROR"); });
    int64_t id = insert("t_fail", "MaxAttempts", "2");
    ASSERT_TRUE(waitBooked(id));
    ASSERT_TRUE(idle());
    clock.advance(2999ms);
    ASSERT_TRUE(idle());
    // The retry row already exists when the first run is booked; only its start waits for the
    // delay.
    EXPECT_EQ(rows("t_fail")[1].started, "");  // not yet
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] {
        auto r = rows("t_fail");
        return r.size() == 2 && r[1].ms.has_value();
    }));
    auto r = rows("t_fail");
    EXPECT_EQ(seconds(r[0].started, r[1].started), 3.0);
    EXPECT_EQ(r[1].attempts, 2);
}

// A job inserted without MaxAttempts stays a single row even 10 s later.
TEST_F(ActivationTest, DefaultMaxAttemptsIsNeverRetried) {
    startBroker();
    runFailing("t_fail", "ERROR");
    clock.advance(10s);
    ASSERT_TRUE(idle());
    EXPECT_EQ(rows("t_fail").size(), 1u);
}

TEST_F(ActivationTest, CountersFollowTheOutcome) {
    startBroker();
    setCfgNum("timeouts", 5);
    setCfgNum("nofunds", 2);
    auto r = runFailing("placeOrders", "INSUFFICIENT_FUNDS");
    EXPECT_EQ(r.resultTxt, "INSUFFICIENT_FUNDS");
    EXPECT_EQ(cfgNum("nofunds"), 3);
    // nofunds goes from 2 to 3 on the funds refusal, and timeouts is cleared to 0 because this
    // text does not begin with "ERROR".
    EXPECT_EQ(cfgNum("timeouts"), 0);  // the text does not begin "ERROR"

    runFailing("t_net", "ERROR x");
    EXPECT_EQ(cfgNum("timeouts"), 1);
    runFailing("getTimeFormSilk", "ERROR x");
    EXPECT_EQ(cfgNum("timeouts"), 1);  // not counted for the silk downloads

    // The clock job fails only by an error; it leaves timeouts as they are.
    handle("sp_main", [](proc::JobContext&) -> proc::JobOutcome { throw std::runtime_error("clock broke"); });
    // This local shadows the fixture's clock for the rest of the test, so no clock.advance call
    // can follow it here.
    int64_t clock = insert("sp_main", "parameters, queue", "'1', 13");
    ASSERT_TRUE(waitBooked(clock));
    EXPECT_EQ(row(clock).resultTxt, "ERROR");
    EXPECT_EQ(cfgNum("timeouts"), 1);

    // Any placeOrders outcome other than the funds refusal resets nofunds; a success resets timeouts.
    handle("placeOrders", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    ASSERT_TRUE(waitBooked(insert("placeOrders")));
    EXPECT_EQ(cfgNum("nofunds"), 0);
    EXPECT_EQ(cfgNum("timeouts"), 0);
}

TEST_F(ActivationTest, SessionErrorsRaiseLoginErrorWithoutRetry) {
    startBroker();
    for (const char* text : {"INVALID_SESSION_INFORMATION", "NO_SESSION"}) {
        SCOPED_TRACE(text);
        setCfgNum("login_error", 0);
        // Each text gets its own process name, so rows() cannot mix the two runs; both texts are
        // stored as NO_SESSION.
        auto r = runFailing(std::string("t_sess_") + text, text, "MaxAttempts", "3");
        EXPECT_EQ(r.resultTxt, "NO_SESSION");
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(cfgNum("login_error"), 1);
    }
    clock.advance(10s);
    ASSERT_TRUE(idle());
    // Two rows in all despite MaxAttempts 3: a session error is never followed by a retry.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2"), 2);
}

TEST_F(ActivationTest, ThrottledJobIsStoredInLowerCaseAndRetried) {
    startBroker(100ms);
    auto r = runFailing("t_thr", "EXCEEDED_THROTTLE", "MaxAttempts", "2");
    EXPECT_EQ(r.resultTxt, "exceeded_throttle");
    EXPECT_EQ(r.result, 0);
    clock.advance(100ms);
    ASSERT_TRUE(waitFor([&] { return rows("t_thr").size() == 2 && rows("t_thr")[1].ms.has_value(); }));
    EXPECT_EQ(rows("t_thr")[1].attempts, 2);
}

TEST_F(ActivationTest, HandlerThatThrowsIsRecordedAsErrorAndRetried) {
    startBroker(100ms);
    handle("t_throw",
           [](proc::JobContext&) -> proc::JobOutcome { throw std::runtime_error("parser broke"); });
    int64_t id = insert("t_throw", "MaxAttempts, note", "2, 'start'");
    ASSERT_TRUE(waitBooked(id));
    auto r = row(id);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.resultTxt, "ERROR");
    EXPECT_EQ(r.completed, 1);  // closed: nothing else would ever close it
    // The exception's message is appended to the existing note after a space, so 'start' becomes
    // "start parser broke".
    EXPECT_EQ(r.note, "start parser broke");
    EXPECT_EQ(cfgNum("timeouts"), 1);
    clock.advance(100ms);
    ASSERT_TRUE(waitFor([&] { return rows("t_throw").size() == 2; }));
}

TEST_F(ActivationTest, RetryKeepsANamedQueueAndFocusStaysOnQueueZero) {
    startBroker(100ms);
    handle("t_fail", [](proc::JobContext&) { return proc::JobOutcome::failure("ERROR"); });
    insert("t_fail", "MaxAttempts, queue", "2, 15");
    insert("t_fail", "MaxAttempts, parameters2", "2, 'focus'");
    // Four rows means both first runs have failed and both retry rows exist before the clock
    // moves.
    ASSERT_TRUE(waitFor([&] { return rows("t_fail").size() == 4; }));
    ASSERT_TRUE(idle());
    clock.advance(100ms);
    ASSERT_TRUE(waitFor([&] {
        auto r = rows("t_fail");
        return r.size() == 4 && r[2].ms && r[3].ms;
    }));
    auto r = rows("t_fail");
    // The two retries can be written in either order, so their queues are compared as a multiset.
    std::multiset<int64_t> queues{*r[2].queue, *r[3].queue};
    EXPECT_EQ(queues, (std::multiset<int64_t>{0, 15}));
}

TEST_F(ActivationTest, MsIsTheTimeFromCreationLessTheNetworkTime) {
    startBroker();
    handle("t_net", [this](proc::JobContext& job) {
        clock.advance(120ms);  // the run takes 120 ms, 100 of them in the exchange call
        job.msNet = 100;
        return proc::JobOutcome::success();
    });
    int64_t id = insert("t_net");
    ASSERT_TRUE(waitBooked(id));
    auto r = row(id);
    // ms is the 120 ms the run took less the 100 ms of network time the handler reported: 120 -
    // 100 = 20.
    EXPECT_EQ(r.ms, 20);
    EXPECT_EQ(db->queryInt("SELECT ms_net FROM tbl_SysRetrieve2 WHERE ID = ?", id), 100);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// Code 5 with "database is locked" is SQLite's busy error. A TrackEvent row reporting "Deadlock"
// appears only once instrumentation_key has a value; with the key unset, the failure is only
// booked on the job.
TEST_F(JobsTest, BusyErrorIsRecordedAndReportedWhenTelemetryIsSet) {
    handle("t_busy",
           [](proc::JobContext&) -> proc::JobOutcome { throw core::db::DbError(5, "database is locked"); });
    startBroker();
    int64_t quiet = insert("t_busy");
    ASSERT_TRUE(waitBooked(quiet));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'TrackEvent'"), 0);
    db->exec("UPDATE tbl_SysCfg SET value = 'key' WHERE Codice = 'instrumentation_key'");
    int64_t reported = insert("t_busy");
    ASSERT_TRUE(waitBooked(reported));
    EXPECT_EQ(row(reported).resultTxt, "ERROR");
    EXPECT_NE(row(reported).note.find("database is locked"), std::string::npos);
    EXPECT_EQ(db->queryText("SELECT parameters FROM tbl_SysRetrieve2 WHERE process = 'TrackEvent'"),
              "Deadlock");
}

}  // namespace
}  // namespace tarvolen::test
