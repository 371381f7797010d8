// The log lines of the clocks' failing jobs: once for each kind of error, then counted.

#include "core/processor/job_error_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "core/base/log.h"
#include "job_fixture.h"

namespace tarvolen::test {
namespace {

using proc::JobErrorLog;

TEST(JobErrorLog, EachKindOnceThenCountedAndClosedWhenItStopsComing) {
    using std::chrono::seconds;
    JobErrorLog log(seconds(60), 2);
    const JobErrorLog::TimePoint t0{};
    const std::string cols = "table tbl_Bets_old has 39 columns but 40 values were supplied";

    auto lines = log.failed("sp_main", 7, cols, t0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 31 + cols.size()), "ERROR: sp_main job 7 failed: " + cols + " (");
    // The same error again within the minute, with runs without error between (a market is
    // booked on some runs only): counted only. trigbet's errors are kinds of their own.
    for (int i = 1; i <= 17; ++i) {
        EXPECT_TRUE(log.failed("sp_main", 7 + i, cols, t0 + seconds(3 * i)).empty());
        EXPECT_TRUE(log.succeeded("sp_main", t0 + seconds(3 * i + 1)).empty());
    }
    EXPECT_EQ(log.failed("trigbet", 30, cols, t0).size(), 1u);
    // A minute after its last line, the next one logs the count.
    lines = log.failed("sp_main", 40, cols, t0 + seconds(61));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR: sp_main failed 18 more times in 61 s: " + cols);
    EXPECT_TRUE(log.failed("sp_main", 41, cols, t0 + seconds(62)).empty());

    // A second kind is logged at once; a third and later kinds are counted together.
    EXPECT_EQ(log.failed("sp_main", 42, "database is locked", t0 + seconds(62)).size(), 1u);
    lines = log.failed("sp_main", 43, "no such table: zz", t0 + seconds(62));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("further kinds are counted together"), std::string::npos) << lines[0];
    EXPECT_TRUE(log.failed("sp_main", 44, "no such column: zz", t0 + seconds(63)).empty());

    // A minute without them closes the kinds, with the counts not yet logged; the same error
    // later is logged at once again.
    EXPECT_TRUE(log.succeeded("sp_main", t0 + seconds(120)).empty());
    lines = log.succeeded("sp_main", t0 + seconds(123));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "sp_main has not failed with this error for 61 s: database is locked");
    EXPECT_EQ(lines[1],
              "sp_main has not failed with this error for 60 s (it failed so 1 more time after its last "
              "line): other errors");
    EXPECT_EQ(lines[2],
              "sp_main has not failed with this error for 61 s (it failed so 1 more time after its last "
              "line): " +
                  cols);
    EXPECT_TRUE(log.succeeded("sp_main", t0 + seconds(200)).empty());
    EXPECT_EQ(log.failed("sp_main", 50, cols, t0 + seconds(201)).size(), 1u);
}

// The clock procedure failing in the running broker: one ERROR line, not one a run.
TEST_F(JobsTest, AFailingClockJobReachesTheLogOnce) {
    std::mutex m;
    std::vector<std::string> lines;
    const int sink = core::addLogSink([&](const core::LogEvent& e) {
        std::lock_guard lock(m);
        lines.emplace_back(e.text);
    });
    const std::string error = "table tbl_Bets_old has 39 columns but 40 values were supplied (test)";
    std::atomic<bool> fail = true;
    handle("sp_main", [&](proc::JobContext&) -> proc::JobOutcome {
        if (fail) throw std::runtime_error(error);
        return proc::JobOutcome::success();
    });
    startBroker();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(waitBooked(insert("sp_main", "queue", "13")));
    ASSERT_TRUE(idle());
    fail = false;
    clock.advance(301s);
    ASSERT_TRUE(waitBooked(insert("sp_main", "queue", "13")));
    core::removeLogSink(sink);
    std::vector<std::string> ours;
    for (const auto& l : lines)
        if (l.find(error) != std::string::npos) ours.push_back(l);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_TRUE(ours[0].starts_with("ERROR: sp_main job ")) << ours[0];
    EXPECT_TRUE(ours[1].starts_with("sp_main has not failed with this error for 30")) << ours[1];
    EXPECT_TRUE(ours[1].ends_with("(it failed so 2 more times after its last line): " + error)) << ours[1];
}

}  // namespace
}  // namespace tarvolen::test
