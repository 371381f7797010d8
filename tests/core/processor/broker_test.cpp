// The broker: reader limits, order on single-reader queues, idle readers,
// start-up pick-up, the new broker identity and the hold for the data reset.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/base/log.h"
#include "core/startup/job_broker.h"
#include "core/startup/shutdown.h"
#include "job_fixture.h"

namespace tarvolen::test {
namespace {

// Counts how many handler runs overlap.
struct Overlap {
    std::atomic<int> now{0}, max{0}, total{0};
    proc::JobOutcome run() {
        int n = ++now;
        int m = max.load();
        while (n > m && !max.compare_exchange_weak(m, n)) {
        }
        --now;
        ++total;
        return proc::JobOutcome::success();
    }
};

// A handler that waits until the test opens the gate.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
    proc::JobOutcome run() {
        ++entered;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
        return proc::JobOutcome::success();
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST_F(JobsTest, OrdinaryQueueRunsAtMost25AtOnceAndQueue14OneAtATime) {
    Gate wide;
    Overlap single;
    std::mutex m;
    std::vector<std::string> order;
    handle("t_wide", [&](proc::JobContext&) { return wide.run(); });
    handle("t_single", [&](proc::JobContext& job) {
        {
            std::lock_guard lock(m);
            order.push_back(job.parameters);
        }
        return single.run();
    });
    startBroker();
    {
        core::db::Transaction tx(*db);
        for (int i = 0; i < 50; ++i) insert("t_wide", "queue", "1");
        for (int i = 0; i < 5; ++i)
            insert("t_single", "queue, parameters", "14, '" + std::to_string(i) + "'");
        tx.commit();
    }
    // 25 readers hold a job each; the other 25 jobs wait for a free reader.
    ASSERT_TRUE(waitFor([&] { return wide.entered == 25 && broker->queueDepth(1) == 25; }));
    EXPECT_EQ(broker->readers(1), 25);
    wide.release();
    ASSERT_TRUE(waitFor([&] { return wide.entered == 50 && single.total == 5; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(single.max.load(), 1);
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_LE(broker->readers(1), 25);
    EXPECT_EQ(broker->readers(14), 1);
}

TEST_F(JobsTest, IdleReadersLeave) {
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker(300ms, 150ms);
    ASSERT_TRUE(waitBooked(insert("t_ok", "queue", "5")));
    ASSERT_TRUE(idle());
    EXPECT_EQ(broker->readers(5), 1);
    clock.advance(149ms);
    EXPECT_EQ(broker->readers(5), 1);
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return broker->readers(5) == 0; }));
    // A later job starts a reader again.
    ASSERT_TRUE(waitBooked(insert("t_ok", "queue", "5")));
}

// A burst starts many readers; once it is over, a job every 50 ms is work for
// one of them. The others end after their idle time, though each would get a
// job well within it if the jobs went round them in turn.
TEST_F(JobsTest, ReadersABurstStartedLeaveWhileATrickleOfJobsGoesOn) {
    Gate burst;
    handle("t_burst", [&](proc::JobContext&) { return burst.run(); });
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker(300ms, 1000ms);
    {
        core::db::Transaction tx(*db);
        for (int i = 0; i < 10; ++i) insert("t_burst", "queue", "5");
        tx.commit();
    }
    ASSERT_TRUE(waitFor([&] { return burst.entered == 10; }));
    const int started = broker->readers(5);
    EXPECT_GE(started, 10);
    burst.release();
    // Every job waits for the reader of the last one to be idle again.
    const auto allIdle = [&] { return broker->idleReaders(5) == broker->readers(5); };
    ASSERT_TRUE(waitFor(allIdle));
    for (int i = 0; i < 40; ++i) {
        clock.advance(50ms);
        ASSERT_TRUE(waitBooked(insert("t_ok", "queue", "5")));
        ASSERT_TRUE(waitFor(allIdle));
    }
    ASSERT_TRUE(waitFor([&] { return broker->readers(5) == 1; })) << broker->readers(5) << " readers";
}

TEST_F(JobsTest, StartPicksUpCommittedJobsAndMarksHalfRunOnesAborted) {
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    // Written while no broker ran (the program was down or crashed).
    int64_t waiting = insert("t_ok", "parameters2", "'focus'");
    int64_t halfRun = insert("t_ok", "Started, attempts", "'2026-01-01 10:00:00.000', 1");
    int64_t done = insert("t_ok", "completed, result, result_txt", "1, 1, 'OK'");
    startBroker();
    ASSERT_TRUE(waitBooked(waiting));
    EXPECT_EQ(row(waiting).queue, 0);
    EXPECT_EQ(row(waiting).resultTxt, "OK");
    auto h = row(halfRun);
    EXPECT_EQ(h.completed, 1);
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(h.resultTxt, "ERROR aborted");
    EXPECT_EQ(h.attempts, 1);
    EXPECT_FALSE(row(done).ms.has_value());  // not run again
}

TEST_F(JobsTest, NewBrokerIdentityDrainsDiscardsAndMarksWaitingJobs) {
    Gate gate;
    handle("t_gate", [&](proc::JobContext&) { return gate.run(); });
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker();
    int64_t running = insert("t_gate", "queue", "15");
    ASSERT_TRUE(waitFor([&] { return gate.entered == 1; }));
    int64_t waiting1 = insert("t_ok", "queue", "15");
    int64_t waiting2 = insert("t_ok", "queue", "15");
    int64_t ahead = insert("t_ok", "DateStart", "'2099-01-01 00:00:00.000'");
    EXPECT_EQ(broker->queueDepth(15), 2);
    EXPECT_EQ(broker->queueDepth(), 3);

    // The running job outlives the bound (it never ends by itself): the reset goes on without it.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(broker->newBrokerIdentity(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kHangGuard);
    EXPECT_EQ(broker->queueDepth(), 0);
    for (int64_t id : {waiting1, waiting2, ahead}) {
        SCOPED_TRACE(id);
        auto r = row(id);
        EXPECT_EQ(r.resultTxt, "ERROR aborted");
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.result, 0);
    }
    gate.release();
    ASSERT_TRUE(waitBooked(running));
    EXPECT_EQ(row(running).resultTxt, "OK");
    // Work goes on after the reset.
    int64_t after = insert("t_ok", "queue", "15");
    ASSERT_TRUE(waitBooked(after));
    EXPECT_EQ(row(after).resultTxt, "OK");
}

// Another program holds the database's write lock through the whole shut-down, and a job that
// runs waits for it: the shut-down ends within its time limit without cutting the job short,
// says what it left, and leaves the jobs it could not mark to the next start, which marks them
// aborted before it takes any, so none runs late. (The program itself then ends without the job:
// the order jobs' crash tests show what the next start makes of one left in its call.)
TEST_F(JobsTest, ShutDownUnderAnOutsideLockEndsInTimeAndTheNextStartClosesItsJobs) {
    TempDir logDir("tarvolen-shutdown-lock");
    core::OpenLog(logDir.path() / "LogTarvolen.txt");
    Gate gate;
    std::atomic<int> lateRuns{0};
    handle("t_write", [&](proc::JobContext& job) {
        gate.run();
        job.db().exec("UPDATE tbl_SysCfg SET ValueNum = ValueNum WHERE Codice = 'ping'");
        return proc::JobOutcome::success();
    });
    handle("t_late", [&](proc::JobContext&) {
        ++lateRuns;
        return proc::JobOutcome::success();
    });
    startBroker();
    const int64_t running = insert("t_write", "queue", "15");
    ASSERT_TRUE(waitFor([&] { return gate.entered == 1; }));
    const int64_t waiting = insert("t_late", "queue", "15");
    const int64_t ahead = insert("t_late", "DateStart", "'2099-01-01 00:00:00.000'");
    auto outside = fresh.open();
    outside->exec("BEGIN IMMEDIATE");
    gate.release();  // the running job's write now waits for the lock

    struct Host final : core::startup::ShutdownHost {
        core::db::Connection* db = nullptr;
        proc::Broker* broker = nullptr;
        int layoutsLost = 0;
        void showClosing() override {}
        void stopTrayClocks() override {}
        void processEvents() override {}
        void closeOtherWindows() override {
            for (int w = 0; w < 3; ++w) {
                try {
                    db->exec("UPDATE tbl_SysCfg SET ValueNum = ValueNum WHERE Codice = 'ping'");
                } catch (const core::db::DbBusy&) {
                    ++layoutsLost;
                }
            }
        }
        std::string sessionToken() override { return {}; }
        void logout() override {}
        bool stopBroker(const core::startup::BrokerStopTimes& times) override {
            return core::startup::EndBroker(*broker, times);
        }
        void unloadTray() override {}
        void closeStatusWindow() override {}
    } host;
    host.db = db.get();
    host.broker = broker.get();
    const core::startup::ShutdownBounds bounds{
        .total = 1500ms, .layouts = 300ms, .mark = 300ms, .end = 300ms};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(core::startup::RunShutdown(host, bounds));  // the job still waits
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(host.layoutsLost, 3);
    // The job and the lock would hold it for ever (how far past its limit the steps that do not
    // wait take it is a busy machine's matter).
    EXPECT_LT(took, kHangGuard);
    EXPECT_GE(took, bounds.total - 200ms);  // the running job was given the time there was

    // Nothing could be written: the jobs are as they were, left to the next start.
    const std::filesystem::path note = fresh.path() + "-discarded-jobs";
    EXPECT_TRUE(std::filesystem::exists(note));
    EXPECT_FALSE(row(running).started.empty());
    for (int64_t id : {running, waiting, ahead}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(row(id).completed.value_or(0), 0);
        EXPECT_FALSE(row(id).result.has_value());
    }
    outside->exec("ROLLBACK");
    // Here the process would end; this one lives on, so the job finishes before the next start.
    broker->stop();
    EXPECT_EQ(row(running).attempts, 1);

    broker->start();
    for (int64_t id : {waiting, ahead}) {
        SCOPED_TRACE(id);
        auto r = row(id);
        EXPECT_EQ(r.resultTxt, "ERROR aborted");
        EXPECT_EQ(r.completed, 1);
        EXPECT_EQ(r.result, 0);
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(lateRuns.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(note));
    // Work goes on after it.
    const int64_t after = insert("t_late", "queue", "15");
    ASSERT_TRUE(waitBooked(after));
    EXPECT_EQ(row(after).resultTxt, "OK");

    core::closeLog();
    std::ifstream in(logDir.path() / "LogTarvolen.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    // What was left, and why, without an error's advice to try again.
    const auto lineWith = [&](const std::string& part) {
        const auto at = log.find(part);
        if (at == std::string::npos) return std::string();
        const auto from = log.rfind('\n', at);
        return log.substr(from == std::string::npos ? 0 : from + 1, log.find('\n', at) - from);
    };
    EXPECT_NE(lineWith("The discarded jobs stay open until the next start")
                  .find("another program holds the database"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("1 job was still running when the shut-down's time was up, and the program ends without "
                 "waiting for it (job " +
                 std::to_string(running) + ")"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("try again"), std::string::npos) << log;
    EXPECT_NE(log.find("marked aborted now"), std::string::npos) << log;
}

TEST_F(JobsTest, HoldDiscardsWorkUntilResumed) {
    std::atomic<int> runs{0};
    handle("t_count", [&](proc::JobContext&) {
        ++runs;
        return proc::JobOutcome::success();
    });
    startBroker();
    EXPECT_TRUE(broker->hold(1s));
    insert("t_count");  // handed over with its commit, and discarded
    EXPECT_EQ(broker->queueDepth(), 0);
    EXPECT_EQ(broker->runningJobs(), 0);
    EXPECT_EQ(runs.load(), 0);
    broker->resume();
    ASSERT_TRUE(waitBooked(insert("t_count")));
    EXPECT_EQ(runs.load(), 1);
}

// The jobs an earlier run left waiting that must wait for the login stay off the queues,
// whatever the clock does, until they are released; the others, and every job of this
// run, run at once. A new broker identity before the release discards and marks them.
TEST_F(JobsTest, JobsHeldAtStartRunOnlyOnceReleased) {
    handle("t_exchange", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    handle("t_free", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    const auto exchangeOnly = [](std::string_view process) { return process == "t_exchange"; };
    const int64_t held = insert("t_exchange");
    const int64_t second = insert("t_exchange", "DateStart", "'2020-01-01 00:00:00.000'");
    const int64_t free = insert("t_free");
    startBroker(300ms, 60s, exchangeOnly);
    ASSERT_TRUE(waitBooked(free));
    ASSERT_TRUE(waitBooked(insert("t_exchange")));  // this run's own
    lookTwice();
    clock.advance(5s);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(row(held).started.empty());
    EXPECT_TRUE(row(second).started.empty());
    EXPECT_EQ(broker->heldJobs(), (std::vector<int64_t>{held, second}));
    EXPECT_EQ(broker->queueDepth(), 2);  // the System Monitor counts them as waiting
    EXPECT_EQ(broker->releaseHeld(), 2);
    ASSERT_TRUE(waitBooked(held));
    ASSERT_TRUE(waitBooked(second));
    EXPECT_EQ(row(held).resultTxt, "OK");
    EXPECT_EQ(broker->releaseHeld(), 0);

    broker->stop();
    const int64_t next = insert("t_exchange");
    broker->start();
    EXPECT_EQ(broker->heldJobs(), std::vector<int64_t>{next});
    broker->newBrokerIdentity(1s);
    EXPECT_TRUE(broker->heldJobs().empty());
    EXPECT_EQ(broker->releaseHeld(), 0);
    EXPECT_EQ(row(next).resultTxt, "ERROR aborted");
}

TEST_F(JobsTest, StopWaitsForRunningJobsAndARestartTakesTheRest) {
    Gate gate;
    handle("t_slow", [&](proc::JobContext&) { return gate.run(); });
    startBroker();
    int64_t first = insert("t_slow", "queue", "13");
    int64_t second = insert("t_slow", "queue", "13");
    ASSERT_TRUE(waitFor([&] { return gate.entered == 1; }));
    std::thread stopping([&] { broker->stop(); });
    ASSERT_TRUE(waitFor([&] { return !broker->running(); }));  // stopped taking work, waits for the first
    gate.release();
    stopping.join();
    EXPECT_EQ(row(first).resultTxt, "OK");  // the running job was let finish
    EXPECT_TRUE(row(second).started.empty());
    EXPECT_FALSE(broker->running());
    broker->start();
    ASSERT_TRUE(waitBooked(second));
    EXPECT_EQ(row(second).attempts, 1);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

TEST_F(JobsTest, SecondHandOverOfAWaitingOrRunningJobIsIgnored) {
    std::atomic<int> runs{0};
    Gate gate;
    handle("t_gate", [&](proc::JobContext&) {
        ++runs;
        return gate.run();
    });
    startBroker();
    int64_t running = insert("t_gate", "queue", "13");
    int64_t waiting = insert("t_gate", "queue", "13");
    ASSERT_TRUE(waitFor([&] { return gate.entered == 1; }));
    broker->deliver(running, 2, std::nullopt);  // on another queue, while it runs
    broker->deliver(waiting, 13, std::nullopt);
    EXPECT_EQ(broker->queueDepth(), 1);
    gate.release();
    ASSERT_TRUE(waitBooked(waiting));
    ASSERT_TRUE(idle());
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(row(running).attempts, 1);
    EXPECT_EQ(row(waiting).attempts, 1);
}

TEST_F(JobsTest, HandlerLeavingATransactionOpenIsUndoneAndRecorded) {
    handle("t_leaky", [](proc::JobContext& job) {
        job.db().exec("BEGIN IMMEDIATE");
        job.db().exec("UPDATE tbl_SysCfg SET value = 'half' WHERE Codice = 'ping'");
        return proc::JobOutcome::success();
    });
    startBroker();
    int64_t id = insert("t_leaky");
    ASSERT_TRUE(waitBooked(id));
    EXPECT_EQ(row(id).resultTxt, "ERROR");
    EXPECT_EQ(row(id).note, " the job left a transaction open");
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'ping'"), "");
    ASSERT_TRUE(waitBooked(insert("ping", "parameters", "'after'")));  // the books are not stuck
}

}  // namespace
}  // namespace tarvolen::test
