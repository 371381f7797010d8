// A bet below the exchange's minimum stake goes out at the minimum plus its stake at a holding price,
// is reduced to its stake and moved to its price. It must never be left at the holding price: a
// reduction or a move after it that fails or is not sent is tried again, one that cannot be made
// ends the bet, and a lapse or cancel of it at a settle is measured against what it held after the
// reduction.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/base/job_time.h"
#include "core/engine/booking.h"
#include "orders_fixture.h"
#include "spoiled_disk.h"
#include "support/wait_until.h"

using namespace tarvolen::test;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class BelowMinimum : public OrdersTest {
  protected:
    // A back bet of 0.50 at 900, sent as 2.50 at 1000; its reduction is queued.
    int64_t placedBelowMinimum() {
        const int64_t b = placed({.side = "B", .size = 0.5, .price = 900});
        EXPECT_EQ(betText("IsBelowMin || ' ' || ifnull(BF_Bet_ID, 'none')", b).substr(0, 2), "1 ");
        EXPECT_EQ(openJobs("cancelOrders"), 1);
        return b;
    }
    // Runs the open order jobs in the order they fall due, moving the clock to each one's start;
    // returns how many ran. The first `staleMoves` moves run as if queued 31 s before (a queue that
    // lagged): their decision is too old to send.
    int runDue(int limit = 30, int staleMoves = 0) {
        int n = 0;
        for (; n < limit; ++n) {
            auto id = db->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process IN "
                "('cancelOrders', "
                "'replaceOrders', 'updateOrders', 'listCurrentOrders') ORDER BY ifnull(DateStart, ''), ID "
                "LIMIT 1");
            if (!id) break;
            if (staleMoves > 0 &&
                text("SELECT process FROM tbl_SysRetrieve2 WHERE ID = ?", *id) == "replaceOrders") {
                --staleMoves;
                db->execute(
                    "UPDATE tbl_SysRetrieve2 SET Datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now', "
                    "'localtime', "
                    "'-31 seconds') WHERE ID = ?",
                    *id);
            }
            if (auto start = tarvolen::core::ParseJobTimestamp(
                    text("SELECT ifnull(DateStart, '') FROM tbl_SysRetrieve2 WHERE ID = ?", *id))) {
                const auto ahead =
                    std::chrono::duration_cast<std::chrono::milliseconds>(*start - clock.now());
                if (ahead.count() > 0) clock.offset += ahead;
            }
            runId(*id);
        }
        return n;
    }
    // Seconds from now to the start of the next try of the bet's reduction (or cancel), -1 when none waits.
    double nextTryIn(int64_t b) {
        const std::string start = text(
            "SELECT ifnull(DateStart, '') FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND "
            "parameters = ? AND ifnull(completed, 0) = 0 ORDER BY ID LIMIT 1",
            b);
        const auto at = tarvolen::core::ParseJobTimestamp(start);
        return at ? std::chrono::duration<double>(*at - clock.now()).count() : -1;
    }
    int reductionsSent() {
        int n = 0;
        for (const auto& r : sim->requests())
            n += has(r.body, "SportsAPING/v1.0/cancelOrders") && has(r.body, "sizeReduction");
        return n;
    }
    // Bet `b` (0.50 at 900, below the minimum) is through its procedure: it holds its stake at its own
    // price, and that is the market's one order on the exchange.
    void expectMovedToItsPrice(int64_t b) {
        EXPECT_EQ(
            betText("Status || ' ' || IsBelowMin || ' ' || RequiredSize || ' ' || RequiredPrice || ' ' || "
                    "Deleted",
                    b),
            "U 0 0.5 900.0 0");
        const auto orders = exchangeOrders();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0]["sizeRemaining"].get<double>(), 0.5);
        EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 900.0);
        EXPECT_EQ(betText("BF_Bet_ID", b), orders[0]["betId"].get<std::string>());
    }
    // The next case of a table starts clear: the market's orders cancelled, bet `b` put aside.
    void clearCase(int64_t b) {
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", b);
    }
};

// A reduction that fails, whether or not the exchange made it, is tried again within seconds; the
// next try asks what the order holds first, so a reduction made is never made twice, and the bet
// ends up at its price with its stake, also when only the last try made it.
TEST_F(BelowMinimum, AReductionThatFailsIsTriedAgainAndTheBetIsMovedToItsPrice) {
    const struct {
        const char* name;
        tarvolen::sim::InjectedFailure failure;
        int reductions;        // reductions sent in all
        int unmadeBefore = 0;  // tries that fail (HTTP 500, nothing made) before `failure`
    } cases[] = {
        {"HTTP 500, nothing made", {.rpcMethod = "cancelOrders", .httpStatus = 500}, 2},
        {"HTTP 500, made on the exchange",
         {.rpcMethod = "cancelOrders", .httpStatus = 500, .process = true},
         1},
        {"cut answer, made on the exchange",
         {.rpcMethod = "cancelOrders", .truncate = true, .process = true},
         1},
        {"refused as a whole", {.rpcMethod = "cancelOrders", .errorCode = "TOO_MANY_REQUESTS"}, 2},
        // The move that follows the reduction fails: the order stands reduced at the holding price.
        {"the move fails, HTTP 500", {.rpcMethod = "replaceOrders", .httpStatus = 500}, 1},
        {"made by the last try, its answer lost",
         {.rpcMethod = "cancelOrders", .httpStatus = 500, .process = true},
         3,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = reductionsSent();
        const int64_t b = placedBelowMinimum();
        if (c.unmadeBefore > 0)
            sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 500, .count = c.unmadeBefore});
        sim->injectFailure(c.failure);
        const int64_t first = runQueued("cancelOrders");
        if (c.failure.rpcMethod == "replaceOrders") {
            ASSERT_EQ(result(first), "1 OK");
            EXPECT_TRUE(has(result(runQueued("replaceOrders")), "0 "));
        } else {
            EXPECT_TRUE(has(result(first), "0 ")) << result(first);
        }
        const double in = nextTryIn(b);
        EXPECT_NEAR(in, 3, 0.001);

        runDue();
        EXPECT_EQ(reductionsSent() - before, c.reductions);
        expectMovedToItsPrice(b);
        clearCase(b);
    }
}

// A step of the procedure that fails on an error of the program's own (its answer's write meets a
// full disk), after the exchange made it: the job is closed as failed with no try left, and the
// procedure goes on at once with its next try, which looks at the order first. The reduction is made
// once, the move once it is known, and the bet ends at its price.
TEST_F(BelowMinimum, AStepFailedByTheProgramsOwnErrorIsFollowedByTheNextTry) {
    SpoiledDisk disk;
    disk.attach(*db);
    for (const char* step : {"cancelOrders", "replaceOrders"}) {
        SCOPED_TRACE(step);
        const int before = reductionsSent();
        const int64_t b = placedBelowMinimum();
        disk.spoilable(*db);
        if (std::string(step) == "replaceOrders") {
            ASSERT_EQ(result(runQueued("cancelOrders")), "1 OK");
        }
        disk.notes = 1;
        const int64_t failed = runQueued(step);
        disk.mended(*db);
        EXPECT_EQ(result(failed), "0 ERROR");
        EXPECT_TRUE(has(tradeNote(b),
                        "after its last step failed on an error of the program's own the "
                        "procedure goes on with try 2"))
            << tradeNote(b);
        const double in = nextTryIn(b);
        EXPECT_GE(in, -1);  // at once
        EXPECT_LE(in, 0);

        runDue();
        EXPECT_EQ(reductionsSent() - before, 1);
        expectMovedToItsPrice(b);
        clearCase(b);
    }
}

// A reduction the exchange never makes: after its last try the whole order is cancelled and the bet
// ends, its note saying why; nothing of it stays on the exchange.
TEST_F(BelowMinimum, AReductionThatFailsEveryTimeCancelsTheWholeOrderAndEndsTheBet) {
    const struct {
        const char* name;
        tarvolen::sim::InjectedFailure failure;
    } cases[] = {
        {"HTTP 500", {.rpcMethod = "cancelOrders", .bodyContains = "sizeReduction", .httpStatus = 500}},
        {"refused as a whole",
         {.rpcMethod = "cancelOrders", .bodyContains = "sizeReduction", .errorCode = "TOO_MANY_REQUESTS"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = reductionsSent();
        const auto started = clock.now();
        const int64_t b = placedBelowMinimum();
        auto failure = c.failure;
        failure.persistent = true;
        sim->injectFailure(failure);
        runDue();
        sim->clearFailures("cancelOrders");
        EXPECT_EQ(reductionsSent() - before, 3);
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || IsBelowMin", b), "C 1 0");
        EXPECT_EQ(tradeStatus(b), "C 1");
        EXPECT_TRUE(has(tradeNote(b),
                        "the reduction could not be made; the whole order was cancelled and the "
                        "bet ended"))
            << tradeNote(b);
        EXPECT_EQ(exchangeOrders().size(), 0u);
        // Within seconds: three tries of the reduction and the cancel, 3 s apart.
        EXPECT_NEAR(std::chrono::duration<double>(clock.now() - started).count(), 9, 0.001);
    }
}

// Every cancel of the order refused: once the procedure's tries are spent, the whole order's cancel
// goes on being tried, ever less often, for an order left at the holding price is taken whole by
// anyone who meets it there. Once the exchange takes a cancel, the order goes and the bet ends.
TEST_F(BelowMinimum, WithEveryTrySpentTheWholeOrdersCancelGoesOnEverLessOften) {
    const int64_t b = placedBelowMinimum();
    tarvolen::sim::InjectedFailure refused{.rpcMethod = "cancelOrders", .httpStatus = 500};
    refused.persistent = true;
    sim->injectFailure(refused);
    auto triesRun = [&] {
        return db
            ->queryInt(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND parameters = ? AND "
                "ifnull(completed, 0) <> 0",
                std::to_string(b))
            .value_or(0);
    };
    std::vector<long> waits;  // after each try, until the next one
    for (int i = 0, seen = 0; i < 60 && waits.size() < 10; ++i) {
        runDue(1);
        if (triesRun() == seen) continue;
        seen = static_cast<int>(triesRun());
        const double in = nextTryIn(b);
        ASSERT_GE(in, 0) << "no try waits after try " << seen << ": the order stays at the holding price";
        waits.push_back(std::lround(in));
    }
    EXPECT_EQ(waits, (std::vector<long>{3, 3, 3, 3, 3, 30, 60, 120, 240, 300}));
    ASSERT_EQ(exchangeOrders().size(), 1u);
    EXPECT_EQ(exchangeOrders()[0]["priceSize"]["price"].get<double>(), 1000.0);
    EXPECT_TRUE(has(tradeNote(b), "its cancel is tried again in 300 s")) << tradeNote(b);

    sim->clearFailures("cancelOrders");
    runDue(5);
    EXPECT_EQ(exchangeOrders().size(), 0u);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || IsBelowMin", b), "C 1 0");
    EXPECT_EQ(nextTryIn(b), -1);
}

// The reduction made, the move to the bet's price is not sent: its job waited too long in the queue
// (decided on old prices), or its price is not one the exchange takes. It is tried again within
// seconds at the bet's own price, asked afresh; when no try can be sent, the whole order is cancelled
// and the bet ends, its note saying why. Either way it leaves the holding price within seconds.
TEST_F(BelowMinimum, AMoveNotSentIsTriedAgainOrTheWholeOrderIsCancelled) {
    const struct {
        const char* name;
        int staleMoves;
        double price;      // the bet's own
        bool moved;        // else ended
        double leftAfter;  // seconds from the placement until it leaves the holding price (tries 3 s apart)
    } cases[] = {
        {"decided on old prices once", 1, 900, true, 3},
        {"decided on old prices at every try", 99, 900, false, 9},
        {"a price the exchange takes not", 0, 1100, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = clock.now();
        const int64_t b = placed({.side = "B", .size = 0.5, .price = c.price});
        ASSERT_EQ(betText("IsBelowMin", b), "1");
        ASSERT_EQ(result(runQueued("cancelOrders")), "1 OK");  // the reduction
        runDue(30, c.staleMoves);
        const auto orders = exchangeOrders();
        if (c.moved) {
            EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || Deleted || ' ' || RequiredPrice", b),
                      "U 0 0 900.0");
            ASSERT_EQ(orders.size(), 1u);
            EXPECT_EQ(orders[0]["sizeRemaining"].get<double>(), 0.5);
            EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 900.0);
            EXPECT_EQ(betText("BF_Bet_ID", b), orders[0]["betId"].get<std::string>());
        } else {
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || IsBelowMin", b), "C 1 0");
            EXPECT_EQ(tradeStatus(b), "C 1");
            EXPECT_TRUE(has(tradeNote(b),
                            "the move to its price could not be made; the whole order was cancelled and "
                            "the bet ended"))
                << tradeNote(b);
            EXPECT_EQ(orders.size(), 0u);
        }
        EXPECT_NEAR(std::chrono::duration<double>(clock.now() - started).count(), c.leftAfter, 0.001);
        clearCase(b);
    }
}

// The move is queued from inside the reduction's own job, which may close only after the move has
// run: that job does not hold the move back, while another cancel of the bet still does.
TEST_F(BelowMinimum, TheMoveAfterTheReductionIsNotHeldBackByTheReductionsOwnJob) {
    const struct {
        const char* name;
        bool otherCancel;
        const char* replaceResult;
        const char* bet;
    } cases[] = {
        {"the reduction's job still open", false, "1 OK", "U 0 900.0"},
        {"another cancel of the bet queued", true, "1 SKIP", "U 1 900.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t b = placedBelowMinimum();
        const int64_t reduction = runQueued("cancelOrders");
        ASSERT_EQ(result(reduction), "1 OK");
        db->execute("UPDATE tbl_SysRetrieve2 SET completed = 0 WHERE ID = ?", reduction);
        if (c.otherCancel)
            db->execute(
                "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, completed) VALUES "
                "('cancelOrders', ?, 1, 1, 0)",
                std::to_string(b));
        const int64_t move = runQueued("replaceOrders");
        EXPECT_EQ(result(move), c.replaceResult);
        EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || RequiredPrice", b), c.bet);
        EXPECT_EQ(has(tradeNote(b), "Skipped due concurrent process"), c.otherCancel) << tradeNote(b);
        db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1");
        clearCase(b);
    }
}

// The move after the reduction reaches the exchange and its answer is lost. The next try waits its
// few seconds, and the clock's look-up of the flagged bet records the move first: the bet holds the
// moved order at its price. The try was for the order at the holding price, which the bet no longer
// holds: it sends nothing, and the moved order stays.
TEST_F(BelowMinimum, ATryForAnOrderTheBetNoLongerHoldsSendsNothing) {
    const int64_t b = placedBelowMinimum();
    const std::string holding = betText("BF_Bet_ID", b);
    ASSERT_EQ(result(runQueued("cancelOrders")), "1 OK");  // the reduction
    sim->injectFailure({.rpcMethod = "replaceOrders", .httpStatus = 500, .process = true});
    EXPECT_TRUE(has(result(runQueued("replaceOrders")), "0 "));
    ASSERT_GT(nextTryIn(b), 0);

    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    ASSERT_NE(betText("BF_Bet_ID", b), holding);
    const int cancelsBefore = [&] {
        int n = 0;
        for (const auto& r : sim->requests()) n += has(r.body, "SportsAPING/v1.0/cancelOrders");
        return n;
    }();
    runDue();
    int cancels = 0;
    for (const auto& r : sim->requests()) cancels += has(r.body, "SportsAPING/v1.0/cancelOrders");
    EXPECT_EQ(cancels, cancelsBefore);
    EXPECT_TRUE(has(tradeNote(b), "was for bf_bet_id=" + holding + ", the bet holds bf_bet_id="))
        << tradeNote(b);
    expectMovedToItsPrice(b);
}

// The move after the reduction is made on the exchange and its answer is lost; the next try finds the
// old order ended and leaves it to a look-up of the exchange's orders, whose asks of the old order
// fail. The sweep finds the moved order held by no bet and, after its patience, takes it over. Nothing
// of the old order had matched: the move took the bet's whole stake, and the bet itself holds the
// moved order, as the move's answer would have recorded it, rather than a bet split from it beside a
// bet left empty (its stake 0.00).
TEST_F(BelowMinimum, AMovedOrderTheSweepTakesOverIsHeldByTheBetItself) {
    const int64_t b = placedBelowMinimum();
    const std::string holding = betText("BF_Bet_ID", b);
    ASSERT_EQ(result(runQueued("cancelOrders")), "1 OK");  // the reduction
    sim->injectFailure({.rpcMethod = "replaceOrders", .httpStatus = 500, .process = true});
    EXPECT_TRUE(has(result(runQueued("replaceOrders")), "0 "));
    clock.offset += std::chrono::seconds(4);
    EXPECT_EQ(result(runQueued("cancelOrders")), "1 SKIP");  // the old order is open no more
    sim->injectFailure(
        {.rpcMethod = "listCurrentOrders", .bodyContains = holding, .httpStatus = 500, .persistent = true});
    EXPECT_EQ(result(runQueued("listCurrentOrders")), "0 ERROR");
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1 WHERE process = 'listCurrentOrders'");
    EXPECT_EQ(result(run("listCurrentOrders", "", "", "sweep")), "1 OK");
    ASSERT_EQ(betText("BF_Bet_ID", b), holding);
    clock.offset += std::chrono::seconds(21);
    // Past its patience the sweep takes the moved order over; the old order's own asks still fail,
    // but what it matched is known.
    sim->clearFailures("listCurrentOrders");
    sim->injectFailure({.rpcMethod = "listCurrentOrders",
                        .bodyContains = "\"betIds\":[\"" + holding + "\"]",
                        .httpStatus = 500,
                        .count = 1});
    EXPECT_EQ(result(run("listCurrentOrders", "", "", "sweep")), "1 OK");
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 900.0);
    EXPECT_EQ(betText("BF_Bet_ID", b), orders[0]["betId"].get<std::string>());
    EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || RequiredSize || ' ' || RequiredPrice || ' ' || "
                      "Deleted",
                      b),
              "U 0 0.5 900.0 0");
    EXPECT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE ? > 0 AND ifnull(RequiredSize, 0) < 0.005", 1), "0");
}

// The order meets money offered at the holding price as it is placed: part of it matches at once.
// What matched there is matched money and stays on the bet; what rests at the holding price is
// cancelled at once, whether what matched is less than the bet's stake or more, and whether the
// placement's answer says so or the look-up of a placement whose answer was lost finds it.
TEST_F(BelowMinimum, APartMatchAtThePlacementHasTheRestCancelled) {
    ASSERT_TRUE(nlohmann::json::parse(sim->control(
        "addAccount", R"({"username":"crosser","password":"pw","balance":1000000})"))["ok"]
                    .get<bool>());
    const struct {
        const char* name;
        double matched;
        bool answerLost;
    } cases[] = {{"less than the stake", 0.3, false},
                 {"more than the stake", 1.0, false},
                 {"less than the stake, the placement's answer lost", 0.3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The runner's book moved to 1000, where another account leaves only `matched` to back.
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 1000));
        const auto book = SimBettingCall(
            sim, "listMarketBook",
            nlohmann::json{{"marketIds", {marketId}}, {"priceProjection", {{"priceData", {"EX_ALL_OFFERS"}}}}}
                .dump());
        double offered = 0;
        for (const auto& r : book[0]["runners"])
            if (r["selectionId"].get<int64_t>() == sel1)
                for (const auto& level : r["ex"]["availableToBack"])
                    if (level["price"].get<double>() == 1000) offered += level["size"].get<double>();
        ASSERT_GT(offered, c.matched) << book.dump();
        const auto taken = nlohmann::json::parse(
            sim->control("placeOrder", nlohmann::json{{"marketId", marketId},
                                                      {"selectionId", sel1},
                                                      {"side", "BACK"},
                                                      {"size", std::round((offered - c.matched) * 100) / 100},
                                                      {"price", 1000},
                                                      {"username", "crosser"}}
                                           .dump()));
        ASSERT_TRUE(taken["ok"].get<bool>()) << taken.dump();

        const int64_t b = bet({.side = "B", .size = 0.5, .price = 900});
        if (c.answerLost) sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT"});
        run("placeOrders", std::to_string(b));
        if (c.answerLost) runLookUps(b);
        ASSERT_EQ(betText("Status || ' ' || Size", b), "P " + std::string(c.matched == 1 ? "1.0" : "0.3"))
            << tradeNote(b);
        runDue();
        for (const auto& o : exchangeOrders()) EXPECT_EQ(o["sizeRemaining"].get<double>(), 0) << o.dump();
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), "M 0");
        EXPECT_DOUBLE_EQ(betNum("Size", b), c.matched);
        EXPECT_DOUBLE_EQ(betNum("Price", b), 1000);
        EXPECT_TRUE(has(tradeNote(b), "the rest of the order was cancelled")) << tradeNote(b);
        db->execute("UPDATE tbl_Bets SET Deleted = 1, Status = 'C' WHERE ID = ?", b);
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 3.0));
    }
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The child of the kill test: places the bet it is given and runs the order jobs that follow as they
// fall due (moving its clock to a try a few seconds ahead, as the broker's delay heap would wait for
// it), until the parent kills it. A job due later than that waits, as it would in the broker: the
// parent kills it meanwhile.
TEST(BelowMinimumKilledChild, RunsTheProcedureUntilKilled) {
    if (env("TARVOLEN_BELOWMIN_DB").empty())
        GTEST_SKIP() << "the below-minimum kill test's child process only";
    namespace core = tarvolen::core;
    auto db = core::db::Connection::open(env("TARVOLEN_BELOWMIN_DB"));
    const std::string base = env("TARVOLEN_BELOWMIN_BASE");
    core::exchange::ConfigureBridge(core::exchange::BridgeSettingsFor(
        base + "/exchange/betting/json-rpc/v1", base, env("TARVOLEN_BELOWMIN_KEY"), "/nonexistent"));
    core::exchange::RegisterSessionToken(env("TARVOLEN_BELOWMIN_TOKEN"));
    core::processor::orders::RegisterOrderJobHandlers();
    SimulatedClock clock(ChildClockStart());  // the killed run's time is the test's
    core::SetProgramClock(&clock);
    auto runJob = [&](int64_t id) {
        core::processor::ActivationOptions o;
        o.clock = &clock;
        core::processor::usp_Switch(*db, core::processor::Delivery{id, 16}, o);
    };
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES "
        "('placeOrders', ?, 1, 1)",
        env("TARVOLEN_BELOWMIN_BET"));
    runJob(db->lastInsertRowId());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        const auto id = db->queryInt(
            "SELECT ID FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process IN ('cancelOrders', "
            "'replaceOrders') ORDER BY ifnull(DateStart, ''), ID LIMIT 1");
        if (!id) break;
        const auto start = core::ParseJobTimestamp(
            db->queryText("SELECT ifnull(DateStart, '') FROM tbl_SysRetrieve2 WHERE ID = ?", *id)
                .value_or(""));
        const auto ahead = start ? std::chrono::duration_cast<std::chrono::milliseconds>(*start - clock.now())
                                 : std::chrono::milliseconds(0);
        if (ahead > std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (ahead.count() > 0) clock.offset += ahead;
        runJob(*id);
    }
    core::SetProgramClock(nullptr);
    FAIL() << "the child was not stopped";
}

// The program killed (SIGKILL) while the reduction or the move of a bet below the minimum is on its
// way, its answer never read: the exchange makes it after the kill, or not at all. At the next start
// the procedure goes on from what the exchange holds: the order leaves the holding price, reduced
// and moved to the bet's price. Killed while every try had been spent and the next cancel of the
// whole order waited half a minute ahead, the start sends that cancel at once in its place: the
// order leaves the holding price with the start's look-up, one cancel sent, and the try the last run
// queued sends nothing when its time comes.
TEST_F(BelowMinimum, KilledDuringItsReductionOrMoveTheStartTakesTheOrderOffTheHoldingPrice) {
    const std::string token = sim.login();
    tarvolen::core::exchange::RegisterSessionToken(token);
    const struct {
        const char* name;
        const char* method;  // the call on its way at the kill
        bool made;           // made by the exchange after the kill
        bool resumed;        // else the start's sweep records the move as its lost answer would have
        bool spent = false;  // every cancel failed until the tries were spent: killed while the next waits
    } cases[] = {
        {"the reduction, not made", "cancelOrders", false, true},
        {"the reduction, made", "cancelOrders", true, true},
        {"the move, not made", "replaceOrders", false, true},
        {"the move, made", "replaceOrders", true, false},
        {"every try spent, the next cancel waiting", "cancelOrders", false, true, true},
    };
    auto cancelsSent = [&] {
        int n = 0;
        for (const auto& r : sim->requests()) n += has(r.body, "SportsAPING/v1.0/cancelOrders");
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t b = bet({.side = "B", .size = 0.5, .price = 900});
        const size_t seen = sim->requests().size();
        if (c.spent) {
            tarvolen::sim::InjectedFailure refused{.rpcMethod = c.method, .httpStatus = 500};
            refused.persistent = true;
            sim->injectFailure(refused);
        } else {
            // The exchange keeps the call's answer back for a while (and makes it or not): the kill
            // comes meanwhile.
            sim->injectFailure({.rpcMethod = c.method, .httpStatus = c.made ? 0 : 500, .delayMs = 2000});
        }
        const pid_t pid =
            SpawnThisTest("BelowMinimumKilledChild.RunsTheProcedureUntilKilled",
                          {"TARVOLEN_BELOWMIN_DB=" + fresh.path(), "TARVOLEN_BELOWMIN_BASE=" + sim.baseUrl(),
                           "TARVOLEN_BELOWMIN_KEY=" + sim.appKey(), "TARVOLEN_BELOWMIN_TOKEN=" + token,
                           "TARVOLEN_BELOWMIN_BET=" + std::to_string(b), ChildClockVar(clock)});
        ASSERT_GT(pid, 0);
        if (c.spent) {
            // The tries spent, the next cancel of the whole order waits for a time well ahead.
            EXPECT_TRUE(WaitUntil([&] {
                return db->queryInt(
                             "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND "
                             "parameters = ? AND ifnull(completed, 0) = 0 AND DateStart > "
                             "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '+20 seconds')",
                             std::to_string(b))
                           .value_or(0) > 0;
            }));
        } else {
            EXPECT_TRUE(WaitUntil([&] {
                const auto requests = sim->requests();
                for (size_t i = seen; i < requests.size(); ++i)
                    if (has(requests[i].body, std::string("SportsAPING/v1.0/") + c.method)) return true;
                return false;
            }));
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        if (c.spent) sim->clearFailures(c.method);
        if (c.made) {
            // Reduced at the holding price, or moved to the bet's.
            const double price = std::string(c.method) == "cancelOrders" ? 1000 : 900;
            EXPECT_TRUE(WaitUntil([&] {
                for (const auto& o : exchangeOrders())
                    if (o["sizeRemaining"].get<double>() == 0.5 &&
                        o["priceSize"]["price"].get<double>() == price)
                        return true;
                return false;
            }));
        }

        // The start: the broker marks the killed job aborted, the start-up look-up decides.
        startBrokerOnce();
        const int cancelsBefore = cancelsSent();
        const std::string summary = tarvolen::core::processor::orders::CheckOrdersAtStartup(*db, clock);
        EXPECT_EQ(has(summary, "1 bets below the minimum stake go on with their procedure"), c.resumed)
            << summary;
        if (c.spent) {
            // What is due now runs, and the clock stays where it is.
            const auto waiting = db->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders' AND parameters = ? AND "
                "result_txt = 'SKIP' AND Started IS NULL",
                std::to_string(b));
            ASSERT_TRUE(waiting.has_value()) << "the try the last run queued is left to run";
            for (int i = 0; i < 10; ++i) {
                const auto due = db->queryInt(
                    "SELECT ID FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process IN "
                    "('cancelOrders', 'replaceOrders') AND ifnull(DateStart, '') <= ? ORDER BY ID LIMIT 1",
                    tarvolen::core::JobTimestamp(clock.now()));
                if (!due) break;
                runId(*due);
            }
            EXPECT_EQ(exchangeOrders().size(), 0u);
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || IsBelowMin", b), "C 1 0");
            // The last run's try, when the broker hands it over at its time, sends nothing.
            runId(*waiting);
            runDue();
            EXPECT_EQ(cancelsSent() - cancelsBefore, 1);
        } else {
            // The clock's look-up of the open bets may come first.
            EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
            runDue();
            expectMovedToItsPrice(b);
        }
        clearCase(b);
        db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1");
    }
}

// The program stopped (or killed) once a bet below the minimum has its try queued and not started: at
// once after its placement's answer, once the start's sweep took over a placement whose answer was
// lost, or a few seconds ahead after a try that failed. At the start that try is the bet's one try:
// no second goes out beside it (two reductions a few milliseconds apart: the second cancels the
// stake the first left), and the bet ends at its price with one reduction sent.
TEST_F(BelowMinimum, AStartSendsNoSecondTryBesideOneQueuedAndNotStarted) {
    const struct {
        const char* name;
        bool answerLost = false;  // the placement's answer lost: the start's sweep takes its order over
        bool failedOnce = false;  // the first try failed unmade: the next waits its spacing
    } cases[] = {
        {"queued at once after the placement's answer"},
        {"queued by the start's sweep, the placement's answer lost", true},
        {"queued a few seconds ahead after a try that failed", false, true},
    };
    bool brokerStarted = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t b = bet({.side = "B", .size = 0.5, .price = 900});
        if (c.answerLost) sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT"});
        run("placeOrders", std::to_string(b));
        if (c.failedOnce) {
            sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 500});
            runQueued("cancelOrders");
        }
        // The stop: what was not run waits for the next start.
        if (!brokerStarted) startBrokerOnce();
        brokerStarted = true;
        const int before = reductionsSent();
        const std::string summary = tarvolen::core::processor::orders::CheckOrdersAtStartup(*db, clock);
        EXPECT_FALSE(has(summary, "go on with their procedure")) << summary;
        EXPECT_EQ(openJobs("cancelOrders"), 1) << summary << "\n" << tradeNote(b);
        runDue();
        EXPECT_EQ(reductionsSent() - before, 1);
        expectMovedToItsPrice(b);
        clearCase(b);
        db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1");
    }
}

// A lay below the minimum whose own price is its holding price (the pivot of its stake) keeps the
// order it was placed with, whose record holds the minimum its reduction cancelled. Matched there, its
// market settles while the exchange's settled list lags behind: the chain of cleared statuses finds
// that CANCELLED record first. It does not end the bet: what matched is settled with its result once
// the settled list gives it.
TEST_F(BelowMinimum, AMatchedBetOnItsPlacedOrderIsNotEndedByTheReductionsCancelledRecord) {
    ASSERT_TRUE(nlohmann::json::parse(sim->control(
        "addAccount", R"({"username":"crosser","password":"pw","balance":100000})"))["ok"]
                    .get<bool>());
    const int64_t b = placed({.side = "L", .size = 0.5, .price = 1.02});
    runDue();  // reduced; the move to its price, the holding price, skipped
    ASSERT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || RequiredPrice", b), "U 0 1.02");
    const auto crossed = nlohmann::json::parse(sim->control(
        "cross",
        nlohmann::json{{"betId", betText("BF_Bet_ID", b)}, {"size", 0.5}, {"username", "crosser"}}.dump()));
    ASSERT_TRUE(crossed["ok"].get<bool>()) << crossed.dump();
    ASSERT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    ASSERT_EQ(betText("Status || ' ' || Size", b), "M 0.5");
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1");

    sim->injectFailure({.rpcMethod = "listClearedOrders",
                        .bodyContains = "\"SETTLED\"",
                        .persistent = true,
                        .marketId = marketId,
                        .withholdMarket = true});
    ASSERT_TRUE(sim->settleMarket(marketId, {sel2}));
    db->exec("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    auto chain = [&] {
        run("listClearedOrders", std::to_string(b));
        for (int i = 0; i < 5 && runQueued("listClearedOrders"); ++i) {
        }
    };
    chain();
    EXPECT_TRUE(has(tradeNote(b), "confirmed_status=C")) << tradeNote(b);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ifnull(ProfitLoss, 'none')", b), "M 0 none");
    sim->clearFailures("listClearedOrders");
    chain();
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss", b), "S 0 0.5");
}

// A bet below the minimum goes out to lapse (at its holding price) and gets the persistence it asked
// back after its move, where its market allows it as a placement would: PERSIST where the market
// turns in play and is not in play yet, MARKET_ON_CLOSE on a BSP market not yet in play. Elsewhere
// no update is sent (the exchange would refuse it: INVALID_PERSISTENCE_TYPE): the order keeps LAPSE
// and the bet shows it.
TEST_F(BelowMinimum, ItsPersistenceIsGivenBackWhereItsMarketAllowsIt) {
    const struct {
        const char* name;
        const char* asked;
        bool turnsInPlay, bsp, inPlay;
        const char* held;  // the order's, and the bet's afterwards
    } cases[] = {
        {"PERSIST, a market turning in play", "PERSIST", true, true, false, "PERSIST"},
        {"PERSIST, a market never in play", "PERSIST", false, true, false, "LAPSE"},
        {"PERSIST, the market in play", "PERSIST", true, true, true, "LAPSE"},
        {"MARKET_ON_CLOSE, a BSP market", "MARKET_ON_CLOSE", true, true, false, "MARKET_ON_CLOSE"},
        {"MARKET_ON_CLOSE, a market without BSP", "MARKET_ON_CLOSE", false, false, false, "LAPSE"},
    };
    const auto markets =
        nlohmann::json::parse(sim->control("markets", R"({"status":"OPEN","inplay":false})"))["markets"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's market 1 stands for an open WIN market of the exchange of that kind.
        std::string market;
        for (const auto& m : markets)
            if (m["marketType"] == "WIN" && m["runners"].size() >= 2 &&
                m["turnInPlayEnabled"].get<bool>() == c.turnsInPlay && m["bspMarket"].get<bool>() == c.bsp) {
                market = m["marketId"].get<std::string>();
                sel1 = m["runners"][0]["selectionId"].get<int64_t>();
                break;
            }
        ASSERT_FALSE(market.empty());
        marketId = market;
        db->execute(
            "UPDATE tbl_Races SET BFMarketID_W_J = ?, turnInPlayEnabled = ?, bspMarket = ?, in_play = ? "
            "WHERE ID = 1",
            marketId, c.turnsInPlay ? 1 : 0, c.bsp ? 1 : 0, c.inPlay ? 1 : 0);
        db->execute("UPDATE tbl_Races_Horses SET BFMarketID_W_J = ?, BFSelectionID = ? WHERE ID = 101",
                    marketId, std::to_string(sel1));
        db->execute("UPDATE tbl_Horses SET SelectionID = ? WHERE ID = 1", std::to_string(sel1));

        const int64_t b = placed({.side = "B", .size = 0.5, .price = 900, .persistence = c.asked});
        ASSERT_EQ(betText("IsBelowMin", b), "1");
        runDue();
        const auto orders = exchangeOrders();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 900.0);
        EXPECT_EQ(orders[0]["persistenceType"].get<std::string>(), c.held);
        EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || upper(Persistence)", b),
                  std::string("U 0 ") + c.held);
        EXPECT_EQ(
            text(
                "SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'updateOrders' AND parameters = ? AND "
                "result_txt <> 'OK'",
                b),
            "0");
        EXPECT_EQ(
            text(
                "SELECT upper(Persistence_Back) FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID WHERE "
                "b.ID = ?",
                b),
            c.held);
        clearCase(b);
    }
}

// A bet below the minimum that lapses at its market's settle, its reduction made or not: the
// exchange lists its order LAPSED (and CANCELLED for the reduction). It ends as the exchange says
// and its market can be booked. Its OriginalSize is 2.00, as a waiting bet of a stake change from
// 2.00 to 0.50 carries it.
// Asked either way: by the chain of cleared statuses of a closed market, or by the ask of an open bet.
class BelowMinimumSettle : public BelowMinimum,
                           public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(BelowMinimumSettle, ALapsedBetEndsAsTheExchangeSaysAndItsMarketCanBook) {
    const auto [reduced, byClearedChain] = GetParam();
    const int64_t b = placedBelowMinimum();
    db->execute("UPDATE tbl_Bets SET OriginalSize = 2 WHERE ID = ?", b);
    if (reduced) {
        ASSERT_EQ(result(runQueued("cancelOrders")), "1 OK");
    }
    db->exec("UPDATE tbl_SysRetrieve2 SET completed = 1");
    ASSERT_TRUE(sim->settleMarket(marketId, {sel2}));
    db->exec("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");

    if (byClearedChain) {
        run("listClearedOrders", std::to_string(b));
        for (int i = 0; i < 5 && runQueued("listClearedOrders"); ++i) {
        }
    } else {
        EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    }
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ProfitLoss", b), "C 1 0.0");
    EXPECT_TRUE(has(tradeNote(b), "confirmed_status=L")) << tradeNote(b);
    EXPECT_TRUE(tarvolen::core::engine::ReadyToBook(*db, 1));
}

INSTANTIATE_TEST_SUITE_P(ReducedOrNot, BelowMinimumSettle,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Reduced" : "NeverReduced") +
                                    (std::get<1>(info.param) ? "ByTheClearedChain" : "ByTheAskOfAnOpenBet");
                         });

}  // namespace
