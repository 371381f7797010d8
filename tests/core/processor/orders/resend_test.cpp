// A connection that drops after the exchange took an order call and before its answer came:
// libcurl sends the request again by itself on a new connection. The log says so, naming the
// call, and the customer reference keeps the exchange from placing the bet twice; a reduction,
// which the exchange would make twice, and a move, whose copy the exchange would refuse, are not
// sent again.

#include <chrono>
#include <mutex>

#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/exchange/http_bridge.h"
#include "orders_fixture.h"
#include "support/dropping_proxy.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class RelayedOrdersTest : public LoggedOrdersTest {
  protected:
    // The order calls go through `proxy` from here on (on connections of their own), or straight to
    // the exchange again.
    void throughRelay(DroppingProxy& proxy) {
        const std::string betting = proxy.base() + "/exchange/betting/json-rpc/v1";
        tarvolen::core::exchange::CloseThreadConnections();
        tarvolen::core::exchange::ConfigureBridge(tarvolen::core::exchange::BridgeSettingsFor(
            betting, sim.baseUrl(), sim.appKey(), fresh.dir().path() / "silks"));
        cfg("DefaultEndPoint", betting);
    }
    void straightToTheExchange() {
        tarvolen::core::exchange::ConfigureBridge(tarvolen::core::exchange::BridgeSettingsFor(
            sim.bettingUrl(), sim.baseUrl(), sim.appKey(), fresh.dir().path() / "silks"));
    }
};

TEST_F(RelayedOrdersTest, APlacementTheHttpClientSendsTwicePlacesOneBet) {
    std::mutex logMutex;
    std::vector<std::string> log;
    const int sink = tarvolen::core::addLogSink([&](const tarvolen::core::LogEvent& e) {
        std::lock_guard lock(logMutex);
        log.emplace_back(e.text);
    });
    DroppingProxy proxy(sim->port());
    throughRelay(proxy);

    // A first placement opens the connection the second one goes out on.
    const int64_t first = bet({.size = 5, .price = 900});
    EXPECT_EQ(result(run("placeOrders", std::to_string(first))), "1 OK");
    proxy.dropAfter("placeOrders");
    const int64_t second = bet({.size = 5, .price = 900, .horse = 2});
    const std::string ref = orders::CustomerReference(second, betText("Data", second));
    run("placeOrders", std::to_string(second));

    // Two copies went through; the exchange placed the first and refused the second by its
    // reference, whose answer leaves the bet to the look-ups.
    int copies = 0;
    for (const std::string& body : proxy.bodies())
        copies += has(body, ref) && has(body, "placeOrders") ? 1 : 0;
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", second), "N 2");
    EXPECT_TRUE(has(tradeNote(second), "DUPLICATE_TRANSACTION")) << tradeNote(second);
    {
        std::lock_guard lock(logMutex);
        int lines = 0;
        for (const auto& l : log)
            lines +=
                has(l,
                    "WARNING: HTTP: placeOrders went out 2 times: the connection closed before an answer "
                    "came")
                    ? 1
                    : 0;
        EXPECT_EQ(lines, 1);
    }
    runLookUps(second);
    EXPECT_EQ(betText("Status || ' ' || (BF_Bet_ID IS NOT NULL)", second), "U 1");
    // The exchange itself, without the relay.
    straightToTheExchange();
    int orders = 0;
    for (const auto& o : exchangeOrders()) orders += o.value("customerOrderRef", "") == ref ? 1 : 0;
    EXPECT_EQ(orders, 1);
    tarvolen::core::removeLogSink(sink);
}

// A bet below the minimum went out as its stake and the minimum at the holding price; its
// reduction (the minimum cancelled) is carried out and the connection closes before its answer.
// A second copy would cancel the stake as well: it is not sent. The next try reads the order, finds
// it reduced and moves it to the bet's price.
TEST_F(RelayedOrdersTest, AReductionWhoseConnectionClosesUnansweredGoesOutOnceAndTheBetIsMoved) {
    DroppingProxy proxy(sim->port());
    throughRelay(proxy);

    const int64_t b = placed({.side = "B", .size = 0.5, .price = 900});  // opens the connection
    ASSERT_EQ(betText("IsBelowMin", b), "1");
    proxy.dropAfter("sizeReduction");
    const int64_t reduction = runQueued("cancelOrders");
    EXPECT_TRUE(has(result(reduction), "0 ")) << result(reduction);
    EXPECT_EQ(logLines("cancelOrders lost its answer: the connection closed before an answer came; not sent "
                       "again"),
              1);

    // The rest of the procedure, in the order its jobs fall due.
    for (int n = 0; n < 20; ++n) {
        auto id = db->queryInt(
            "SELECT ID FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND process IN ('cancelOrders', "
            "'replaceOrders', 'updateOrders', 'listCurrentOrders') ORDER BY ifnull(DateStart, ''), ID LIMIT "
            "1");
        if (!id) break;
        if (auto start = tarvolen::core::ParseJobTimestamp(
                text("SELECT ifnull(DateStart, '') FROM tbl_SysRetrieve2 WHERE ID = ?", *id))) {
            const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(*start - clock.now());
            if (ahead.count() > 0) clock.offset += ahead + std::chrono::milliseconds(1);
        }
        runId(*id);
    }
    int reductions = 0;
    for (const std::string& body : proxy.bodies()) reductions += has(body, "sizeReduction") ? 1 : 0;
    EXPECT_EQ(reductions, 1);
    EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || RequiredSize || ' ' || RequiredPrice", b),
              "U 0 0.5 900.0");
    straightToTheExchange();
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["sizeRemaining"].get<double>(), 0.5);
    EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 900.0);
}

// A move the exchange made, whose connection closes before its answer: a copy would be refused (the
// order is moved already) and that refusal read as the move's answer. It goes out once; its answer
// lost, the next ask of the bet's order finds the order the move put in its place, and the bet holds
// it; a sweep then finds no order that no bet holds.
TEST_F(RelayedOrdersTest, AMoveWhoseConnectionClosesUnansweredGoesOutOnceAndTheBetHoldsItsNewOrder) {
    DroppingProxy proxy(sim->port());
    throughRelay(proxy);

    const int64_t b = placed({.size = 5, .price = 900});  // opens the connection
    const std::string oldId = betText("BF_Bet_ID", b);
    db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
    proxy.dropAfter("replaceOrders");
    const int64_t move = run("replaceOrders", std::to_string(b));
    EXPECT_TRUE(has(result(move), "0 ")) << result(move);
    EXPECT_EQ(logLines("replaceOrders lost its answer: the connection closed before an answer came; not sent "
                       "again"),
              1);
    int moves = 0;
    for (const std::string& body : proxy.bodies()) moves += has(body, "replaceOrders") ? 1 : 0;
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || ReCheckRequired", b), oldId + " 1");
    // Noted as a move whose answer was lost: the look-ups wait for the order it put in place.
    EXPECT_EQ(text("SELECT parameters3 FROM tbl_SysRetrieve2 WHERE ID = ?", move), oldId);

    // The clock's next ask of the open bets names the flagged bet's order.
    EXPECT_EQ(result(run("listCurrentOrders", ids(b))), "1 OK");
    const std::string held =
        betText("Status || ' ' || BF_Bet_ID || ' ' || RequiredPrice || ' ' || ReCheckRequired", b);
    EXPECT_EQ(result(run("listCurrentOrders", "", "", "sweep")), "1 OK");
    EXPECT_EQ(logLines("that no bet held"), 0);
    EXPECT_EQ(logLines("taken over as a bet of its own"), 0);
    straightToTheExchange();
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_NE(orders[0]["betId"].get<std::string>(), oldId);
    EXPECT_EQ(orders[0]["priceSize"]["price"].get<double>(), 800.0);
    EXPECT_EQ(held, "U " + orders[0]["betId"].get<std::string>() + " 800.0 0");
}

// A move the exchange made whose answer is lost, queued as the engine queues its moves (tried up to
// three times): no copy goes out, by the HTTP client or by the job's retry. The look-up of the order
// is queued at once, whatever other look-up names the order. Its first ask spoiled, or the order the
// move put in place not listed yet, it asks afresh 3 s later, and the bet holds that order.
TEST_F(RelayedOrdersTest, AMoveWhoseAnswerIsLostIsNotSentAgainAndItsOrderIsReadAtOnce) {
    struct Case {
        const char* name;
        bool connectionCloses;    // else the answer comes cut
        bool newOrderListedLate;  // else the look-up's first ask is answered HTTP 500
    };
    int horse = 0;
    for (const Case& c : {Case{"connection closed unanswered, ask spoiled", true, false},
                          Case{"answer cut, new order listed late", false, true}}) {
        SCOPED_TRACE(c.name);
        DroppingProxy proxy(sim->port());
        throughRelay(proxy);
        const int64_t b = placed({.size = 5, .price = 900, .horse = 1 + horse++});
        const std::string oldId = betText("BF_Bet_ID", b);
        // The clock's ask of the open bets names it already, and waits.
        db->execute("INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('listCurrentOrders', ?)",
                    ids(b));
        db->execute("UPDATE tbl_Bets SET UpdateSize = RequiredSize, UpdatePrice = 800 WHERE ID = ?", b);
        if (c.connectionCloses)
            proxy.dropAfter("replaceOrders");
        else
            sim->injectFailure({.rpcMethod = "replaceOrders", .truncate = true, .process = true});
        db->execute(
            "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts) VALUES "
            "('replaceOrders', "
            "?, 1, 3)",
            std::to_string(b));
        const int64_t move = db->lastInsertRowId();
        runId(move);
        EXPECT_TRUE(has(result(move), "0 ")) << result(move);
        EXPECT_EQ(openJobs("replaceOrders"), 0);
        const auto lookUp = db->queryInt(
            "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters = ? AND "
            "parameters2 = ? AND ifnull(completed, 0) = 0 AND DateStart IS NULL",
            ids(b), std::string(orders::kMoveLookUp));
        ASSERT_TRUE(lookUp);

        if (c.newOrderListedLate)
            sim->injectFailure({.rpcMethod = "listCurrentOrders",
                                .bodyContains = "customerOrderRefs",
                                .answerBody = R"({"jsonrpc":"2.0","result":{"currentOrders":[],)"
                                              R"("moreAvailable":false}})"});
        else
            sim->injectFailure({.rpcMethod = "listCurrentOrders", .httpStatus = 500});
        runId(*lookUp);
        EXPECT_TRUE(has(result(*lookUp), "0 ")) << result(*lookUp);
        const auto again = db->queryInt(
            "SELECT ID FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters2 = ? AND "
            "ifnull(completed, 0) = 0",
            std::string(orders::kMoveLookUp));
        ASSERT_TRUE(again);
        clock.offset += std::chrono::seconds(3);
        runId(*again);
        EXPECT_EQ(result(*again), "1 OK");

        int moves = 0;
        for (const std::string& body : proxy.bodies()) moves += has(body, "replaceOrders") ? 1 : 0;
        EXPECT_EQ(moves, 1);
        straightToTheExchange();
        std::string newId;
        for (const auto& o : exchangeOrders())
            if (o.value("customerOrderRef", "") == ref(b)) {
                EXPECT_TRUE(newId.empty()) << "a second order of the bet: " << o.dump();
                newId = o["betId"].get<std::string>();
                EXPECT_EQ(o["priceSize"]["price"].get<double>(), 800.0);
            }
        EXPECT_NE(newId, oldId);
        EXPECT_EQ(betText("Status || ' ' || BF_Bet_ID || ' ' || RequiredPrice || ' ' || ReCheckRequired", b),
                  "U " + newId + " 800.0 0");
    }
}

}  // namespace
