// The program killed (SIGKILL) while it places a bet: before the request leaves, with the
// request sent and its answer not yet back, and with the answer received but not stored.
// The order jobs run in a child process (this test executable again, in its child mode);
// afterwards the program is restarted on the same database (the job broker's start, the
// start-up look-up, one sweep) and the database and the exchange must agree.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "core/processor/broker.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
namespace core = tarvolen::core;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The child: runs placeOrders for the bets it is given, one after the other, and is
// stopped at the point it is told (the kill itself, or the delay for the parent's kill).
TEST(OrdersCrashChild, PlacesBetsUntilKilled) {
    if (env("TARVOLEN_CRASH_DB").empty()) GTEST_SKIP() << "the crash test's child process only";
    const SimulatedClock clock(ChildClockStart());  // the killed run's time is the test's
    core::SetProgramClock(&clock);
    auto db = core::db::Connection::open(env("TARVOLEN_CRASH_DB"));
    const std::string base = env("TARVOLEN_CRASH_BASE");
    core::exchange::ConfigureBridge(core::exchange::BridgeSettingsFor(
        base + "/exchange/betting/json-rpc/v1", base, env("TARVOLEN_CRASH_KEY"), "/nonexistent"));
    core::exchange::RegisterSessionToken(env("TARVOLEN_CRASH_TOKEN"));
    orders::RegisterOrderJobHandlers();
    const std::string point = env("TARVOLEN_CRASH_POINT");
    const int64_t stopBet = std::stoll(env("TARVOLEN_CRASH_STOP_BET"));
    orders::SetPlacementProbe([&](orders::PlacementPoint p, int64_t betId) {
        if (betId != stopBet) return;
        if (point == "before request" && p == orders::PlacementPoint::BeforeRequest) raise(SIGKILL);
        if (point == "answer not stored" && p == orders::PlacementPoint::AnswerReceived) raise(SIGKILL);
        if (point == "request sent" && p == orders::PlacementPoint::BeforeRequest) {
            // The exchange keeps the answer back (and places the bet after): the parent kills meanwhile.
            core::exchange::HttpGetCall c;
            c.method = "POST";
            c.url = base + "/control/fail";
            c.request = R"({"method":"placeOrders","delayMs":4000})";
            c.timeout1 = c.timeout2 = kHangGuardMs;
            core::exchange::HttpGet(c);
        }
    });
    std::string bets = env("TARVOLEN_CRASH_BETS") + ",";
    for (size_t at; (at = bets.find(',')) != std::string::npos; bets.erase(0, at + 1)) {
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES "
            "('placeOrders', ?, 1, 1)",
            bets.substr(0, at));
        core::processor::usp_Switch(*db, core::processor::Delivery{db->lastInsertRowId(), 16}, {});
    }
    core::SetProgramClock(nullptr);
    FAIL() << "the child was not stopped";
}

class OrdersCrash : public OrdersTest {
  protected:
    // Runs the child on bets `ids`, stopped at `point` on bet `stop`; returns once it is dead.
    void runChild(const std::vector<int64_t>& ids, const std::string& point, int64_t stop) {
        std::string list;
        for (int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        const pid_t pid =
            SpawnThisTest("OrdersCrashChild.PlacesBetsUntilKilled",
                          {"TARVOLEN_CRASH_DB=" + fresh.path(), "TARVOLEN_CRASH_BASE=" + sim.baseUrl(),
                           "TARVOLEN_CRASH_KEY=" + sim.appKey(), "TARVOLEN_CRASH_TOKEN=" + token,
                           "TARVOLEN_CRASH_POINT=" + point, "TARVOLEN_CRASH_STOP_BET=" + std::to_string(stop),
                           "TARVOLEN_CRASH_BETS=" + list, ChildClockVar(clock)});
        ASSERT_GT(pid, 0);
        if (point == "request sent") {
            // Killed once the exchange has the request and before its answer comes back.
            const std::string ref =
                "\"customerOrderRef\":\"" + orders::CustomerReference(stop, betText("Data", stop)) + "\"";
            EXPECT_TRUE(WaitUntil([&] { return sentToExchange(ref); }));
            kill(pid, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " status " << status;
    }
    bool sentToExchange(const std::string& part) {
        for (const auto& r : sim->requests())
            if (has(r.body, "placeOrders") && has(r.body, part)) return true;
        return false;
    }

    std::string token;
};

TEST_F(OrdersCrash, KilledDuringAPlacementTheRestartLeavesDatabaseAndExchangeAgreeing) {
    token = sim.login();
    core::exchange::RegisterSessionToken(token);
    struct Case {
        const char* point;
        bool held;  // the exchange places the bet it was killed on
    } cases[] = {{"before request", false}, {"request sent", true}, {"answer not stored", true}};
    size_t expected = 0;  // orders the exchange holds
    for (const Case& c : cases) {
        expected += c.held ? 2 : 1;
        const int64_t first = bet({.size = 2, .price = 900}),
                      second = bet({.size = 2, .price = 900, .horse = 2});
        runChild({first, second}, c.point, second);
        EXPECT_EQ(betText("Status || ' ' || ReCheckRequired || ' ' || ifnull(BF_Bet_ID, '-')", second),
                  "N 2 -")
            << c.point;
        if (c.held) {
            // The exchange finishes the placement after the program died.
            WaitUntil([&] { return exchangeOrders().size() >= expected; });
        }

        // The restart, two minutes later: the broker's start marks the killed job aborted,
        // the start-up look-up decides what it left open, then the minute's sweep.
        clock.offset += std::chrono::seconds(130);
        startBrokerOnce();
        EXPECT_EQ(
            text("SELECT result_txt FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND parameters = ?",
                 second),
            "ERROR aborted");
        const std::string summary = orders::CheckOrdersAtStartup(*db, clock);
        EXPECT_TRUE(has(summary, c.held ? "1 adopted" : "1 placements given up"))
            << c.point << ": " << summary;
        EXPECT_EQ(result(run("listCurrentOrders", "", "", "sweep")), "1 OK") << c.point;

        // Agreement: every order of the exchange held by exactly one live bet, every bet of
        // the database decided, nothing placed twice.
        const auto held = exchangeOrders();
        std::map<std::string, int> refs;
        for (const auto& o : held) {
            const std::string id = o["betId"];
            EXPECT_EQ(
                text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ? AND Deleted = 0", std::stoll(id)),
                "1")
                << c.point << " " << id;
            ++refs[o.value("customerOrderRef", "")];
        }
        for (const auto& [ref, count] : refs) EXPECT_EQ(count, 1) << ref;
        EXPECT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE ifnull(Deleted, 0) = 0 AND (BF_Bet_ID IS NULL OR "
                       "ReCheckRequired = 2) AND ? > 0",
                       1),
                  "0")
            << c.point;
        EXPECT_EQ(betText("Status", second), c.held ? "U" : "C") << c.point;
        EXPECT_EQ(betText("Status", first), "U") << c.point;
    }
    EXPECT_EQ(exchangeOrders().size(), expected);
}

// Killed with the answer of a matched bet received and not stored; the market is
// settled while the program is down, so the order is no longer among the current
// ones. The start-up look-up finds it among the cleared orders and books its result.
TEST_F(OrdersCrash, ABetSettledWhileTheProgramWasDownIsAdoptedWithItsResultAtStartUp) {
    token = sim.login();
    tarvolen::core::exchange::RegisterSessionToken(token);
    const int64_t b = bet({.size = 5, .price = 3});
    runChild({b}, "answer not stored", b);
    ASSERT_EQ(exchangeOrders().size(), 1u);
    const std::string exchangeId = exchangeOrders()[0]["betId"];
    sim->advanceClock(1000);
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    ASSERT_TRUE(exchangeOrders().empty());

    clock.offset += std::chrono::seconds(130);
    startBrokerOnce();
    const std::string summary = orders::CheckOrdersAtStartup(*db, clock);
    EXPECT_TRUE(has(summary, "1 adopted, 0 not ours, 0 placements given up")) << summary;
    EXPECT_EQ(
        betText("BF_Bet_ID || ' ' || Status || ' ' || Size || ' ' || ProfitLoss || ' ' || Deleted || ' ' || "
                "ReCheckRequired",
                b),
        exchangeId + " S 5.0 10.0 0 0");
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
             "WHERE b.ID = ?",
             b),
        "F 0");
    EXPECT_TRUE(has(tradeNote(b), "Process listClearedOrders confirmed_status=S\r"));
    // Nothing is left for the sweep.
    const int64_t sweep = run("listCurrentOrders", "", "", "sweep");
    EXPECT_EQ(result(sweep), "1 OK");
    EXPECT_TRUE(has(text("SELECT note FROM tbl_SysRetrieve2 WHERE ID = ?", sweep),
                    " 0 adopted, 0 not ours, 0 "
                    "placements given up"));
}

}  // namespace
