// A connection that drops after the exchange took a placement and before its answer came:
// libcurl sends the request again by itself on a new connection. The log says so, naming the
// call, and the customer reference keeps the exchange from placing the bet twice.

#include <mutex>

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

TEST_F(OrdersTest, APlacementTheHttpClientSendsTwicePlacesOneBet) {
    std::mutex logMutex;
    std::vector<std::string> log;
    const int sink = tarvolen::core::addLogSink([&](const tarvolen::core::LogEvent& e) {
        std::lock_guard lock(logMutex);
        log.emplace_back(e.text);
    });
    DroppingProxy proxy(sim->port());
    const std::string betting = proxy.base() + "/exchange/betting/json-rpc/v1";
    tarvolen::core::exchange::CloseThreadConnections();
    tarvolen::core::exchange::ConfigureBridge(tarvolen::core::exchange::BridgeSettingsFor(
        betting, sim.baseUrl(), sim.appKey(), fresh.dir().path() / "silks"));
    cfg("DefaultEndPoint", betting);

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
    tarvolen::core::exchange::ConfigureBridge(tarvolen::core::exchange::BridgeSettingsFor(
        sim.bettingUrl(), sim.baseUrl(), sim.appKey(), fresh.dir().path() / "silks"));
    int orders = 0;
    for (const auto& o : exchangeOrders()) orders += o.value("customerOrderRef", "") == ref ? 1 : 0;
    EXPECT_EQ(orders, 1);
    tarvolen::core::removeLogSink(sink);
}

}  // namespace
