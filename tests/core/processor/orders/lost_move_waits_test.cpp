// A move (replaceOrders) whose answer was lost leaves the bet waiting for the move's rest until a
// list of the exchange shows it: no rule ends that wait early, not the lapse at a market status
// change, not another order of the reference that is no move's rest, and not a start of the
// program (what it knows of the move is read from the database, not kept in memory).

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "core/processor/orders/order_common.h"
#include "core/service/clock_procedure.h"
#include "orders_fixture.h"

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

const std::string kNoCleared = R"({"jsonrpc":"2.0","result":{"clearedOrders":[],"moreAvailable":false}})";
const std::string kNoCurrent = R"({"jsonrpc":"2.0","result":{"currentOrders":[],"moreAvailable":false}})";

// The other run: a program that ran one order job on the database and ended. Nothing it learned
// in memory reaches the test's process.
TEST(LostMoveOtherRun, RunsOneOrderJob) {
    if (env("TARVOLEN_OTHER_RUN_DB").empty()) GTEST_SKIP() << "the lost-move test's other run only";
    const SimulatedClock clock(ChildClockStart());  // the earlier run's time is the test's
    core::SetProgramClock(&clock);
    auto db = core::db::Connection::open(env("TARVOLEN_OTHER_RUN_DB"));
    const std::string base = env("TARVOLEN_OTHER_RUN_BASE");
    core::exchange::ConfigureBridge(core::exchange::BridgeSettingsFor(
        base + "/exchange/betting/json-rpc/v1", base, env("TARVOLEN_OTHER_RUN_KEY"), "/nonexistent"));
    core::exchange::RegisterSessionToken(env("TARVOLEN_OTHER_RUN_TOKEN"));
    orders::RegisterOrderJobHandlers();
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES (?, ?, 1, 1)",
        env("TARVOLEN_OTHER_RUN_PROCESS"), env("TARVOLEN_OTHER_RUN_PARAMETERS"));
    core::processor::usp_Switch(*db, core::processor::Delivery{db->lastInsertRowId(), 16}, {});
    core::exchange::CloseThreadConnections();
    core::SetProgramClock(nullptr);
}

class LostMoveWaits : public LoggedOrdersTest {
  protected:
    void SetUp() override {
        LoggedOrdersTest::SetUp();
        token = sim.login();
        core::exchange::RegisterSessionToken(token);
    }
    // Bet `b` moved to `price`; the exchange carries the move out and its answer is cut. With
    // `otherRun`, an earlier run of the program sent it (a child process on the same database).
    void lostMove(int64_t b, double price, bool otherRun = false) {
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = ? WHERE ID = ?", price, b);
        sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
        if (!otherRun) {
            EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "0 ERROR unreadable answer");
            return;
        }
        const pid_t pid = SpawnThisTest(
            "LostMoveOtherRun.RunsOneOrderJob",
            {"TARVOLEN_OTHER_RUN_DB=" + fresh.path(), "TARVOLEN_OTHER_RUN_BASE=" + sim.baseUrl(),
             "TARVOLEN_OTHER_RUN_KEY=" + sim.appKey(), "TARVOLEN_OTHER_RUN_TOKEN=" + token,
             "TARVOLEN_OTHER_RUN_PROCESS=replaceOrders", "TARVOLEN_OTHER_RUN_PARAMETERS=" + std::to_string(b),
             ChildClockVar(clock)});
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(text("SELECT result || ' ' || result_txt FROM tbl_SysRetrieve2 WHERE process = "
                       "'replaceOrders' AND parameters = ? ORDER BY ID DESC LIMIT 1",
                       b),
                  "0 ERROR unreadable answer");
    }
    // This run's start on the database: the broker closes what the last run left open, and the
    // start-up's clean-up deletes its failed jobs but those it keeps.
    void start() {
        startBrokerOnce();
        db->execute(std::string("DELETE FROM tbl_SysRetrieve2 WHERE result_txt <> 'OK' AND NOT ") +
                    orders::kMoveAnswerLostJobs);
    }
    // The order the exchange holds for the account besides `except`, of the reference `ref`.
    std::string otherOrder(const std::string& except, const std::string& reference) {
        for (const auto& o : exchangeOrders())
            if (o["betId"] != except && o.value("customerOrderRef", "") == reference)
                return o["betId"].get<std::string>();
        return {};
    }
    int64_t holder(const std::string& exchangeId) {
        return db
            ->queryInt("SELECT ID FROM tbl_Bets WHERE BF_Bet_ID = ?",
                       static_cast<int64_t>(std::stoll(exchangeId)))
            .value_or(0);
    }
    // The clock's booking ticks, five seconds apart, each followed by the cleared look-ups it
    // queued: `ticks` of them, or (0) until the market is booked.
    void book(int ticks = 0) {
        db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
        for (int i = 0; i < (ticks ? ticks : 30) && !booked(); ++i) {
            clock.offset += std::chrono::seconds(5);
            tick += 10;
            core::service::sp_main(*db, tick, clock);
            for (int j = 0; j < 10 && runQueued("listClearedOrders") != 0; ++j) {
            }
        }
        if (!ticks) {
            ASSERT_TRUE(booked());
        }
    }
    bool booked() { return text("SELECT ifnull(Booked, 0) FROM tbl_Races WHERE ID = ?", 1) == "1"; }
    // The archived bet holding exchange order `id`: status, deletion and profit.
    std::string archived(const std::string& id) {
        return text(
            "SELECT group_concat(Status || ' ' || ifnull(Deleted, 0) || ' ' || ProfitLoss) FROM tbl_Bets_old "
            "WHERE BF_Bet_ID = ?",
            static_cast<int64_t>(std::stoll(id)));
    }
    // The market's settled orders lag: none is listed (`except` empty), or the settled orders of a
    // reference are listed without the order `except`, until the failures are cleared.
    void settledLag(const std::string& reference = "", const std::string& except = "") {
        std::string byReference = kNoCleared;
        if (!except.empty()) {
            nlohmann::json answer;
            answer["jsonrpc"] = "2.0";
            answer["result"] = SimBettingCall(
                sim, "listClearedOrders",
                nlohmann::json{{"betStatus", "SETTLED"}, {"customerOrderRefs", {reference}}}.dump());
            auto& listed = answer["result"]["clearedOrders"];
            for (auto it = listed.begin(); it != listed.end();)
                it = (*it)["betId"] == except ? listed.erase(it) : it + 1;
            ASSERT_FALSE(listed.empty());
            byReference = answer.dump();
        }
        sim->injectFailure({.rpcMethod = "listClearedOrders",
                            .bodyContains = R"("betStatus":"SETTLED","customerOrderRefs")",
                            .answerBody = byReference,
                            .persistent = true});
        for (const char* by : {R"("betStatus":"SETTLED","betIds")", R"("betStatus":"SETTLED","marketIds")"})
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = by,
                                .answerBody = kNoCleared,
                                .persistent = true});
    }

    std::string token;
    int64_t tick = 0;
};

// Just after its market's status changed (the in-play turn, when moves are common), a move whose
// answer was lost: the old order is no longer among the current orders and its cancelled record is
// not listed yet. The bet never lapses by the rule of a status change: the move's rest is taken over
// where the current orders show it, and while no list shows it the bet stays as it is.
TEST_F(LostMoveWaits, AMoveJustAfterAStatusChangeNeverLapses) {
    struct Case {
        const char* what;
        double price;
        bool restShown;      // the current orders list the move's rest
        const char* status;  // the bet's, after the look-up
    } cases[] = {
        {"the rest matched in full", 3, true, "M"},
        {"the rest resting", 700, true, "U"},
        {"the rest shown by neither list yet", 700, false, "U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        lostMove(b, c.price);
        const std::string newId = otherOrder(oldId, ref(b));
        ASSERT_FALSE(newId.empty());
        db->execute("UPDATE tbl_Bets SET MarketStatusChange = 1 WHERE ID = ?", b);
        db->execute(
            "UPDATE tbl_Races SET last_active_datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now') WHERE ID = 1");
        sim->injectFailure({.rpcMethod = "listClearedOrders",
                            .bodyContains = R"("betStatus":"CANCELLED")",
                            .answerBody = kNoCleared,
                            .persistent = true});
        if (!c.restShown) {
            sim->injectFailure({.rpcMethod = "listCurrentOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = kNoCurrent,
                                .persistent = true});
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = kNoCleared,
                                .persistent = true});
        }
        EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b),
                  (c.restShown ? newId : oldId) + " " + c.status + " 0");
        EXPECT_EQ(tradeStatus(b), "O 0");
        EXPECT_FALSE(has(tradeNote(b), "not found after market status change")) << tradeNote(b);
        if (!c.restShown) {
            // Once the lists show the rest (asked afresh), it is taken over.
            sim->clearFailures();
            clock.offset += std::chrono::seconds(31);
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
            EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), newId + " U 0");
        }
        sim->clearFailures();
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1");
        db->execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1");
    }
}

// A move whose answer was lost (the exchange never made it), then, once the lost move's look-up has
// read the old order live, our own cancel of it. Answered SUCCESS, the cancel itself records the bet
// at once: a move made would have left it nothing to cancel, and one arriving later finds nothing to
// move. With the cancel's answer lost too, nothing more is sent of the order until it is read; the
// old order's record reads the same whichever of the two cancelled it, but the read that found it
// live after the move settled that the move placed nothing (the exchange moves an order by cancelling
// it): the record is the cancel's, and the first read after it records the bet as the exchange says,
// with no wait for a rest.
TEST_F(LostMoveWaits, OurOwnCancelAfterALostMove) {
    ASSERT_TRUE(nlohmann::json::parse(sim->control(
        "addAccount", R"({"username":"crosser","password":"pw","balance":100000})"))["ok"]
                    .get<bool>());
    struct Case {
        const char* what;
        double matched;  // of the 5.00 before the move
        bool cancelAnswered;
        const char* recorded;
    } cases[] = {
        {"nothing matched, the cancel answered", 0, true, "C 1"},
        {"2.00 matched, the cancel answered", 2, true, "M 0 2.0"},
        {"nothing matched, the cancel's answer lost", 0, false, "C 1"},
        {"2.00 matched, the cancel's answer lost", 2, false, "M 0 2.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        if (c.matched > 0) {
            sim->control(
                "cross",
                nlohmann::json{{"betId", oldId}, {"size", c.matched}, {"username", "crosser"}}.dump());
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        }
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 700 WHERE ID = ?", b);
        sim->injectFailure({.rpcMethod = "replaceOrders", .httpStatus = 500});
        EXPECT_EQ(result(run("replaceOrders", std::to_string(b))).substr(0, 2), "0 ");
        EXPECT_EQ(result(runQueued("listCurrentOrders")), "1 OK");
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || ReCheckRequired", b), oldId + " 0");
        if (!c.cancelAnswered) {
            sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 500, .process = true});
            EXPECT_EQ(result(run("cancelOrders", std::to_string(b))).substr(0, 2), "0 ");
            EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 SKIP");
            // The lost cancel queued the read of its order at once, and a second one a few seconds
            // later (as the lost move did): the look-ups below stand for them.
            EXPECT_EQ(openJobs("listCurrentOrders"), 3);
            db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE process = 'listCurrentOrders'");
        } else {
            EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 OK");
        }
        const std::string shown =
            "Status || ' ' || ifnull(Deleted, 0) || CASE WHEN Status = 'M' THEN ' ' || Size ELSE '' END";
        auto lookUp = [&] {
            clock.offset += std::chrono::seconds(31);
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
        };
        if (c.cancelAnswered) {
            EXPECT_EQ(betText(shown.c_str(), b), c.recorded);
        }
        lookUp();
        EXPECT_EQ(betText(shown.c_str(), b), c.recorded) << tradeNote(b);
        EXPECT_EQ(betText("ReCheckRequired", b), "0");
        EXPECT_FALSE(has(tradeNote(b), "cancelled by a move whose answer was lost")) << tradeNote(b);
        EXPECT_TRUE(otherOrder(oldId, ref(b)).empty());
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1");
        db->execute("UPDATE tbl_Trades SET Status = 'C', Deleted = 1");
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1");  // the second reads of this case
    }
}

// A move whose answer was lost, sent by the last run of the program; its rest matched in full and
// the market settled while the settled list lags behind. After the start the bet waits for the
// rest as it did before (asked for by its look-up, or by the closed market's chain alone), the
// market is not booked while it waits, and once the list shows the rest the bet takes it over and
// the market is booked with its result (+10.00), the rest held by the bet.
class WaitAfterAStart : public LostMoveWaits {
  protected:
    void settledRestAfterAStart(bool lookUpFirst) {
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        ASSERT_NO_FATAL_FAILURE(lostMove(b, 3, true));
        const std::string newId = otherOrder(oldId, ref(b));
        ASSERT_FALSE(newId.empty());
        ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
        // The list lags from the settling on, before the start: the start's broker may already run
        // the look-up the last run left waiting, which reads the list as it is then.
        settledLag();
        start();
        if (lookUpFirst) {
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
            EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), oldId + " U 0");
        }
        book(12);  // a minute of the lag
        EXPECT_FALSE(booked());
        EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), oldId + " U 0");
        sim->clearFailures();
        ASSERT_NO_FATAL_FAILURE(book());
        EXPECT_EQ(archived(newId), "S 0 10.0");
        EXPECT_EQ(text("SELECT ID FROM tbl_Bets_old WHERE BF_Bet_ID = ?", std::stoll(newId)),
                  std::to_string(b));
    }
};

TEST_F(WaitAfterAStart, AskedByItsLookUp) {
    settledRestAfterAStart(true);
}
TEST_F(WaitAfterAStart, AskedByTheClosedMarketsChain) {
    settledRestAfterAStart(false);
}

// Another order carrying the bet's reference (placed beside the bet's own and matched at once),
// taken over by a bet split from it, and then a move of the bet whose answer was lost. While the
// lists show the split's order and not the move's rest (3.00 is no rest of a 5.00 stake of which
// nothing matched), the bet waits; once they show the rest, the bet takes it over: in an open
// market from the current orders, in a settled one at its booking, with the rest's result.
class BesideASplit : public LostMoveWaits {
  protected:
    void restListedLate(bool settled) {
        const int64_t b = placed({.size = 5, .price = 900});
        const std::string oldId = betText("BF_Bet_ID", b);
        const std::string beside = sim->placeOrder(marketId, sel1, "BACK", 3, 3, ref(b));
        ASSERT_FALSE(beside.empty());
        EXPECT_EQ(result(run("listCurrentOrders", "", "", "sweep")), "1 OK");
        const int64_t split = holder(beside);
        ASSERT_NE(split, 0);
        ASSERT_NE(split, b);
        lostMove(b, settled ? 3 : 700);
        std::string rest;
        for (const auto& o : exchangeOrders())
            if (o["betId"] != oldId && o["betId"] != beside) rest = o["betId"].get<std::string>();
        ASSERT_FALSE(rest.empty());
        if (settled) {
            ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
            ASSERT_NO_FATAL_FAILURE(settledLag(ref(b), rest));
        } else {
            // The current orders of the reference show the split's order, not yet the rest.
            nlohmann::json answer;
            answer["jsonrpc"] = "2.0";
            answer["result"] = SimBettingCall(
                sim, "listCurrentOrders",
                nlohmann::json{{"marketIds", {marketId}}, {"customerOrderRefs", {ref(b)}}}.dump());
            auto& listed = answer["result"]["currentOrders"];
            for (auto it = listed.begin(); it != listed.end();)
                it = (*it)["betId"] == rest ? listed.erase(it) : it + 1;
            ASSERT_FALSE(listed.empty());
            sim->injectFailure({.rpcMethod = "listCurrentOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = answer.dump(),
                                .persistent = true});
            sim->injectFailure({.rpcMethod = "listClearedOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = kNoCleared,
                                .persistent = true});
        }
        for (const int after : {0, 31}) {
            SCOPED_TRACE(after);
            clock.offset += std::chrono::seconds(after);
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
            EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ifnull(Deleted, 0)", b), oldId + " U 0");
            EXPECT_EQ(tradeStatus(b), "O 0");
        }
        if (settled) {
            book(6);
            EXPECT_FALSE(booked());
        }
        sim->clearFailures();
        if (settled) {
            ASSERT_NO_FATAL_FAILURE(book());
            EXPECT_EQ(archived(rest), "S 0 10.0");
            EXPECT_EQ(archived(beside), "S 0 6.0");
            EXPECT_EQ(text("SELECT ID FROM tbl_Bets_old WHERE BF_Bet_ID = ?", std::stoll(rest)),
                      std::to_string(b));
        } else {
            clock.offset += std::chrono::seconds(31);
            EXPECT_EQ(result(run("listCurrentOrders", "\"" + oldId + "\"")), "1 OK");
            EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || RequiredPrice", b), rest + " U 700.0");
            EXPECT_EQ(holder(beside), split);
        }
    }
};

TEST_F(BesideASplit, TheMarketOpen) {
    restListedLate(false);
}
TEST_F(BesideASplit, TheMarketSettled) {
    restListedLate(true);
}

}  // namespace
