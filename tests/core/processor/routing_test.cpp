// Routing of new jobs and bets to their queues, through SQL inserts and the broker.

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "core/db/connection.h"
#include "job_fixture.h"

namespace tarvolen::test {
namespace {

using core::db::DbError;
using core::db::Transaction;

TEST_F(JobsTest, RoutingRuleChoosesTheQueueThatRunsTheJob) {
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    startBroker();
    struct Case {
        int64_t id;
        const char* priority;
        const char* parameters2;
        int queue;
        int expected;
    };
    const Case cases[] = {
        {24, "0", "NULL", 0, 1},      {35, "0", "NULL", 0, 12},    {40, "0", "'focus'", 0, 0},
        {41, "0", "'Focus'", 0, 0},   {16, "1", "NULL", 0, 16},    {47, "1", "NULL", 0, 31},
        {48, "1", "'focus'", 0, 16},  {49, "NULL", "NULL", 0, 17}, {60, "0", "NULL", 14, 14},
        {61, "1", "'focus'", 14, 14}, {62, "0", "NULL", 31, 31},
    };
    std::sort(const_cast<Case*>(std::begin(cases)), const_cast<Case*>(std::end(cases)),
              [](const Case& a, const Case& b) { return a.id < b.id; });
    for (const auto& c : cases) {
        db->exec("INSERT INTO tbl_SysRetrieve2 (ID, process, priority, parameters2, queue) VALUES (" +
                 std::to_string(c.id) + ", 't_ok', " + c.priority + ", " + c.parameters2 + ", " +
                 std::to_string(c.queue) + ")");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE("ID " + std::to_string(c.id));
        ASSERT_TRUE(waitBooked(c.id));
        auto r = row(c.id);
        EXPECT_EQ(r.queue, c.expected);
        EXPECT_EQ(r.resultTxt, "OK");
        EXPECT_EQ(r.attempts, 1);
    }
}

TEST_F(JobsTest, NewBetQueuesItsPlacementOnAnOrderQueue) {
    std::atomic<int> placed{0};
    handle("placeOrders", [&](proc::JobContext&) {
        ++placed;
        return proc::JobOutcome::success();
    });
    startBroker();
    auto bet = [&](int id, const char* noTrig) {
        db->exec(
            "INSERT INTO tbl_Bets (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, noTrig) VALUES "
            "(" +
            std::to_string(id) + ", 1, '1.234', 5, 6, 'B', " + noTrig + ")");
    };
    bet(37, "0");
    auto job = db->queryInt("SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'placeOrders'");
    ASSERT_TRUE(job);
    ASSERT_TRUE(waitBooked(*job));
    auto r = row(*job);
    EXPECT_EQ(r.parameters, "37");
    EXPECT_EQ(r.priority, 1);
    EXPECT_EQ(r.maxAttempts, 1);
    EXPECT_EQ(r.queue, 21);
    EXPECT_EQ(r.resultTxt, "OK");

    bet(38, "1");
    bet(39, "NULL");
    ASSERT_TRUE(idle());
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2"), 1);
    EXPECT_EQ(placed.load(), 1);
}

TEST_F(JobsTest, RolledBackInsertNeverRuns) {
    std::mutex m;
    std::vector<std::string> ran;
    handle("t_rec", [&](proc::JobContext& job) {
        std::lock_guard lock(m);
        ran.push_back(job.parameters);
        return proc::JobOutcome::success();
    });
    startBroker();
    {
        Transaction tx(*db);
        insert("t_rec", "parameters", "'rolled back'");
        EXPECT_EQ(broker->queueDepth() + broker->runningJobs(),
                  0);  // nothing is handed over before the commit
    }                  // rolled back
    int64_t later = insert("t_rec", "parameters", "'committed'");
    ASSERT_TRUE(waitBooked(later));
    ASSERT_TRUE(idle());
    std::lock_guard lock(m);
    EXPECT_EQ(ran, std::vector<std::string>{"committed"});
}

TEST_F(JobsTest, JobInsertedInATransactionRunsOnlyAfterItsCommit) {
    std::atomic<int> ran{0};
    handle("t_count", [&](proc::JobContext&) {
        ++ran;
        return proc::JobOutcome::success();
    });
    startBroker();
    Transaction tx(*db);
    int64_t id = insert("t_count");
    lookTwice();  // not even the look at the table takes it before the commit
    EXPECT_EQ(broker->queueDepth() + broker->runningJobs(), 0);
    EXPECT_EQ(ran.load(), 0);
    tx.commit();
    ASSERT_TRUE(waitBooked(id));
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(JobsTest, QueueOutsideTheRangeIsRefusedAtInsert) {
    for (const char* q : {"32", "-1", "100"}) {
        SCOPED_TRACE(q);
        try {
            insert("t_any", "queue", q);
            ADD_FAILURE() << "insert accepted";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find("queue must lie between 0 and 31"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2"), 0);
    EXPECT_NO_THROW(insert("t_any", "queue", "31"));
}

TEST_F(JobsTest, ConversationsKeepTheirInstalledRows) {
    startBroker();
    handle("t_ok", [](proc::JobContext&) { return proc::JobOutcome::success(); });
    ASSERT_TRUE(waitBooked(insert("t_ok")));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysConversations WHERE ErrorsCt = 0 AND Handle IS NULL"),
              32);
    EXPECT_EQ(db->queryInt("SELECT min(ID) + 100 * max(ID) FROM tbl_SysConversations"), 3100);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// Runs the stock sqlite3 shell on the test database, as another process would; it waits up to a
// minute for the write lock (by default the shell gives up at once when the program writes).
int shell(const std::string& path, const std::string& sql) {
    return std::system(
        ("sqlite3 -cmd '.timeout 60000' '" + path + "' \"" + sql + "\" >/dev/null 2>&1").c_str());
}

// The row is found by the broker's look at the table and runs once. (How soon, with the real
// clock, bench_jobs_outside_insert measures.)
TEST_F(JobsTest, JobRowInsertedByTheSqliteShellIsFoundAndRunsOnce) {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell";
    startBroker();
    // Nothing in the file calls a function only the program has.
    ASSERT_EQ(
        shell(fresh.path(), "INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('ping', 'shell')"),
        0);
    ASSERT_NE(shell(fresh.path(), "INSERT INTO tbl_SysRetrieve2 (process, queue) VALUES ('ping', 32)"), 0);
    auto id = db->queryInt("SELECT max(ID) FROM tbl_SysRetrieve2");
    ASSERT_TRUE(id);
    EXPECT_EQ(broker->queueDepth(), 0);  // no trigger handed it over
    // The shell stamped the row's DateStart (no job starts before it) with the real time, which
    // has run on since the program's clock was made; the program's clock is the real one, so
    // it is brought there first (on a busy machine, seconds may have passed).
    clock.set(std::max(clock.now(), std::chrono::system_clock::now()));
    lookTwice();  // one second of the program's clock
    ASSERT_TRUE(waitBooked(*id));
    EXPECT_EQ(row(*id).resultTxt, "OK");
    EXPECT_EQ(row(*id).attempts, 1);
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'ping'"), "shell");
    // The program's own inserts still go straight to their queue, and are not taken twice.
    int64_t own = insert("ping", "parameters", "'own'");
    ASSERT_TRUE(waitBooked(own));
    lookTwice();
    ASSERT_TRUE(idle());
    EXPECT_EQ(row(own).attempts, 1);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2"), 2);
}

}  // namespace
}  // namespace tarvolen::test
