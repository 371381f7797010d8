// CreateServiceBroker: the ping self-test and the broker installation.

#include "core/startup/service_broker.h"

#include <mutex>

#include "../processor/job_fixture.h"
#include "core/base/log.h"
#include "core/service/messages.h"

namespace tarvolen::test {
namespace {

// Every log event's text is collected through a sink for the checks below. The sink and `log()`
// both take `m`, and `log()` returns a copy made under the lock.
class ServiceBrokerTest : public JobsTest {
  protected:
    void SetUp() override {
        // The sink number is kept so that `TearDown` can remove exactly this sink.
        sink = core::addLogSink([this](const core::LogEvent& e) {
            std::lock_guard lock(m);
            lines.emplace_back(e.text);
        });
    }
    void TearDown() override {
        // The sink is removed before the base teardown so that no later log event reaches this
        // fixture's members after they are gone.
        core::removeLogSink(sink);
        JobsTest::TearDown();
    }
    std::vector<std::string> log() {
        std::lock_guard lock(m);
        return lines;
    }
    int create(core::startup::ServiceBrokerSettings s) {
        // Runs the broker installation on the fixture's broker with a factory for new connections
        // to the test database.
        return core::startup::CreateServiceBroker(*broker, fresh.factory(), s);
    }
    // The file's triggers are plain SQL; the routing trigger is each connection's own.
    bool triggersInstalled() {
        // Passes only if the two file triggers exist in the main schema and `trig_Insert` exists
        // only in the temp schema, as the connection's own trigger.
        return db->queryInt(
                   "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                   "('trig_SysRetrieve2_Queue', 'trig_Scommesse_Insert')") == 2 &&
               db->queryInt("SELECT count(*) FROM sqlite_master WHERE name = 'trig_Insert'") == 0 &&
               db->queryInt("SELECT count(*) FROM sqlite_temp_master WHERE name = 'trig_Insert'") == 1;
    }
    int sink = 0;
    std::mutex m;
    std::vector<std::string> lines;
};

// Against a broker that is running, the ping round trip succeeds and nothing is installed. The
// result is 1, and only the two test lines are logged.
TEST_F(ServiceBrokerTest, WorkingBrokerPassesTheSelfTestWithoutInstalling) {
    startBroker();
    EXPECT_EQ(create({}), 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"Testing ServiceBroker", "Testing ServiceBroker success"}));
    // The ping job writes its parameter into the 'ping' row of tbl_SysCfg. That row shows the job
    // really ran.
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'ping'"), "InHorseWeTrust");
    auto id = db->queryInt("SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'ping'");
    ASSERT_TRUE(id);
    // The ping's queue row must be booked with result "OK".
    EXPECT_TRUE(waitBooked(*id));
    EXPECT_EQ(row(*id).resultTxt, "OK");
}

TEST_F(ServiceBrokerTest, FailedSelfTestInstallsTheTriggersAndResetsTheBroker) {
    startBroker();
    // A broker that takes no work: the echo never comes.
    ASSERT_TRUE(broker->hold(1s));
    auto s = core::startup::ServiceBrokerSettings{};
    s.limit = 50ms;
    EXPECT_EQ(create(s), 1);
    auto l = log();
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "Testing ServiceBroker");
    EXPECT_EQ(l[1], "Testing ServiceBroker failed");
    // The installation logs each command as "n/6".
    EXPECT_EQ(l[2], "CreateServiceBroker cmd : 1/6");
    EXPECT_EQ(l.back(), "CreateServiceBroker success");
    // Two test lines, six command lines and one success line, and nothing else.
    EXPECT_EQ(l.size(), 2u + 6u + 1u);
    EXPECT_TRUE(triggersInstalled());
    // The unanswered ping is closed as aborted, and jobs flow again.
    EXPECT_EQ(db->queryText("SELECT result_txt FROM tbl_SysRetrieve2 WHERE process = 'ping'"),
              "ERROR aborted");
    // A new ping after the reset must be booked. This shows the broker takes work again.
    int64_t id = insert("ping", "parameters", "'again'");
    ASSERT_TRUE(waitBooked(id));
    EXPECT_EQ(db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'ping'"), "again");
}

TEST_F(ServiceBrokerTest, ForcedOrNewDatabaseInstallsWithoutTest) {
    startBroker();
    core::startup::ServiceBrokerSettings forced;
    // forceCreation "1" skips the self-test and installs at once, and so does `databaseCreated`.
    forced.forceCreation = "1";
    EXPECT_EQ(create(forced), 1);
    core::startup::ServiceBrokerSettings created;
    created.databaseCreated = true;
    EXPECT_EQ(create(created), 1);
    // Neither run may log any "Testing" line.
    for (const auto& line : log()) EXPECT_EQ(line.find("Testing"), std::string::npos) << line;
    EXPECT_TRUE(triggersInstalled());
}

TEST_F(ServiceBrokerTest, CancelledAfterFailedTestAndUnreadableForceSettingGiveZero) {
    startBroker();
    core::startup::ServiceBrokerSettings cancelled;
    cancelled.databaseCreated = true;
    cancelled.cancelled = true;
    // A cancelled installation on a new database gives 0.
    EXPECT_EQ(create(cancelled), 0);
    core::startup::ServiceBrokerSettings bad;
    // Only a readable force setting is accepted. "yes" fails with 0 and an error line naming the
    // setting.
    bad.forceCreation = "yes";
    EXPECT_EQ(create(bad), 0);
    EXPECT_NE(log().back().find("ERROR: force_service_broker_creation"), std::string::npos);
}

TEST_F(ServiceBrokerTest, UnreachableDatabaseFailsTheTestAndTheInstallationReports) {
    startBroker();
    core::setManageErrors(true);
    core::startup::ServiceBrokerSettings s;
    // A factory that throws makes every connection attempt fail, both for the self-test and for
    // the installation.
    auto failing = []() -> std::unique_ptr<core::db::Connection> {
        throw std::runtime_error("login failed");
    };
    EXPECT_EQ(core::startup::CreateServiceBroker(*broker, failing, s), 0);
    auto l = log();
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[1], "Testing ServiceBroker failed");
    // With error trapping on, the last line is the thrown message with the "ERROR: 0 " prefix. The
    // line before it starts with "ERROR: CMD=" for the command that failed.
    EXPECT_EQ(l[l.size() - 1], "ERROR: 0 login failed");
    // `rfind` with position 0 tests whether the line starts with the given text.
    EXPECT_EQ(l[l.size() - 2].rfind("ERROR: CMD=", 0), 0u);
}

TEST_F(JobsTest, EngineMessagesNewestFirst) {
    namespace svc = core::service;
    // Three messages go in, oldest first. They must come back newest first, each open with
    // priority 1.
    svc::InsertEngineMessage(*db, svc::kMsgServiceStop);
    svc::InsertEngineMessage(*db, svc::kMsgServiceStart);
    svc::InsertEngineMessage(*db, svc::kMsgShrinkSucceeded);
    auto msgs = svc::LatestEngineMessages(*db);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].text, "Database shrink succeeded.");
    EXPECT_EQ(msgs[1].text, "Service start");
    EXPECT_EQ(msgs[2].text, "Service stop");
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysMessages WHERE Priority = 1 AND Closed = 0"), 3);
    // The second argument limits the count: 2 of the 3 messages.
    EXPECT_EQ(svc::LatestEngineMessages(*db, 2).size(), 2u);
    // Clearing removes them from what `LatestEngineMessages` returns.
    svc::ClearEngineMessages(*db);
    EXPECT_TRUE(svc::LatestEngineMessages(*db).empty());
}

}  // namespace
}  // namespace tarvolen::test
