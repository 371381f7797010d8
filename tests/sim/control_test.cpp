// The control interface over HTTP, the simulated clock, and the placement modes tests need.
#include <algorithm>
#include <thread>

#include "sim_client.h"

namespace {

// Adds a helper for the simulator's control endpoints next to the JSON-RPC client, session token
// and book and result helpers the base fixture provides.
class ControlTest : public SimTest {
  protected:
    // Posts the JSON body to /control/<action> and parses the answer; with no answer the
    // expectation fails and a null Json comes back.
    Json httpControl(const std::string& action, const Json& body = Json::object()) {
        auto res = cli->Post(("/control/" + action).c_str(), body.dump(), "application/json");
        EXPECT_TRUE(res);
        return res ? Json::parse(res->body) : Json();
    }
};

TEST_F(ControlTest, ClockAndMarketStateOverHttp) {
    // The clock starts at the fixture's configured start time, and advance moves it by whole
    // seconds, as seen both over HTTP and through the simulator object.
    const std::int64_t start = httpControl("now")["nowMs"];
    EXPECT_EQ(start, 1777640400000LL);
    EXPECT_EQ(httpControl("advance", {{"seconds", 90}})["nowMs"], start + 90'000);
    EXPECT_EQ(sim->nowMs(), start + 90'000);

    const std::string id = openWinMarket(60)["marketId"];
    // The version is kept to prove that a change of state publishes a new book.
    const int version = book(id)["version"];
    EXPECT_TRUE(httpControl("marketState", {{"marketId", id}, {"state", "SUSPENDED"}})["ok"].get<bool>());
    Json b = book(id);
    EXPECT_EQ(b["status"], "SUSPENDED");
    EXPECT_GT(b["version"].get<int>(), version);
    // A suspended market offers no prices to back.
    EXPECT_TRUE(b["runners"][0]["ex"]["availableToBack"].empty());
    EXPECT_TRUE(httpControl("marketState", {{"marketId", id}, {"state", "INPLAY"}})["ok"].get<bool>());
    b = book(id);
    EXPECT_TRUE(b["inplay"].get<bool>());
    // Turning the market in play also gives it a bet delay of 1 in its book.
    EXPECT_EQ(b["betDelay"], 1);
    // An unknown market id and an unknown action both answer with ok false.
    EXPECT_FALSE(httpControl("marketState", {{"marketId", "1.999"}, {"state", "OPEN"}})["ok"].get<bool>());
    EXPECT_FALSE(httpControl("noSuchAction")["ok"].get<bool>());
    // The scenario around the clock: markets before the off, in play and closed.
    const Json all = httpControl("markets", {{"eventTypeIds", {"7"}}})["markets"];
    // A closed market is counted as closed first; of the rest, the inplay flag decides, and
    // everything else counts as before the off.
    int before = 0, inplay = 0, closed = 0;
    for (const Json& m : all) {
        if (m["status"] == "CLOSED")
            ++closed;
        else if (m["inplay"].get<bool>())
            ++inplay;
        else
            ++before;
    }
    EXPECT_GT(before, 20);
    EXPECT_GT(inplay, 0);
    EXPECT_GT(closed, 5);
}

// An async placement answers PENDING without a bet id, yet the order is held at once and lists
// with a bet id.
TEST_F(ControlTest, AsyncPlacementAndTheTwoTimeoutModes) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = book(id)["runners"][0]["selectionId"];
    // A back of 2 at 1000 is far from the book, so it rests unmatched and stays listed.
    Json p = {{"marketId", id},
              {"async", true},
              {"instructions",
               {{{"selectionId", sel},
                 {"side", "BACK"},
                 {"orderType", "LIMIT"},
                 {"customerOrderRef", "async-1"},
                 {"limitOrder", {{"size", 2.0}, {"price", 1000.0}, {"persistenceType", "LAPSE"}}}}}}};
    Json r = result("placeOrders", p);
    EXPECT_EQ(r["instructionReports"][0]["orderStatus"], "PENDING");
    EXPECT_FALSE(r["instructionReports"][0].contains("betId"));
    const Json found = result("listCurrentOrders", {{"customerOrderRefs", {"async-1"}}})["currentOrders"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0]["betId"].get<std::string>().empty());

    // The timeout modes below use synchronous placement.
    p.erase("async");
    // Both modes answer TIMEOUT for the call and for the instruction; only TIMEOUT leaves the
    // order held, while TIMEOUT_LAPSED holds none.
    for (const char* mode : {"TIMEOUT", "TIMEOUT_LAPSED"}) {
        httpControl("fail", {{"method", "placeOrders"}, {"errorCode", mode}});
        // Each mode gets its own reference, so the count of held orders measures that mode alone.
        p["instructions"][0]["customerOrderRef"] = mode;
        r = result("placeOrders", p);
        EXPECT_EQ(r["status"], "TIMEOUT");
        EXPECT_EQ(r["instructionReports"][0]["status"], "TIMEOUT");
        const std::size_t n =
            result("listCurrentOrders", {{"customerOrderRefs", {mode}}})["currentOrders"].size();
        EXPECT_EQ(n, std::string(mode) == "TIMEOUT" ? 1u : 0u) << mode;
    }
}

TEST_F(ControlTest, UnreadableAnswersAndOrdersTheProgramNeverSent) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = book(id)["runners"][0]["selectionId"];
    // Builds the whole JSON-RPC envelope as text, so raw() can send it and hand back the answer
    // unparsed, readable or not.
    auto placementBody = [&](const std::string& ref) {
        Json body{{"jsonrpc", "2.0"},
                  {"method", "SportsAPING/v1.0/placeOrders"},
                  {"id", 1},
                  {"params",
                   {{"marketId", id},
                    {"instructions",
                     {{{"selectionId", sel},
                       {"side", "BACK"},
                       {"orderType", "LIMIT"},
                       {"customerOrderRef", ref},
                       {"limitOrder", {{"size", 2.0}, {"price", 1000.0}, {"persistenceType", "LAPSE"}}}}}}}}};
        return body.dump();
    };
    auto placement = [&](const std::string& ref) { return raw(placementBody(ref)); };
    // Counts the held orders with the given reference, which shows whether the failed call was
    // still performed.
    auto held = [&](const std::string& ref) {
        return result("listCurrentOrders", {{"customerOrderRefs", {ref}}})["currentOrders"].size();
    };
    // A 2xx answer that cannot be read: cut in half, or another text; the call is performed or not.
    struct Case {
        Json fail;
        const char* ref;
        std::size_t placed;
    } cases[] = {
        {{{"method", "placeOrders"}, {"truncate", true}}, "cut", 1},
        {{{"method", "placeOrders"}, {"body", "<html><body>Bad gateway</body></html>"}}, "html", 0},
        {{{"method", "placeOrders"}, {"body", R"({"jsonrpc":"2.0","result":[1]})"}, {"process", true}},
         "typed",
         1},
    };
    for (const Case& c : cases) {
        httpControl("fail", c.fail);
        const std::string text = placement(c.ref);
        // The answer text must either fail to parse or be the replacement holding [1].
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded() || text.find("[1]") != std::string::npos)
            << text;
        EXPECT_EQ(held(c.ref), c.placed) << c.ref;
    }
    // A huge answer: the call performed and answered whole, padded with blanks, still readable.
    httpControl("fail", {{"method", "placeOrders"}, {"padBytes", 3 << 20}});
    const std::string huge = placement("huge");
    EXPECT_GT(huge.size(), std::size_t{3} << 20);
    // Parsing without exceptions; a missing result or status gives an empty text and fails the
    // check.
    EXPECT_EQ(Json::parse(huge, nullptr, false).value("result", Json::object()).value("status", ""),
              "SUCCESS");
    EXPECT_EQ(held("huge"), 1u);
    // An HTTP error in place of the answer: the call is performed first only when asked.
    for (const bool process : {false, true}) {
        const std::string ref = process ? "lost" : "refused";
        httpControl("fail", {{"method", "placeOrders"}, {"httpStatus", 500}, {"process", process}});
        // Posted directly rather than through raw(), so the HTTP status can be read.
        auto res = cli->Post("/exchange/betting/json-rpc/v1",
                             {{"X-Application", sim.appKey()}, {"X-Authentication", token}},
                             placementBody(ref), "application/json");
        ASSERT_TRUE(res) << ref;
        EXPECT_EQ(res->status, 500) << ref;
        EXPECT_EQ(held(ref), process ? 1u : 0u) << ref;
    }
    // An order placed through the control interface, with and without a reference.
    const Json placed = httpControl("placeOrder", {{"marketId", id},
                                                   {"selectionId", sel},
                                                   {"side", "BACK"},
                                                   {"size", 2.0},
                                                   {"price", 1000.0},
                                                   {"customerOrderRef", "tv5-1"}});
    ASSERT_TRUE(placed["ok"].get<bool>()) << placed.dump();
    const Json found = result("listCurrentOrders", {{"customerOrderRefs", {"tv5-1"}}})["currentOrders"];
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["betId"], placed["betId"]);
    // The direct call with an empty reference also yields a bet id, here for a lay at 1.01.
    EXPECT_FALSE(sim->placeOrder(id, sel, "LAY", 2.0, 1.01, "").empty());
    // An unknown username makes the control placement answer ok false.
    EXPECT_FALSE(httpControl("placeOrder", {{"marketId", id},
                                            {"selectionId", sel},
                                            {"size", 2.0},
                                            {"price", 1000.0},
                                            {"username", "nobody"}})["ok"]
                     .get<bool>());
}

TEST_F(ControlTest, AFieldLeftOutOfOneOrderOfEveryAnswerUntilCleared) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = book(id)["runners"][0]["selectionId"];
    // Three resting backs that lapse at the close.
    for (const char* ref : {"a", "b", "c"})
        ASSERT_FALSE(sim->placeOrder(id, sel, "BACK", 2.0, 1000, ref).empty());
    ASSERT_TRUE(sim->settleMarket(id, {sel}));
    const Json lapsed = {{"betStatus", "LAPSED"}, {"marketIds", {id}}};
    // Counts the orders in an answer that have no sizeCancelled field.
    auto lacking = [&](const Json& orders) {
        int n = 0;
        for (const Json& o : orders) n += o.contains("sizeCancelled") ? 0 : 1;
        return n;
    };
    // Before any failure is armed, every lapsed order carries the field.
    ASSERT_EQ(lacking(result("listClearedOrders", lapsed)["clearedOrders"]), 0);

    // persistent keeps the omission armed for every later call until it is cleared.
    httpControl("fail",
                {{"method", "listClearedOrders"}, {"omitField", "sizeCancelled"}, {"persistent", true}});
    // A failure for one call is met first; the persistent one stays armed behind it.
    httpControl("fail", {{"method", "listClearedOrders"}, {"httpStatus", 500}});
    auto res = cli->Post("/exchange/betting/json-rpc/v1",
                         {{"X-Application", sim.appKey()}, {"X-Authentication", token}},
                         Json{{"jsonrpc", "2.0"},
                              {"method", "SportsAPING/v1.0/listClearedOrders"},
                              {"params", lapsed},
                              {"id", 1}}
                             .dump(),
                         "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // Three calls in a row each leave the field out of exactly one of the three orders, while
    // other fields such as betId stay.
    for (int i = 0; i < 3; ++i) {
        const Json orders = result("listClearedOrders", lapsed)["clearedOrders"];
        ASSERT_EQ(orders.size(), 3u);
        EXPECT_EQ(lacking(orders), 1) << orders.dump();
        EXPECT_TRUE(orders[0].contains("betId"));
    }
    // A batch: one order left out of each call's answer.
    const Json batch = Json::parse(raw(Json::array({{{"jsonrpc", "2.0"},
                                                     {"method", "SportsAPING/v1.0/listClearedOrders"},
                                                     {"params", lapsed},
                                                     {"id", 1}},
                                                    {{"jsonrpc", "2.0"},
                                                     {"method", "SportsAPING/v1.0/listClearedOrders"},
                                                     {"params", lapsed},
                                                     {"id", 2}}})
                                           .dump()));
    ASSERT_EQ(batch.size(), 2u);
    for (const Json& a : batch) EXPECT_EQ(lacking(a["result"]["clearedOrders"]), 1);
    // Other calls are untouched.
    EXPECT_TRUE(result("listCurrentOrders", {{"marketIds", {id}}})["currentOrders"].empty());

    // clearFailures answers how many armed failures it removed: none for placeOrders, and only the
    // persistent one for listClearedOrders, as the 500 was already spent.
    EXPECT_EQ(httpControl("clearFailures", {{"method", "placeOrders"}})["cleared"], 0);
    EXPECT_EQ(httpControl("clearFailures", {{"method", "listClearedOrders"}})["cleared"], 1);
    EXPECT_EQ(lacking(result("listClearedOrders", lapsed)["clearedOrders"]), 0);
    // Without a name every armed failure goes.
    sim->injectFailure({.rpcMethod = "placeOrders", .count = 3});
    sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true});
    EXPECT_EQ(sim->clearFailures(), 2);
}

TEST_F(ControlTest, AnotherAccountTakesPartOfARestingOrderAtItsPrice) {
    // Adding a second account for the other side; a repeat add answers added false, and an account
    // without a password is refused.
    const Json other = {{"username", "crosser"}, {"password", "pw"}, {"balance", 100000}};
    EXPECT_TRUE(httpControl("addAccount", other)["added"].get<bool>());
    EXPECT_FALSE(httpControl("addAccount", other)["added"].get<bool>());  // there already: unchanged
    EXPECT_FALSE(httpControl("addAccount", {{"username", "nopassword"}})["ok"].get<bool>());

    const std::string id = openWinMarket(60)["marketId"];
    const Json before = book(id);
    const std::int64_t sel = before["runners"][0]["selectionId"];
    // asked comes from the best back price through nextPrice, and the back placed there rests
    // unmatched until crossed.
    const double asked = nextPrice(before["runners"][0]["ex"]["availableToBack"][0]["price"], 3);
    const std::string betId = placeLimit(id, sel, "BACK", asked, 10.0)["instructionReports"][0]["betId"];
    // The resting back shows on the lay side of the book at its own price.
    const Json layBefore = book(id)["runners"][0]["ex"]["availableToLay"];

    // The other account takes 4 of the 10, leaving the order executable with 6 remaining and an
    // average matched price equal to its own price.
    const Json crossed = httpControl("cross", {{"betId", betId}, {"size", 4.0}, {"username", "crosser"}});
    ASSERT_TRUE(crossed["ok"].get<bool>()) << crossed.dump();
    Json mine = result("listCurrentOrders", {{"betIds", {betId}}})["currentOrders"][0];
    EXPECT_EQ(mine["status"], "EXECUTABLE");
    EXPECT_DOUBLE_EQ(mine["sizeMatched"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(mine["sizeRemaining"].get<double>(), 6.0);
    EXPECT_DOUBLE_EQ(mine["averagePriceMatched"].get<double>(), asked);
    // The offers in front of the order are left alone: only the order's own rest went down.
    const Json layAfter = book(id)["runners"][0]["ex"]["availableToLay"];
    // Every lay level keeps its size except the single level at asked, which drops by exactly 4.
    ASSERT_EQ(layAfter.size(), layBefore.size());
    int levelsOfTheOrder = 0;
    for (std::size_t i = 0; i < layAfter.size(); ++i) {
        const bool own = layBefore[i]["price"] == asked;
        levelsOfTheOrder += own ? 1 : 0;
        EXPECT_NEAR(layAfter[i]["size"].get<double>(), layBefore[i]["size"].get<double>() - (own ? 4.0 : 0.0),
                    0.001)
            << layAfter.dump();
    }
    EXPECT_EQ(levelsOfTheOrder, 1) << layBefore.dump();
    // The other side is an order of the other account, matched whole.
    const std::string otherToken = sim.login("crosser", "pw");
    auto res = cli->Post("/exchange/betting/json-rpc/v1",
                         {{"X-Application", sim.appKey()}, {"X-Authentication", otherToken}},
                         Json{{"jsonrpc", "2.0"},
                              {"method", "SportsAPING/v1.0/listCurrentOrders"},
                              {"params", {{"betIds", {crossed["betId"]}}}},
                              {"id", 1}}
                             .dump(),
                         "application/json");
    ASSERT_TRUE(res);
    const Json theirs = Json::parse(res->body)["result"]["currentOrders"];
    ASSERT_EQ(theirs.size(), 1u) << res->body;
    EXPECT_EQ(theirs[0]["side"], "LAY");
    EXPECT_EQ(theirs[0]["status"], "EXECUTION_COMPLETE");
    EXPECT_DOUBLE_EQ(theirs[0]["sizeMatched"].get<double>(), 4.0);

    // Refusals: 6.01 is more than the 6 still resting, a size of 0, the order's own account, an
    // unknown account and an unknown bet id.
    struct Case {
        const char* betId;
        double size;
        const char* username;
        const char* error;
    } refused[] = {
        {betId.c_str(), 6.01, "crosser", "INVALID_BET_SIZE"},  // more than rests
        {betId.c_str(), 0, "crosser", "INVALID_BET_SIZE"},
        {betId.c_str(), 1.0, "demo", "INVALID_ACCOUNT"},  // the order's own account
        {betId.c_str(), 1.0, "nobody", "INVALID_ACCOUNT"},
        {"999999999", 1.0, "crosser", "INVALID_BET_ID"},
    };
    for (const Case& c : refused) {
        const Json r = httpControl("cross", {{"betId", c.betId}, {"size", c.size}, {"username", c.username}});
        EXPECT_FALSE(r["ok"].get<bool>()) << c.error;
        EXPECT_EQ(r["error"], c.error);
    }
    // The whole rest may be taken too; then nothing rests to take.
    EXPECT_TRUE(
        httpControl("cross", {{"betId", betId}, {"size", 6.0}, {"username", "crosser"}})["ok"].get<bool>());
    EXPECT_EQ(result("listCurrentOrders", {{"betIds", {betId}}})["currentOrders"][0]["status"],
              "EXECUTION_COMPLETE");
    EXPECT_EQ(httpControl("cross", {{"betId", betId}, {"size", 1.0}, {"username", "crosser"}})["error"],
              "BET_TAKEN_OR_LAPSED");
}

TEST_F(ControlTest, FailuresBoundToAMarketAndTakenBackByTag) {
    const Json list =
        control("markets", {{"eventTypeIds", {"7"}}, {"status", "OPEN"}, {"inplay", false}})["markets"];
    ASSERT_GE(list.size(), 2u);
    const std::string a = list[0]["marketId"], b = list[1]["marketId"];
    const std::int64_t selA = list[0]["runners"][0]["selectionId"],
                       selB = list[1]["runners"][0]["selectionId"];
    const std::string betA = sim->placeOrder(a, selA, "BACK", 2.0, 1000, "");
    const std::string betB = sim->placeOrder(b, selB, "BACK", 2.0, 1000, "");
    ASSERT_FALSE(betA.empty());
    ASSERT_FALSE(betB.empty());
    // Returns the HTTP status of a JSON-RPC call, or -1 when no answer came back.
    auto status = [&](const std::string& method, const Json& params) {
        auto res = cli->Post(
            "/exchange/betting/json-rpc/v1", {{"X-Application", sim.appKey()}, {"X-Authentication", token}},
            Json{{"jsonrpc", "2.0"}, {"method", "SportsAPING/v1.0/" + method}, {"params", params}, {"id", 1}}
                .dump(),
            "application/json");
        return res ? res->status : -1;
    };
    const Json clearedA = {{"betStatus", "SETTLED"}, {"betIds", {betA}}};
    const Json clearedB = {{"betStatus", "SETTLED"}, {"betIds", {betB}}};

    // Met by the first look-up of the market's bets after its close, and by nothing before.
    httpControl(
        "fail",
        {{"method", "listClearedOrders"}, {"marketId", a}, {"marketClosed", true}, {"httpStatus", 500}});
    // The failure needs market a closed, so an open market's look-up is not affected.
    EXPECT_EQ(status("listClearedOrders", clearedA), 200);  // still open
    ASSERT_TRUE(sim->settleMarket(a, {selA}));
    EXPECT_EQ(status("listClearedOrders", clearedB), 200);  // another market
    // After the close, the first look-up naming a is met; the failure had no count, so the next
    // call passes.
    EXPECT_EQ(status("listClearedOrders", clearedA), 500);
    EXPECT_EQ(status("listClearedOrders", clearedA), 200);  // used up

    // Bound to a market that is open: met by a call naming it by id.
    httpControl("fail", {{"method", "listCurrentOrders"}, {"marketId", b}, {"httpStatus", 503}});
    // The failure bound to b leaves calls naming only a alone.
    EXPECT_EQ(status("listCurrentOrders", {{"marketIds", {a}}}), 200);
    EXPECT_EQ(status("listCurrentOrders", {{"marketIds", {b}}}), 503);

    // A tag takes back its own failures only.
    httpControl(
        "fail",
        {{"method", "listCurrentOrders"}, {"httpStatus", 500}, {"persistent", true}, {"tag", "slow"}});
    // Two failures for the same method: a persistent one tagged slow and an untagged one that
    // lasts two calls.
    httpControl("fail", {{"method", "listCurrentOrders"}, {"httpStatus", 502}, {"count", 2}});
    // A tag clears only failures carrying it, so "other" removes nothing and "slow" removes the
    // persistent one.
    EXPECT_EQ(httpControl("clearFailures", {{"method", "listCurrentOrders"}, {"tag", "other"}})["cleared"],
              0);
    EXPECT_EQ(httpControl("clearFailures", {{"tag", "slow"}})["cleared"], 1);
    // With the tagged failure gone, the untagged one answers 502 twice and is then used up.
    EXPECT_EQ(status("listCurrentOrders", {{"betIds", {betB}}}), 502);
    EXPECT_EQ(status("listCurrentOrders", {{"betIds", {betB}}}), 502);
    EXPECT_EQ(status("listCurrentOrders", {{"betIds", {betB}}}), 200);
}

TEST_F(ControlTest, ASettledListThatLeavesOutOneMarketUntilCleared) {
    const Json list = control("markets", {{"eventTypeIds", {"7"}},
                                          {"marketTypeCodes", {"WIN"}},
                                          {"status", "OPEN"},
                                          {"inplay", false}})["markets"];
    ASSERT_GE(list.size(), 2u);
    const std::string a = list[0]["marketId"], b = list[1]["marketId"];
    const std::int64_t selA = list[0]["runners"][0]["selectionId"],
                       selB = list[1]["runners"][0]["selectionId"];
    // A back at 1.01 is matched at once: each market settles one matched order.
    const Json placedA = placeLimit(a, selA, "BACK", 1.01, 2.0)["instructionReports"][0];
    const Json placedB = placeLimit(b, selB, "BACK", 1.01, 2.0)["instructionReports"][0];
    ASSERT_DOUBLE_EQ(placedA["sizeMatched"].get<double>(), 2.0) << placedA.dump();
    ASSERT_DOUBLE_EQ(placedB["sizeMatched"].get<double>(), 2.0) << placedB.dump();
    const std::string betA = placedA["betId"], betB = placedB["betId"];
    // Lists the bet ids of settled orders, sorted, so results compare regardless of the exchange's
    // order.
    auto settled = [&](const Json& params) {
        Json p = params;
        p["betStatus"] = "SETTLED";
        const Json answer = result("listClearedOrders", p);
        std::vector<std::string> ids;
        for (const Json& o : answer["clearedOrders"]) ids.push_back(o["betId"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    using V = std::vector<std::string>;
    const V both = betA < betB ? V{betA, betB} : V{betB, betA};

    // Persistent and bound to a after its close: a's settled orders are withheld from every answer
    // until the tag lag is cleared.
    httpControl("fail", {{"method", "listClearedOrders"},
                         {"marketId", a},
                         {"marketClosed", true},
                         {"withholdMarket", true},
                         {"persistent", true},
                         {"tag", "lag"}});
    ASSERT_TRUE(sim->settleMarket(a, {selA}));
    ASSERT_TRUE(sim->settleMarket(b, {selB}));
    // Asked by its bet, by its market, with the other market's, or with no market named at all:
    // the market's order is not listed, every time, while the other market's is.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(settled({{"betIds", {betA}}}), V{});
        EXPECT_EQ(settled({{"marketIds", {a}}}), V{});
        EXPECT_EQ(settled({{"betIds", {betA, betB}}}), V{betB});
        EXPECT_EQ(settled(Json::object()), V{betB});
    }
    EXPECT_EQ(settled({{"betIds", {betB}}}), V{betB});

    // Clearing the tag removes the one failure, and a's order is listed again, alone or beside
    // b's.
    EXPECT_EQ(httpControl("clearFailures", {{"tag", "lag"}})["cleared"], 1);
    EXPECT_EQ(settled({{"betIds", {betA}}}), V{betA});
    EXPECT_EQ(settled(Json::object()), both);
}

// Runs a separate simulator whose clock advances with real time scaled by the speed factor.
TEST(SimClock, SpeedFactorRunsTheSimulatedClockFaster) {
    auto config = tarvolen::test::SimExchange::manualClockConfig();
    config.speed = 600;  // ten simulated minutes a real second
    tarvolen::test::SimExchange sim(config);
    const auto realStart = std::chrono::steady_clock::now();
    const std::int64_t t0 = sim->nowMs();
    // The sleep lasts at least 100 ms, so at least 99 ms of it must show in the simulated clock
    // even with a millisecond lost to rounding.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::int64_t elapsed = sim->nowMs() - t0;
    const auto real =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart);
    // 600 times the real time that passed, however long the sleep took (in whole milliseconds).
    EXPECT_GE(elapsed, 600 * 99);
    // The upper bound uses the real time measured after the last clock reading, plus one
    // millisecond for rounding.
    EXPECT_LE(elapsed, 600 * (real.count() + 1));
}

}  // namespace

namespace {

// Builds a new simulator every two hours of one day and counts its markets by state from the
// control interface.
TEST(SimScenario, AtEveryHourSomeMarketsAreBeforeTheOffInPlayAndClosed) {
    for (int hour = 0; hour < 24; hour += 2) {
        auto config = tarvolen::test::SimExchange::manualClockConfig(5);
        config.startTimeMs = 1777593600000LL + hour * 3'600'000LL + 17 * 60'000;  // 2026-05-01 at hh:17 UTC
        tarvolen::test::SimExchange sim(config);
        const Json all = Json::parse(sim->control("markets", "{}"))["markets"];
        int before = 0, inplay = 0, closed = 0;
        for (const Json& m : all) {
            if (m["status"] == "CLOSED")
                ++closed;
            else if (m["inplay"].get<bool>())
                ++inplay;
            else if (m["status"] == "OPEN")
                ++before;
        }
        EXPECT_GT(before, 10) << hour;
        EXPECT_GT(inplay, 0) << hour;
        EXPECT_GT(closed, 10) << hour;
    }
}

}  // namespace
