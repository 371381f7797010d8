// Holds on orders whose change was refused or lost its answer: the program's own changes wait for the
// read that ends the hold, a cancel the user asked for is never dropped (it goes once the order is
// read, if it still rests), and only a refused or lost change holds an order.

#include <functional>

#include "core/engine/returns.h"
#include "core/engine/throttle.h"
#include "core/mainwindow/event_cancel.h"
#include "core/mainwindow/trade_commands.h"
#include "core/processor/broker.h"
#include "core/processor/orders/order_hold.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
using tarvolen::core::engine::HeldForRead;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OrderHolds : public OrdersTest {
  protected:
    // A bet of 5 @ 900 resting, whose move failed with a 503 (the exchange did not make it): held,
    // the move's look-up queued.
    int64_t heldByAFailedMove() {
        const int64_t b = placed({.size = 5, .price = 900});
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        sim->injectFailure({.rpcMethod = "replaceOrders", .httpStatus = 503});
        EXPECT_EQ(result(run("replaceOrders", std::to_string(b))).substr(0, 2), "0 ");
        EXPECT_TRUE(HeldForRead(*db, b));
        sim->clearRequests();
        return b;
    }
    int64_t tradeOf(int64_t b) {
        return db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", b).value_or(0);
    }
    int cancelsSent() {
        int n = 0;
        for (const auto& r : sim->requests()) n += has(r.body, "cancelOrders");
        return n;
    }
    // What the exchange still has resting of the bet's order.
    double resting(int64_t b) {
        for (const auto& o : exchangeOrders())
            if (o["betId"].get<std::string>() == betText("BF_Bet_ID", b))
                return o["sizeRemaining"].get<double>();
        return 0;
    }
    // The look-ups due now, oldest first (a second read queued for later is left alone).
    void runDueLookUps() {
        while (
            auto id = db->queryInt(
                "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND ifnull(completed, "
                "0) = 0 AND (DateStart IS NULL OR DateStart <= strftime('%Y-%m-%d %H:%M:%f', 'now', "
                "'localtime')) ORDER BY ID LIMIT 1"))
            runId(*id);
    }
    void closeOpenJobs() { db->execute("UPDATE tbl_SysRetrieve2 SET completed = 1"); }
    // Every cancel queued, oldest first, until none is left.
    void runCancels() {
        for (int i = 0; i < 10 && runQueued("cancelOrders") != 0; ++i) {
        }
    }
    // What the exchange has resting of every order of this account.
    double restingInAll() {
        double sum = 0;
        for (const auto& o : exchangeOrders()) sum += o["sizeRemaining"].get<double>();
        return sum;
    }
    // The program's Exit: its broker discards and marks aborted what no reader has taken.
    void exitProgram() {
        tarvolen::core::processor::BrokerOptions options;
        options.openConnection = fresh.factory();
        options.run = [](tarvolen::core::db::Connection&, const tarvolen::core::processor::Delivery&) {};
        options.holdAtStart = [](std::string_view) { return true; };
        tarvolen::core::processor::Broker broker(options);
        broker.start();
        broker.hold(std::chrono::milliseconds(0));
        broker.markDiscarded();
        broker.stop();
    }
};

// The trade window's Cancel, the event cancel and the runner hedge, each asked while a move of the
// bet's order had just failed: the cancel waits for the move's look-up, and goes once it has read
// the order still resting.
TEST_F(OrderHolds, AUserCancelOfAHeldOrderWaitsForTheReadAndThenGoes) {
    const std::vector<std::pair<const char*, std::function<void(int64_t)>>> asks = {
        {"trade window", [&](int64_t b) { tarvolen::core::mainwindow::CancelTradeBets(*db, tradeOf(b)); }},
        {"event cancel", [&](int64_t b) { tarvolen::core::mainwindow::QueueEventCancel(*db, 1, {b}); }},
        {"runner hedge",
         [&](int64_t) { tarvolen::core::engine::sp_PrepareRunnerHedge(*db, 1, 1, 5, "lapse", 0, 0); }},
    };
    for (const auto& [what, ask] : asks) {
        SCOPED_TRACE(what);
        const int64_t b = heldByAFailedMove();
        ask(b);
        EXPECT_EQ(result(runQueued("cancelOrders")), "1 WAITS FOR READ");
        EXPECT_EQ(cancelsSent(), 0);
        EXPECT_EQ(resting(b), 5);
        EXPECT_TRUE(has(tradeNote(b), "Cancel asked by the user waits")) << tradeNote(b);

        runDueLookUps();  // the move's look-up reads the order still resting
        EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "U 0");
        EXPECT_FALSE(HeldForRead(*db, b));
        EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
        EXPECT_EQ(cancelsSent(), 1);
        EXPECT_EQ(resting(b), 0);
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
        EXPECT_EQ(openJobs("cancelOrders"), 0);
        closeOpenJobs();
    }
}

// The engine's own cancel queued before the hold sends nothing, and nothing queues it again: the
// engine decides anew once the bet is read.
TEST_F(OrderHolds, TheEnginesCancelOfAHeldOrderIsDropped) {
    const int64_t b = heldByAFailedMove();
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 SKIP");
    runDueLookUps();
    EXPECT_FALSE(HeldForRead(*db, b));
    EXPECT_EQ(openJobs("cancelOrders"), 0);
    EXPECT_EQ(cancelsSent(), 0);
    EXPECT_EQ(resting(b), 5);
}

// The hold ends with the read that records the bet: a later failed ask of the open bets flags the
// bet again but holds nothing, and the user's cancel goes at once.
TEST_F(OrderHolds, AHoldEndsWithTheReadThatRecordsTheBet) {
    const int64_t b = heldByAFailedMove();
    runDueLookUps();
    EXPECT_FALSE(HeldForRead(*db, b));
    clock.offset += std::chrono::minutes(2);
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .httpStatus = 503});
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))).substr(0, 2), "0 ");
    EXPECT_EQ(betText("ReCheckRequired", b), "1");
    EXPECT_FALSE(HeldForRead(*db, b));
    tarvolen::core::mainwindow::CancelTradeBets(*db, tradeOf(b));
    EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
    EXPECT_EQ(resting(b), 0);
    EXPECT_FALSE(has(tradeNote(b), "nothing more is sent of it until it is read")) << tradeNote(b);
}

// A cancel lost on the connection holds its order and queues its read at once, and a second read a
// few seconds later. A user's cancel lost so is sent again once the read finds the order resting;
// where the exchange made it, the read records the bet cancelled and the copy sends nothing.
TEST_F(OrderHolds, AUserCancelLostOnTheConnectionIsSentAgainAfterTheReadIfTheOrderRests) {
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "the exchange made it" : "the exchange did not make it");
        const int64_t b = placed({.size = 5, .price = 900});
        sim->clearRequests();
        sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = made ? 500 : 503, .process = made});
        tarvolen::core::mainwindow::CancelTradeBets(*db, tradeOf(b));
        EXPECT_EQ(result(runQueued("cancelOrders")).substr(0, 2), "0 ");
        EXPECT_TRUE(HeldForRead(*db, b));
        const std::string order = betText("BF_Bet_ID", b);
        EXPECT_EQ(
            db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                         "parameters = ? AND ifnull(completed, 0) = 0 AND DateStart IS NULL",
                         ids(b))
                .value_or(0),
            1);
        EXPECT_EQ(
            db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND "
                         "parameters = ? AND ifnull(completed, 0) = 0 AND DateStart > strftime('%Y-%m-%d "
                         "%H:%M:%f', 'now', 'localtime', '+3 seconds')",
                         ids(b))
                .value_or(0),
            1);
        runDueLookUps();
        EXPECT_FALSE(HeldForRead(*db, b));
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), made ? "C 1" : "U 0");
        EXPECT_EQ(result(runQueued("cancelOrders")), made ? "1 SKIP" : "1 OK");
        EXPECT_EQ(cancelsSent(), made ? 1 : 2);
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
        EXPECT_TRUE(exchangeOrders().empty() || resting(b) == 0);
        closeOpenJobs();
    }
}

// What the read leaves of a trade the user cancelled while its order was held, nothing of it rests:
// a lost move's rest split off to a bet of its own; a stake change whose cancel failed (the bet it
// waits to place is never placed); and an Exit between the read and the cancel it queued.
TEST_F(OrderHolds, AUserCancelReachesWhateverOfTheTradeTheReadLeavesResting) {
    const std::vector<std::pair<const char*, std::function<int64_t()>>> holds = {
        {"a part-matched bet's move made, its answer cut",
         [&] {
             const int64_t b = placed({.size = 400, .price = 3});
             run("listCurrentOrders", ids(b));
             EXPECT_EQ(betText("Status", b), "P");
             db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 3.5 WHERE ID = ?", b);
             sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
             EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "0 ERROR unreadable answer");
             return b;
         }},
        {"the engine's stake change, its cancel failed",
         [&] {
             const int64_t b = placed({.size = 5, .price = 900});
             db->execute("UPDATE tbl_Bets SET UpdateSize = 7, UpdatePrice = 900 WHERE ID = ?", b);
             EXPECT_EQ(result(run("replaceOrders", std::to_string(b))), "1 OK");
             EXPECT_NE(betText("ifnull(ID_Scommessa_torun, 0)", b), "0");
             sim->injectFailure({.rpcMethod = "cancelOrders", .httpStatus = 503});
             EXPECT_EQ(result(runQueued("cancelOrders")).substr(0, 2), "0 ");
             return b;
         }},
        {"a failed move, and an Exit after the read", [&] { return heldByAFailedMove(); }},
    };
    for (const auto& [what, hold] : holds) {
        SCOPED_TRACE(what);
        const int64_t b = hold();
        EXPECT_TRUE(HeldForRead(*db, b));
        tarvolen::core::mainwindow::CancelTradeBets(*db, tradeOf(b));
        EXPECT_EQ(result(runQueued("cancelOrders")), "1 WAITS FOR READ");
        runDueLookUps();
        EXPECT_FALSE(HeldForRead(*db, b));
        if (has(what, "Exit")) {
            exitProgram();
            EXPECT_GT(restingInAll(), 0);
        }
        runCancels();
        EXPECT_EQ(restingInAll(), 0) << tradeNote(b);
        EXPECT_EQ(openJobs("placeOrders"), 0);
        EXPECT_EQ(
            db->queryInt("SELECT count(*) FROM tbl_Bets WHERE ID_Trade = ? AND Status IN ('N', 'U', 'P') "
                         "AND ifnull(Deleted, 0) = 0",
                         tradeOf(b))
                .value_or(-1),
            0);
        EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_Bets WHERE ifnull(SkipThrottle, 0) <> 0 AND "
                               "ifnull(Deleted, 0) = 0 AND Status IN ('U', 'P')")
                      .value_or(-1),
                  0);
        SimBettingCall(sim, "cancelOrders", nlohmann::json{{"marketId", marketId}}.dump());
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1");
        closeOpenJobs();
        ASSERT_TRUE(sim->setRunnerPrice(marketId, sel1, 3.0));
    }
}

// A cancel the user asks for while the bet's placement is on its way: a placement not sent yet sends
// nothing; one sent waits for its outcome and goes once the bet holds its order; one the exchange
// answers TIMEOUT and places minutes later (after its look-ups gave the bet up) is cancelled as it
// turns up, not adopted. Nothing the user cancelled rests.
TEST_F(OrderHolds, AUserCancelOfABetBeingPlacedStopsOrFollowsThePlacement) {
    enum class Placement { NotSent, AnswerCut, PlacedLate };
    for (const Placement p : {Placement::NotSent, Placement::AnswerCut, Placement::PlacedLate}) {
        SCOPED_TRACE(p == Placement::NotSent     ? "the placement not sent yet"
                     : p == Placement::AnswerCut ? "the placement sent, its answer cut"
                                                 : "answered TIMEOUT, placed 131 s later");
        const bool sent = p != Placement::NotSent;
        const int64_t b = bet({.size = 5, .price = 900});
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES "
            "('placeOrders', ?, "
            "1, 1)",
            std::to_string(b));
        if (p == Placement::AnswerCut)
            sim->injectFailure({.rpcMethod = "placeOrders", .truncate = true, .process = true});
        if (p == Placement::PlacedLate)
            sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT", .placeLateMs = 131000});
        if (sent) {
            EXPECT_EQ(result(runQueued("placeOrders")).substr(0, 2), "0 ");
            EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "N 2");
        }
        tarvolen::core::mainwindow::CancelTradeBets(*db, tradeOf(b));
        EXPECT_EQ(result(runQueued("cancelOrders")), sent ? "1 WAITS FOR READ" : "1 SKIP");
        if (p == Placement::AnswerCut) {
            EXPECT_TRUE(has(tradeNote(b), "the bet's placement is under way")) << tradeNote(b);
            runLookUps(b);
            EXPECT_EQ(betText("Status", b), "U");
            EXPECT_EQ(result(runQueued("cancelOrders")), "1 OK");
        } else if (p == Placement::PlacedLate) {
            EXPECT_EQ(runLookUps(b).back().second, "0 NO BF BET ID");
            EXPECT_EQ(result(runQueued("cancelOrders")), "1 SKIP");  // nothing on the exchange yet
            sim->advanceClock(132000);
            ASSERT_EQ(restingInAll(), 5);
            const auto found = runLookUps(b, 20, true);
            ASSERT_FALSE(found.empty());
            EXPECT_EQ(found.front().second, "1 OK");
            EXPECT_TRUE(has(tradeNote(b), "not adopted, the user cancelled it while it was being placed"))
                << tradeNote(b);
            EXPECT_EQ(betText("(BF_Bet_ID IS NOT NULL)", b), "1");  // the late order recorded, cancelled
            EXPECT_EQ(tradeStatus(b), "C 1");
        } else {
            EXPECT_EQ(result(runQueued("placeOrders")), "1 SKIP");
        }
        EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
        EXPECT_EQ(restingInAll(), 0);
        EXPECT_EQ(placementsSent(), sent ? 1 : 0);
        EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_OrderHolds").value_or(-1), 0);
        closeOpenJobs();
        sim->clearRequests();
    }
}

}  // namespace
