// A cancel or a move of a bet's order that a stop closes without its answer: a start closes those a
// killed run had started, Exit those no reader had taken. The bet is given back to the engine in
// that same write; where the request may have reached the exchange, the order is held and read
// first; a stake change waiting for the cancel goes no more; a cancel the user asked for survives
// the stop and goes. So it is for a change whose own writes fail (a database error in its handler,
// the disk full) on its last try, which the job frame closes as failed; and a closing that cannot
// be written is written once the database takes writes again, not left open.

#include <sqlite3.h>

#include <atomic>
#include <functional>

#include "core/engine/throttle.h"
#include "core/mainwindow/trade_commands.h"
#include "core/processor/broker.h"
#include "core/processor/group_writer.h"
#include "core/processor/orders/order_common.h"
#include "orders_fixture.h"
#include "spoiled_disk.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace core = tarvolen::core;
using core::engine::HeldForRead;

namespace {

class StoppedChanges : public LoggedOrdersTest {
  protected:
    // The program's broker on the database, its jobs held (none runs here): `exit` stops it as Exit
    // does (what no reader took is discarded and marked aborted); otherwise it only starts (what a
    // killed run had started is marked aborted).
    void broker(bool exit) {
        core::processor::BrokerOptions options;
        options.openConnection = fresh.factory();
        options.run = [](core::db::Connection&, const core::processor::Delivery&) {};
        options.holdAtStart = [](std::string_view) { return true; };
        core::processor::Broker b(options);
        b.start();
        if (exit) {
            b.hold(std::chrono::milliseconds(0));
            b.markDiscarded();
        }
        b.stop();
    }
    // A change of bet `b` queued as the engine queues it (the bet kept off meanwhile); `started`: a
    // reader had taken it, so its request may have gone.
    int64_t engineChange(const char* process, int64_t b, bool started) {
        db->execute(
            "UPDATE tbl_Bets SET SkipThrottle = 1, UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?",
            b);
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, DateStart) VALUES (?, "
            "?, "
            "1, 3, NULL)",
            process, std::to_string(b));
        const int64_t job = db->lastInsertRowId();
        if (started)
            db->execute(
                "UPDATE tbl_SysRetrieve2 SET Started = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'), "
                "attempts = 1 WHERE ID = ?",
                job);
        return job;
    }
    // The open cancels taken by a reader: their requests may have gone.
    void cancelsStarted() {
        db->execute(
            "UPDATE tbl_SysRetrieve2 SET Started = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime') WHERE "
            "process = 'cancelOrders' AND ifnull(completed, 0) = 0");
    }
    // Nothing left of a case for the next one.
    void clearAll() {
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1");
    }
    int64_t openJobsNaming(int64_t b) {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process IN "
                "('cancelOrders', 'replaceOrders') AND parameters = ?",
                std::to_string(b))
            .value_or(0);
    }
    void runDueLookUps() {
        while (auto id = db->queryInt(
                   "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                   "ifnull(completed, 0) "
                   "= 0 AND (DateStart IS NULL OR DateStart <= strftime('%Y-%m-%d %H:%M:%f', 'now', "
                   "'localtime')) ORDER BY ID LIMIT 1"))
            runId(*id);
    }
    double resting(const std::string& exchangeId) {
        for (const auto& o : exchangeOrders())
            if (o["betId"].get<std::string>() == exchangeId) return o["sizeRemaining"].get<double>();
        return 0;
    }
    // What the engine sees of the bet: whether its deletes and moves may act on it.
    std::string engineView(int64_t b) {
        return betText("Status", b) + (betText("SkipThrottle", b) == "0" ? " free" : " kept off") +
               (HeldForRead(*db, b) ? " held" : "");
    }
};

// A stop cuts an engine's cancel or move off. Each case: what the stop leaves, and what the bet is
// once the read a held order waits for has run.
TEST_F(StoppedChanges, AChangeClosedWithoutItsAnswerGivesItsBetBack) {
    struct Case {
        const char* what;
        const char* process;
        bool started;       // a reader had taken it: the request may have reached the exchange
        bool exit;          // Exit's discarding, else a start after a kill
        bool exchangeMade;  // the request reached the exchange, which made the change
        const char* afterStop;
        const char* afterRead;
    } cases[] = {
        {"a cancel that never went out, discarded at Exit", "cancelOrders", false, true, false, "U free",
         "U free"},
        {"a move that never went out, discarded at Exit", "replaceOrders", false, true, false, "U free",
         "U free"},
        {"a cancel cut by a kill, not made", "cancelOrders", true, false, false, "U free held", "U free"},
        {"a cancel cut by a kill, made", "cancelOrders", true, false, true, "U free held", "C free"},
        {"a move cut by a kill, not made", "replaceOrders", true, false, false, "U free held", "U free"},
        {"a move cut by a kill, made", "replaceOrders", true, false, true, "U free held", "U free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string order = betText("BF_Bet_ID", b);
        const int64_t job = engineChange(c.process, b, c.started);
        if (c.exchangeMade) {
            if (std::string(c.process) == "cancelOrders")
                SimBettingCall(
                    sim, "cancelOrders",
                    nlohmann::json{{"marketId", marketId}, {"instructions", {{{"betId", order}}}}}.dump());
            else
                SimBettingCall(sim, "replaceOrders",
                               nlohmann::json{{"marketId", marketId},
                                              {"instructions", {{{"betId", order}, {"newPrice", 800}}}}}
                                   .dump());
        }
        broker(c.exit);
        EXPECT_EQ(result(job), "0 ERROR aborted");
        EXPECT_EQ(engineView(b), c.afterStop);
        EXPECT_EQ(openJobsNaming(b), 0);
        runDueLookUps();
        EXPECT_EQ(engineView(b), c.afterRead);
        // The books hold what the exchange holds: the old order, the move's new one, or none.
        const std::string holds = betText("BF_Bet_ID", b);
        if (c.exchangeMade && std::string(c.process) == "replaceOrders") {
            EXPECT_NE(holds, order);
        }
        EXPECT_EQ(resting(holds), std::string(c.afterRead) == "C free" ? 0 : 5);
        EXPECT_EQ(betText("ReCheckRequired", b), "0");
        clearAll();
    }
}

// A stake change: the waiting bet goes out only once the old order's cancel is answered. A stop that
// cuts the cancel off leaves no waiting bet behind to go out later or to count in the step.
TEST_F(StoppedChanges, AStakeChangesCancelCutOffDropsItsWaitingBet) {
    for (const bool exit : {true, false}) {
        SCOPED_TRACE(exit ? "Exit" : "a kill and a start");
        const int64_t b = placed({.size = 5, .price = 900});
        db->execute("UPDATE tbl_Bets SET UpdateSize = 7, UpdatePrice = 900, SkipThrottle = 1 WHERE ID = ?",
                    b);
        EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 OK");
        const int64_t waiting =
            db->queryInt("SELECT ID_Scommessa_torun FROM tbl_Bets WHERE ID = ?", b).value_or(0);
        ASSERT_NE(waiting, 0);
        if (!exit) cancelsStarted();
        broker(exit);
        EXPECT_EQ(betText("Status || ' ' || Deleted", waiting), "C 1");
        EXPECT_EQ(openJobs("placeOrders"), 0);
        runDueLookUps();
        EXPECT_EQ(engineView(b), "U free");
        EXPECT_EQ(resting(betText("BF_Bet_ID", b)), 5);
        clearAll();
    }
}

// A cancel the user asked for survives a stop that cuts it off, and goes at the next run.
TEST_F(StoppedChanges, AUsersCancelSurvivesAStop) {
    for (const bool exit : {true, false}) {
        SCOPED_TRACE(exit ? "discarded at Exit" : "cut by a kill and a start");
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string order = betText("BF_Bet_ID", b);
        const int64_t tradeId = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", b).value_or(0);
        core::mainwindow::CancelTradeBets(*db, tradeId);
        if (!exit) cancelsStarted();
        broker(exit);
        EXPECT_EQ(resting(order), 5);
        // A start that cut a started cancel off reads the order first, and the read sends it.
        runDueLookUps();
        EXPECT_EQ(openJobsNaming(b), 1);
        EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
        EXPECT_EQ(resting(order), 0);
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
        EXPECT_EQ(openJobsNaming(b), 0);
    }
}

class FailedWrites : public StoppedChanges {
  protected:
    void SetUp() override {
        StoppedChanges::SetUp();
        disk.attach(*db);
    }
    void diskSpoilable() { disk.spoilable(*db); }
    void diskMended() { disk.mended(*db); }
    // A change of bet `b` on its last try, queued as the engine (or the user) queues it.
    int64_t change(const char* process, int64_t b, const std::string& p3 = "") {
        db->execute(
            "UPDATE tbl_Bets SET SkipThrottle = 1, UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?",
            b);
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters3, priority, MaxAttempts) VALUES "
            "(?, ?, ?, 1, 1)",
            process, std::to_string(b), p3);
        return db->lastInsertRowId();
    }
    int callsOf(const std::string& method) {
        int n = 0;
        for (const auto& r : sim->requests())
            n += r.body.find("SportsAPING/v1.0/" + method) != std::string::npos ? 1 : 0;
        return n;
    }

    SpoiledDisk disk;
};

// The handler's own write fails once, after the exchange's answer (or after a call that got none),
// on the change's last try. Then a read, and a start of the program, as the issue was met.
TEST_F(FailedWrites, AChangeClosedByItsHandlersErrorGivesItsBetBack) {
    struct Case {
        const char* what;
        const char* process;
        const char* asked;  // parameters3: "user" for a cancel the user asked for
        bool answered503;   // the exchange answered 503 without making the change
        const char* afterError;
        const char* afterRead;
    } cases[] = {
        {"an engine's cancel answered 503", "cancelOrders", "", true, "U free held", "U free"},
        {"an engine's cancel the exchange made", "cancelOrders", "", false, "U free held", "C free"},
        {"an engine's move the exchange made", "replaceOrders", "", false, "U free held", "U free"},
        {"a user's cancel answered 503", "cancelOrders", "user", true, "U free held", "C free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        diskSpoilable();
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string order = betText("BF_Bet_ID", b);
        sim->clearRequests();
        const int64_t job = change(c.process, b, c.asked);
        if (c.answered503) sim->injectFailure({.rpcMethod = c.process, .httpStatus = 503});
        disk.notes = 1;
        runId(job);
        EXPECT_EQ(callsOf(c.process), 1);
        EXPECT_EQ(disk.notes.load(), 0);  // the handler met the full disk
        EXPECT_EQ(result(job), "0 ERROR");
        EXPECT_EQ(engineView(b), c.afterError);
        EXPECT_EQ(openJobsNaming(b), 0);

        runDueLookUps();
        diskMended();
        startBrokerOnce();
        runDueLookUps();
        if (std::string(c.asked) == "user") {
            // The read found the order resting: the user's cancel goes now.
            EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
        }
        EXPECT_EQ(engineView(b), c.afterRead);
        EXPECT_EQ(openJobsNaming(b), 0);
        // The books hold what the exchange holds.
        const std::string holds = betText("BF_Bet_ID", b);
        if (std::string(c.process) == "replaceOrders") {
            EXPECT_NE(holds, order);
        }
        EXPECT_EQ(resting(holds), std::string(c.afterRead) == "C free" ? 0 : 5);
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1");
    }
}

// The disk is full while a cancel runs: the exchange cancels the order, but neither the answer nor
// the job's closing can be written. The closing is tried again and written once the disk takes
// writes; a stop before that leaves it to the next start. Either way the job does not stay open and
// the bet comes back to the strategies, read first.
TEST_F(FailedWrites, AClosingThatCannotBeWrittenIsWrittenOnceTheDiskTakesWritesAgain) {
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "the program stops before the disk is mended" : "the disk mended");
        diskSpoilable();
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string order = betText("BF_Bet_ID", b);
        const int64_t job = change("cancelOrders", b);
        {
            // The program's job writer, which writes the frame's start and closing.
            auto own = fresh.open();
            disk.attach(*own);
            core::processor::JobWriter writer(std::move(own));
            disk.notes = -1;
            disk.closings = -1;
            const int logged = logLines("its closing cannot be written");
            runId(job);
            ASSERT_TRUE(WaitUntil([&] { return logLines("its closing cannot be written") > logged; }));
            EXPECT_EQ(resting(order), 0);  // the exchange made the cancel
            EXPECT_EQ(result(job), "null null");
            EXPECT_EQ(engineView(b), "U kept off");
            if (!stopFirst) {
                disk.notes = 0;
                disk.closings = 0;
                ASSERT_TRUE(WaitUntil([&] { return result(job) != "null null"; }));
                EXPECT_EQ(result(job), "0 ERROR");
                EXPECT_EQ(logLines("its closing written after"), 1);
                EXPECT_EQ(engineView(b), "U free held");
            }
        }  // the writer stops (as at Exit) with the closing still pending when the disk is full
        diskMended();
        if (stopFirst) {
            EXPECT_EQ(logLines("no job writer runs to try again"), 1);
            EXPECT_EQ(result(job), "null null");
            startBrokerOnce();
            EXPECT_EQ(result(job), "0 ERROR aborted");
            EXPECT_EQ(engineView(b), "U free held");
        }
        runDueLookUps();
        EXPECT_EQ(engineView(b), "C free");
        EXPECT_EQ(openJobsNaming(b), 0);
        EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND "
                               "Started IS NOT NULL")
                      .value_or(-1),
                  0);
    }
}

}  // namespace
