// A cancel or a move whose own writes fail (a database error in its handler, the disk full): the job
// frame closes it as failed, and with no try left its bet is given back to the strategies in that same
// write, its order read first where the request may have gone, a user's cancel carried out after all.
// A closing that cannot be written is written once the database takes writes again, not left open.

#include <sqlite3.h>

#include <atomic>

#include "core/engine/throttle.h"
#include "core/mainwindow/trade_commands.h"
#include "core/processor/group_writer.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace core = tarvolen::core;

namespace {

// A disk that fills on demand: the writes it spoils fail as on a full disk (SQLITE_FULL). Each count
// is how many of the next such writes fail; -1, every one until it is set back to 0.
struct SpoiledDisk {
    std::atomic<int> notes{0};     // a trade's note (every answer of an order writes one)
    std::atomic<int> closings{0};  // a job row's closing

    static bool take(std::atomic<int>& n) {
        int left = n.load();
        while (left > 0 && !n.compare_exchange_weak(left, left - 1)) {
        }
        return left != 0;
    }
    static void spoil(sqlite3_context* ctx, int, sqlite3_value** argv) {
        auto* disk = static_cast<SpoiledDisk*>(sqlite3_user_data(ctx));
        const std::string what = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        if (take(what == "note" ? disk->notes : disk->closings)) {
            sqlite3_result_error(ctx, "database or disk is full", -1);
            sqlite3_result_error_code(ctx, SQLITE_FULL);
            return;
        }
        sqlite3_result_int(ctx, 0);
    }
    void attach(core::db::Connection& c) {
        sqlite3_create_function(c.handle(), "zz_spoil", 1, SQLITE_UTF8, this, &spoil, nullptr, nullptr);
    }
};

class FailedWrites : public LoggedOrdersTest {
  protected:
    void SetUp() override {
        LoggedOrdersTest::SetUp();
        disk.attach(*db);
    }
    // The writes the disk may spoil, through triggers that ask it.
    void diskSpoilable() {
        db->exec(R"sql(
            CREATE TRIGGER zz_full_notes BEFORE UPDATE OF note ON tbl_Trades WHEN zz_spoil('note')
            BEGIN SELECT 1; END;
            CREATE TRIGGER zz_full_closings BEFORE UPDATE OF completed ON tbl_SysRetrieve2
            WHEN NEW.completed = 1 AND zz_spoil('closing') BEGIN SELECT 1; END;
        )sql");
    }
    // The disk as it was: the triggers go (connections without the spoiling function, a broker's,
    // could not write through them).
    void diskMended() {
        disk.notes = 0;
        disk.closings = 0;
        db->exec("DROP TRIGGER zz_full_notes; DROP TRIGGER zz_full_closings;");
    }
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
    void runDueLookUps() {
        while (
            auto id = db->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND ifnull(completed, "
                "0) = 0 AND (DateStart IS NULL OR DateStart <= ?) ORDER BY ID LIMIT 1",
                core::JobTimestamp(clock.now())))
            runId(*id);
    }
    int64_t openChangesOf(int64_t b) {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process IN "
                "('cancelOrders', 'replaceOrders') AND parameters = ?",
                std::to_string(b))
            .value_or(0);
    }
    double resting(const std::string& exchangeId) {
        for (const auto& o : exchangeOrders())
            if (o["betId"].get<std::string>() == exchangeId) return o["sizeRemaining"].get<double>();
        return 0;
    }
    // What the engine sees of the bet: whether its deletes and moves may act on it.
    std::string engineView(int64_t b) {
        return betText("Status", b) + (betText("SkipThrottle", b) == "0" ? " free" : " kept off") +
               (core::engine::HeldForRead(*db, b) ? " held" : "");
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
        EXPECT_EQ(openChangesOf(b), 0);

        runDueLookUps();
        diskMended();
        startBrokerOnce();
        runDueLookUps();
        if (std::string(c.asked) == "user") {
            // The read found the order resting: the user's cancel goes now.
            EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
        }
        EXPECT_EQ(engineView(b), c.afterRead);
        EXPECT_EQ(openChangesOf(b), 0);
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
        EXPECT_EQ(openChangesOf(b), 0);
        EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND "
                               "Started IS NOT NULL")
                      .value_or(-1),
                  0);
    }
}

}  // namespace
