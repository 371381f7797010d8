// Orders through plain HTTP: matching, resting bets, lapsing, settlement, changes, funds.
#include <cmath>

#include "sim_client.h"

namespace {

class OrdersTest : public SimTest {
  protected:
    // The first runner's id and its full ladder of a market.
    std::int64_t runnerAt(const Json& b, int i) {
        // Reads the selectionId of the runner at index i of a market book; the cast gives the
        // unsigned index that Json's array operator takes.
        return b["runners"][static_cast<std::size_t>(i)]["selectionId"];
    }

    // Gives a null Json when listCurrentOrders returns no order for the id, so tests can use
    // is_null() to show that a bet was cancelled, lapsed, replaced or settled rather than only
    // changed.
    Json currentOrder(const std::string& betId) {
        const Json r = result("listCurrentOrders", {{"betIds", {betId}}});
        return r["currentOrders"].empty() ? Json() : r["currentOrders"][0];
    }

    // Returns the whole clearedOrders array filtered by one status and one bet id, so size() tells
    // whether the bet was cleared with that status, and [0] is its single record.
    Json cleared(const std::string& betId, const std::string& status) {
        return result("listClearedOrders", {{"betStatus", status}, {"betIds", {betId}}})["clearedOrders"];
    }

    // Tests read availableToBetBalance as 1000.0 when no money is at risk, and expect it to fall
    // by each unmatched back stake and rise again as bets lapse or are cancelled.
    double funds() { return result("getAccountFunds", Json::object(), true)["availableToBetBalance"]; }
};

// Backs at the second price so that both ladder levels qualify; for a back, a lower asked price
// accepts every better price above it.
TEST_F(OrdersTest, BackAtOrBelowBestPriceMatchesInFullAtTheBestPrices) {
    const std::string id = openWinMarket(60)["marketId"];
    const Json before = book(id);
    const std::int64_t sel = runnerAt(before, 0);
    const Json back = before["runners"][0]["ex"]["availableToBack"];
    // Two levels are needed: the bet takes all of the first and part of the second.
    ASSERT_GE(back.size(), 2u);
    const double p0 = back[0]["price"], s0 = back[0]["size"], p1 = back[1]["price"], s1 = back[1]["size"];
    // Take all of the best level and 1.00 of the next; ask for the second price.
    const double size = std::round((s0 + 1.0) * 100) / 100;
    const Json report = placeLimit(id, sel, "BACK", p1, size);
    ASSERT_EQ(report["status"], "SUCCESS") << report.dump();
    const Json& ir = report["instructionReports"][0];
    EXPECT_EQ(ir["orderStatus"], "EXECUTION_COMPLETE");
    EXPECT_DOUBLE_EQ(ir["sizeMatched"].get<double>(), size);
    // Weighted average of both fills, to pennies: with p0 = 3.00, s0 = 25.37 and p1 = 3.05, (76.11
    // + 3.05) / 26.37 = 3.0019, which rounds to 3.00.
    const double avg = std::round((p0 * s0 + p1 * 1.0) / size * 100) / 100;
    EXPECT_DOUBLE_EQ(ir["averagePriceMatched"].get<double>(), avg);
    // The money taken is gone from the book.
    const Json after = book(id)["runners"][0]["ex"]["availableToBack"];
    // The emptied first level drops out, so the second price becomes the best back with 1.00 less
    // on it.
    EXPECT_DOUBLE_EQ(after[0]["price"].get<double>(), p1);
    EXPECT_NEAR(after[0]["size"].get<double>(), s1 - 1.0, 0.001);
    // A lay at or above the best lay price matches too, at the resting price.
    const Json lay = before["runners"][1]["ex"]["availableToLay"];
    // The asked lay price is worse for the layer than the best lay on offer, so the bet should
    // fill at once, and the expected price is the resting lay[0] price, not the asked one.
    const Json layReport = placeLimit(id, runnerAt(before, 1), "LAY", nextPrice(lay[0]["price"], 3), 2.0);
    EXPECT_DOUBLE_EQ(layReport["instructionReports"][0]["sizeMatched"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(layReport["instructionReports"][0]["averagePriceMatched"].get<double>(),
                     lay[0]["price"].get<double>());
}

// A back priced higher than any offer has nothing to match against and must wait on the book.
TEST_F(OrdersTest, BetAboveTheBestPriceRestsAndMatchesWhenThePriceComes) {
    const std::string id = openWinMarket(60)["marketId"];
    const Json b = book(id);
    const std::int64_t sel = runnerAt(b, 2);
    const double bestBack = b["runners"][2]["ex"]["availableToBack"][0]["price"];
    // The asked price is derived from the best back by nextPrice, so no current back offer meets
    // it.
    const double asked = nextPrice(bestBack, 3);
    const Json report = placeLimit(id, sel, "BACK", asked, 3.0);
    const Json& ir = report["instructionReports"][0];
    EXPECT_EQ(ir["orderStatus"], "EXECUTABLE");
    EXPECT_DOUBLE_EQ(ir["sizeMatched"].get<double>(), 0.0);
    const std::string betId = ir["betId"];
    // The unmatched back is offered to layers at its price.
    const Json layBefore = b["runners"][2]["ex"]["availableToLay"];
    const Json layAfter = book(id)["runners"][2]["ex"]["availableToLay"];
    double sizeBefore = 0, sizeAfter = 0;
    for (const Json& l : layBefore) sizeBefore += l["price"] == asked ? l["size"].get<double>() : 0.0;
    for (const Json& l : layAfter) sizeAfter += l["price"] == asked ? l["size"].get<double>() : 0.0;
    // The difference must be the 3.00 stake, whatever was already offered at that price.
    EXPECT_NEAR(sizeAfter - sizeBefore, 3.0, 0.001) << layAfter.dump();
    Json o = currentOrder(betId);
    EXPECT_EQ(o["status"], "EXECUTABLE");
    EXPECT_DOUBLE_EQ(o["sizeRemaining"].get<double>(), 3.0);
    // The price drifts out to the asked price: the bet is matched at it.
    ASSERT_TRUE(sim->setRunnerPrice(id, sel, asked));
    o = currentOrder(betId);
    EXPECT_EQ(o["status"], "EXECUTION_COMPLETE");
    EXPECT_DOUBLE_EQ(o["sizeMatched"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(o["averagePriceMatched"].get<double>(), asked);
    EXPECT_TRUE(o.contains("matchedDate"));
}

// Two 2.00 backs at 1000 stay unmatched; only their persistence types differ, so any difference at
// the off comes from that setting.
TEST_F(OrdersTest, LapseBetLapsesAtTheOffAndPersistBetStays) {
    const Json m = openWinMarket(20);
    const std::string id = m["marketId"];
    const Json b = book(id);
    const int version = b["version"];
    const std::int64_t sel = runnerAt(b, 0);
    const std::string lapseId =
        placeLimit(id, sel, "BACK", 1000, 2.0, "LAPSE")["instructionReports"][0]["betId"];
    const std::string persistId =
        placeLimit(id, sel, "BACK", 1000, 2.0, "PERSIST")["instructionReports"][0]["betId"];
    // 1000 minus the two unmatched 2.00 stakes gives 996.
    EXPECT_NEAR(funds(), 996.0, 0.001);
    // Run the clock past the off.
    sim->advanceClock(parseTime(m["offTime"]) - sim->nowMs() + 1000);
    const Json after = book(id);
    EXPECT_TRUE(after["inplay"].get<bool>());
    EXPECT_EQ(after["status"], "OPEN");
    // Turning in-play must change the book's version, so clients polling by version see it.
    EXPECT_GT(after["version"].get<int>(), version);
    EXPECT_TRUE(currentOrder(lapseId).is_null());
    const Json persist = currentOrder(persistId);
    EXPECT_EQ(persist["status"], "EXECUTABLE");
    EXPECT_EQ(persist["persistenceType"], "PERSIST");
    const Json lapsed = cleared(lapseId, "LAPSED");
    ASSERT_EQ(lapsed.size(), 1u);
    EXPECT_DOUBLE_EQ(lapsed[0]["sizeCancelled"].get<double>(), 2.0);
    // The lapsed bet's 2.00 is returned (996 + 2 = 998); the persisting one still holds its stake.
    EXPECT_NEAR(funds(), 998.0, 0.001);
    // The race ends and the market closes and settles by itself; the persisting rest lapses then.
    sim->advanceClock(parseTime(m["closeTime"]) - sim->nowMs() + 1000);
    const Json closed = book(id);
    EXPECT_EQ(closed["status"], "CLOSED");
    int winners = 0;
    for (const Json& r : closed["runners"]) winners += r["status"] == "WINNER" ? 1 : 0;
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(cleared(persistId, "LAPSED").size(), 1u);
    // The persisting bet lapses unmatched at the close, so all 1000.0 is free again.
    EXPECT_NEAR(funds(), 1000.0, 0.001);
}

// A back at 1.01 on the winner takes whatever the ladder offers, and a lay above the best lay on
// the loser fills at once; both are asserted fully matched before any profit is checked.
TEST_F(OrdersTest, ClosedMarketSettlesWinnersBetsAndClearedOrdersListThem) {
    const std::string id = openWinMarket(60)["marketId"];
    const Json b = book(id);
    const std::int64_t winner = runnerAt(b, 0), loser = runnerAt(b, 1);
    const Json backR = placeLimit(id, winner, "BACK", 1.01, 10.0)["instructionReports"][0];
    const double bestLay = b["runners"][1]["ex"]["availableToLay"][0]["price"];
    const Json layR = placeLimit(id, loser, "LAY", nextPrice(bestLay, 2), 4.0)["instructionReports"][0];
    ASSERT_DOUBLE_EQ(backR["sizeMatched"].get<double>(), 10.0);
    ASSERT_DOUBLE_EQ(layR["sizeMatched"].get<double>(), 4.0);
    const double backAvg = backR["averagePriceMatched"], layAvg = layR["averagePriceMatched"];
    // Exposure while the market is open: the worse of the two runners winning.
    const Json fundsOpen = result("getAccountFunds", Json::object(), true);
    // Outcomes: the winner wins, giving 10 × (backAvg − 1) plus the 4.00 lay stake; the laid
    // runner wins, giving −10 minus the lay liability; any other runner, −10 + 4. With backAvg =
    // 2.5 and layAvg = 4.0 these are 19, −22 and −6, so exposure is −22.
    const double ifWinnerWins = 10.0 * (backAvg - 1) + 4.0, ifLoserWins = -10.0 - 4.0 * (layAvg - 1),
                 ifOtherWins = -10.0 + 4.0;
    // Exposure is never positive, hence the 0.0 in the min; the 0.011 tolerance allows a penny of
    // rounding.
    EXPECT_NEAR(fundsOpen["exposure"].get<double>(), std::min({0.0, ifWinnerWins, ifLoserWins, ifOtherWins}),
                0.011);

    // Nothing is cleared before settlement, in the exact text the order jobs test for.
    EXPECT_NE(
        raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listClearedOrders","params":{"betStatus":"SETTLED","betIds":[")" +
            backR["betId"].get<std::string>() + R"("]}})")
            .find("\"clearedOrders\":[]"),
        std::string::npos);
    // Runner 0 is named the only winner; the 1.01 back wins and the lay on runner 1 keeps its
    // stake.
    ASSERT_TRUE(sim->settleMarket(id, {winner}));
    const Json backCleared = cleared(backR["betId"], "SETTLED");
    ASSERT_EQ(backCleared.size(), 1u);
    // Back profit to pennies: backAvg = 2.5 gives 15.00.
    const double backProfit = std::round(10.0 * (backAvg - 1) * 100) / 100;
    EXPECT_DOUBLE_EQ(backCleared[0]["profit"].get<double>(), backProfit);
    EXPECT_DOUBLE_EQ(backCleared[0]["sizeSettled"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(backCleared[0]["priceMatched"].get<double>(), backAvg);
    EXPECT_EQ(backCleared[0]["betOutcome"], "WIN");
    const Json layCleared = cleared(layR["betId"], "SETTLED");
    ASSERT_EQ(layCleared.size(), 1u);
    // The laid runner lost, so the layer's profit is the 4.00 backer's stake.
    EXPECT_DOUBLE_EQ(layCleared[0]["profit"].get<double>(), 4.0);
    // Commission at market level: 5 % of the net winnings.
    const double net = backProfit + 4.0;
    const double commission = std::round(net * 0.05 * 100) / 100;
    const Json byMarket =
        result("listClearedOrders",
               {{"betStatus", "SETTLED"}, {"marketIds", {id}}, {"groupBy", "MARKET"}})["clearedOrders"];
    ASSERT_EQ(byMarket.size(), 1u);
    EXPECT_DOUBLE_EQ(byMarket[0]["commission"].get<double>(), commission);
    EXPECT_NEAR(funds(), 1000.0 + net - commission, 0.011);
    // Settlement removes both bets from the current orders.
    EXPECT_TRUE(result("listCurrentOrders", {{"marketIds", {id}}})["currentOrders"].empty());
}

TEST_F(OrdersTest, ClearedOrdersAreFoundByTheirCustomerOrderReference) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = runnerAt(book(id), 0);
    // Two bets that match at once at 1.01 and one at 1000 that cannot match, each with its own
    // customer reference.
    const std::string a = sim->placeOrder(id, sel, "BACK", 2.0, 1.01, "ref-a");
    const std::string b = sim->placeOrder(id, sel, "BACK", 3.0, 1.01, "ref-b");
    const std::string c = sim->placeOrder(id, sel, "BACK", 2.0, 1000, "ref-c");  // rests, lapses at the close
    // Settling with sel as winner settles a and b and lapses the unmatched c.
    ASSERT_TRUE(sim->settleMarket(id, {sel}));
    // Lists cleared orders for the given references as "betId ref" strings; a missing
    // customerOrderRef yields an empty ref, so that record would not equal the expected string.
    auto byRefs = [&](const std::string& status, std::vector<std::string> refs) {
        std::vector<std::string> out;
        Json p{{"betStatus", status}};
        p["customerOrderRefs"] = refs;
        const Json answer = result("listClearedOrders", p);
        for (const Json& o : answer["clearedOrders"])
            out.push_back(o["betId"].get<std::string>() + " " + o.value("customerOrderRef", ""));
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(byRefs("SETTLED", {"ref-a"}), V{a + " ref-a"});
    // Results come back in the order a then b even though the references were asked for as b then
    // a.
    EXPECT_EQ(byRefs("SETTLED", {"ref-b", "ref-a"}), (V{a + " ref-a", b + " ref-b"}));
    // The lapsed bet is not listed as settled, and an unknown reference gives an empty list, not
    // an error.
    EXPECT_EQ(byRefs("SETTLED", {"ref-c"}), V{});
    EXPECT_EQ(byRefs("LAPSED", {"ref-c"}), V{c + " ref-c"});
    EXPECT_EQ(byRefs("SETTLED", {"ref-x"}), V{});
}

TEST_F(OrdersTest, ReplaceGivesANewBetIdBetweenThePlaceReportAndItsPlacedDate) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = runnerAt(book(id), 0);
    // An unmatched 2.00 back at 1000, so the replace moves a resting bet.
    const std::string oldId = placeLimit(id, sel, "BACK", 1000, 2.0)["instructionReports"][0]["betId"];
    const std::string text =
        raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/replaceOrders","params":{"marketId":")" + id +
            R"(","instructions":[{"betId":")" + oldId + R"(","newPrice":990.00}]}})");
    // The new bet id is looked for only between placeInstructionReport and the placedDate after
    // it, which checks key order in the raw text as well as the values.
    const auto from = text.find("placeInstructionReport");
    const auto to = text.find("placedDate", from);
    ASSERT_NE(from, std::string::npos) << text;
    ASSERT_NE(to, std::string::npos) << text;
    const std::string between = text.substr(from, to - from);
    const auto b = between.find("\"betId\":\"");
    ASSERT_NE(b, std::string::npos) << text;
    // 9 is the length of the "betId":" prefix, so the substring runs from the first character of
    // the id to its closing quote.
    const std::string newId = between.substr(b + 9, between.find('"', b + 9) - b - 9);
    EXPECT_NE(newId, oldId);
    const Json r = Json::parse(text)["result"];
    EXPECT_EQ(r["status"], "SUCCESS");
    // Replace cancels the whole 2.00 of the old bet and places the same size at the new price.
    EXPECT_DOUBLE_EQ(r["instructionReports"][0]["cancelInstructionReport"]["sizeCancelled"].get<double>(),
                     2.0);
    EXPECT_TRUE(currentOrder(oldId).is_null());
    const Json moved = currentOrder(newId);
    EXPECT_DOUBLE_EQ(moved["priceSize"]["price"].get<double>(), 990.0);
    EXPECT_DOUBLE_EQ(moved["sizeRemaining"].get<double>(), 2.0);
    // Replacing the old bet again: it is gone, the code stands before the instruction.
    const std::string again =
        raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/replaceOrders","params":{"marketId":")" + id +
            R"(","instructions":[{"betId":")" + oldId + R"(","newPrice":980.00}]}})");
    // Each search starts from instructionReports, so a code elsewhere in the answer is not
    // counted.
    const auto ir = again.find("\"instructionReports\"");
    const auto code = again.find("\"errorCode\":\"BET_TAKEN_OR_LAPSED\"", ir);
    ASSERT_NE(code, std::string::npos) << again;
    // ir + 20 skips the 20 characters of "instructionReports" with its quotes; searching for
    // "nstruction" then finds either an "instruction" or an "...Instruction..." key, and the error
    // code must come before it.
    EXPECT_LT(code, again.find("nstruction", ir + 20)) << again;
    // The FAILURE status must come first; with no SUCCESS, find returns npos, which is larger than
    // any position.
    EXPECT_LT(again.find("\"status\":\"FAILURE\""), again.find("\"status\":\"SUCCESS\"")) << again;
}

TEST_F(OrdersTest, RepeatedCustomerRefWithin60SecondsIsADuplicateTransaction) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = runnerAt(book(id), 0);
    // The first bet with reference ref-1 rests at 1000.
    EXPECT_EQ(placeLimit(id, sel, "BACK", 1000, 2.0, "LAPSE", "ref-1")["status"], "SUCCESS");
    const Json dup = placeLimit(id, sel, "BACK", 1000, 2.0, "LAPSE", "ref-1");
    EXPECT_EQ(dup["status"], "FAILURE");
    EXPECT_EQ(dup["errorCode"], "DUPLICATE_TRANSACTION");
    // The refused duplicate places nothing: only one order is open.
    EXPECT_EQ(result("listCurrentOrders", {{"marketIds", {id}}})["currentOrders"].size(), 1u);
    // 61 s of simulated time passes, so the same reference is accepted again.
    sim->advanceClock(61'000);
    EXPECT_EQ(placeLimit(id, sel, "BACK", 1000, 2.0, "LAPSE", "ref-1")["status"], "SUCCESS");
}

TEST_F(OrdersTest, AFailingInstructionFailsThePlacementWithItsCodeBeforeTheInstruction) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = runnerAt(book(id), 0);
    // Each case breaks the first instruction by price or by size; the second instruction is always
    // valid.
    struct Case {
        double price, size;
        const char* code;
    } cases[] = {{3.33, 2.0, "INVALID_ODDS"},
                 {1000.5, 2.0, "INVALID_ODDS"},
                 {2.0, 0.5, "INVALID_BET_SIZE"},
                 {2.0, 2.001, "INVALID_BET_SIZE"}};
    for (const Case& c : cases) {
        char body[600];
        // Sizes and prices are sent as JSON strings formatted with %g, so 2.001 arrives as "2.001"
        // and 1000.5 as "1000.5".
        std::snprintf(
            body, sizeof body,
            R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/placeOrders","params":{"marketId":"%s","instructions":[)"
            R"({"selectionId":"%lld","side":"BACK","orderType":"LIMIT","limitOrder":{"size":"%g","price":"%g","persistenceType":"LAPSE"}},)"
            R"({"selectionId":"%lld","side":"BACK","orderType":"LIMIT","limitOrder":{"size":"2.00","price":"1000.00","persistenceType":"LAPSE"}}]}})",
            id.c_str(), static_cast<long long>(sel), c.size, c.price, static_cast<long long>(sel));
        const std::string text = raw(body);
        const Json r = Json::parse(text)["result"];
        EXPECT_EQ(r["status"], "FAILURE") << text;
        // One bad instruction fails the whole call: the first report carries its own code, and the
        // valid one is marked ERROR_IN_ORDER.
        EXPECT_EQ(r["errorCode"], "BET_ACTION_ERROR") << text;
        EXPECT_EQ(r["instructionReports"][0]["errorCode"], c.code) << text;
        EXPECT_EQ(r["instructionReports"][1]["errorCode"], "ERROR_IN_ORDER") << text;
        const auto ir = text.find("\"instructionReports\"");
        // In the first report the errorCode key must appear before the "instruction" key.
        EXPECT_LT(text.find("\"errorCode\":\"", ir), text.find("\"instruction\"", ir + 20)) << text;
        // A failed placement gives no bet id anywhere in the answer.
        EXPECT_EQ(text.find("betId"), std::string::npos) << text;
    }
    // Nothing from any case was placed, the valid second instruction included.
    EXPECT_TRUE(result("listCurrentOrders", {{"marketIds", {id}}})["currentOrders"].empty());
    // A lay whose liability is beyond the funds.
    const Json nf = placeLimit(id, sel, "LAY", 500, 10.0);
    EXPECT_EQ(nf["status"], "FAILURE");
    EXPECT_EQ(nf["errorCode"], "INSUFFICIENT_FUNDS");
    // The market suspended refuses bets.
    ASSERT_TRUE(sim->forceMarketState(id, "SUSPENDED"));
    EXPECT_EQ(placeLimit(id, sel, "BACK", 1000, 2.0)["errorCode"], "MARKET_SUSPENDED");
}

TEST_F(OrdersTest, CancelWholeAndBySizeReductionAndPersistenceUpdates) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = runnerAt(book(id), 0);
    // A 5.00 unmatched back at 1000, cut down in steps below.
    const std::string betId = placeLimit(id, sel, "BACK", 1000, 5.0)["instructionReports"][0]["betId"];
    std::string text =
        raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/cancelOrders","params":{"marketId":")" + id +
            R"(","instructions":[{"betId":")" + betId + R"(","sizeReduction":2.00}]}})");
    Json r = Json::parse(text)["result"];
    EXPECT_EQ(r["status"], "SUCCESS") << text;
    EXPECT_DOUBLE_EQ(r["instructionReports"][0]["sizeCancelled"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(currentOrder(betId)["sizeRemaining"].get<double>(), 3.0);

    text = raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/updateOrders","params":{"marketId":")" + id +
               R"(","instructions":[{"betId":")" + betId + R"(","newPersistenceType":"PERSIST"}]}})");
    EXPECT_EQ(Json::parse(text)["result"]["status"], "SUCCESS") << text;
    EXPECT_EQ(currentOrder(betId)["persistenceType"], "PERSIST");
    // Setting PERSIST again is a no-op, reported as NO_ACTION_REQUIRED in the instruction report.
    r = result("updateOrders",
               {{"marketId", id}, {"instructions", {{{"betId", betId}, {"newPersistenceType", "PERSIST"}}}}});
    EXPECT_EQ(r["instructionReports"][0]["errorCode"], "NO_ACTION_REQUIRED");

    // No sizeReduction cancels all that is left.
    r = result("cancelOrders", {{"marketId", id}, {"instructions", {{{"betId", betId}}}}});
    EXPECT_EQ(r["status"], "SUCCESS");
    EXPECT_DOUBLE_EQ(r["instructionReports"][0]["sizeCancelled"].get<double>(), 3.0);
    EXPECT_TRUE(currentOrder(betId).is_null());
    // The cleared record adds both cancellations: 2.00 + 3.00 = 5.00.
    EXPECT_DOUBLE_EQ(cleared(betId, "CANCELLED")[0]["sizeCancelled"].get<double>(), 5.0);
    // A second cancel: the bet is taken or lapsed.
    text = raw(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/cancelOrders","params":{"marketId":")" + id +
               R"(","instructions":[{"betId":")" + betId + R"("}]}})");
    r = Json::parse(text)["result"];
    EXPECT_EQ(r["status"], "FAILURE");
    EXPECT_EQ(r["instructionReports"][0]["errorCode"], "BET_TAKEN_OR_LAPSED");
    // Nothing was ever matched, so all funds are free.
    EXPECT_NEAR(funds(), 1000.0, 0.001);
}

TEST_F(OrdersTest, RunnerRemovalVoidsItsBetsAndReducesMatchedPricesOnTheOthers) {
    const std::string id = openWinMarket(60)["marketId"];
    const Json b = book(id);
    const std::int64_t removed = runnerAt(b, 0), other = runnerAt(b, 1);
    // Both backs at 1.01 match at once, one on the runner to be removed and one on another runner.
    const std::string onRemoved =
        placeLimit(id, removed, "BACK", 1.01, 2.0)["instructionReports"][0]["betId"];
    const Json otherR = placeLimit(id, other, "BACK", 1.01, 2.0)["instructionReports"][0];
    const int version = book(id)["version"];
    // The adjustment factor 20.0 is given as a percentage of the price.
    ASSERT_TRUE(sim->removeRunner(id, removed, 20.0));
    const Json after = book(id);
    // Removal must change the book version.
    EXPECT_GT(after["version"].get<int>(), version);
    EXPECT_EQ(after["runners"][0]["status"], "REMOVED");
    EXPECT_DOUBLE_EQ(after["runners"][0]["adjustmentFactor"].get<double>(), 20.0);
    EXPECT_TRUE(after["runners"][0].contains("removalDate"));
    // Bets on the removed runner are voided, not settled.
    EXPECT_EQ(cleared(onRemoved, "VOIDED").size(), 1u);
    const Json reduced = currentOrder(otherR["betId"]);
    // Matched prices on other runners are cut by the factor: 3.00 × (1 − 0.20) = 2.40, to pennies.
    const double expected = std::round(otherR["averagePriceMatched"].get<double>() * 0.8 * 100) / 100;
    EXPECT_NEAR(reduced["averagePriceMatched"].get<double>(), expected, 0.011);
    // After removal the runner takes no new bets.
    EXPECT_EQ(placeLimit(id, removed, "BACK", 2.0, 2.0)["instructionReports"][0]["errorCode"],
              "RUNNER_REMOVED");
}

}  // namespace

namespace {

// No helpers beyond SimTest; books and orders are read straight from the result JSON.
class OrdersFlowTest : public SimTest {};

TEST_F(OrdersFlowTest, PartialMatchRestsAndTheRemainderMatchesAsTheMarketTrades) {
    const std::string id = openWinMarket(45)["marketId"];
    const Json b = book(id);
    const std::int64_t sel = b["runners"][0]["selectionId"];
    const Json back = b["runners"][0]["ex"]["availableToBack"];
    // More than the best level holds, at the best price: the rest waits at that price.
    const double p0 = back[0]["price"], s0 = back[0]["size"];
    // Five more than the best level holds, so s0 matches and 5.00 waits at p0.
    const double size = std::round((s0 + 5.0) * 100) / 100;
    const Json ir = placeLimit(id, sel, "BACK", p0, size, "PERSIST")["instructionReports"][0];
    EXPECT_EQ(ir["orderStatus"], "EXECUTABLE");
    EXPECT_DOUBLE_EQ(ir["sizeMatched"].get<double>(), s0);
    EXPECT_DOUBLE_EQ(ir["averagePriceMatched"].get<double>(), p0);
    // Now the best offer to lay against: the market's own trading reaches it as time passes.
    const Json lay = book(id)["runners"][0]["ex"]["availableToLay"];
    // The resting back is now the best lay on offer.
    EXPECT_DOUBLE_EQ(lay[0]["price"].get<double>(), p0);
    // 20 minutes of simulated time in ms (1,200,000), so the market's own trading can reach the
    // resting remainder.
    sim->advanceClock(20 * 60 * 1000);
    const Json o = result("listCurrentOrders", {{"betIds", {ir["betId"]}}})["currentOrders"][0];
    // Only growth beyond the first fill is required; a full match is not.
    EXPECT_GT(o["sizeMatched"].get<double>(), s0);
}

TEST_F(OrdersFlowTest, MixedOpenAndClosedBookRequestAnswersTheOpenMarketsOnly) {
    const std::string open = openWinMarket(30)["marketId"];
    std::string closed;
    // Takes the last CLOSED market the control listing returns; the assert needs at least one.
    const Json closedMarkets = control("markets", {{"status", "CLOSED"}})["markets"];
    for (const Json& m : closedMarkets) closed = m["marketId"];
    ASSERT_FALSE(closed.empty());
    // A mixed request returns only the open market's book.
    Json r = result("listMarketBook", {{"marketIds", {open, closed}}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["marketId"], open);
    // Asked for alone, the closed market is still answered, with CLOSED status and at least one
    // winner.
    r = result("listMarketBook", {{"marketIds", {closed}}});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["status"], "CLOSED");
    int winners = 0;
    for (const Json& runner : r[0]["runners"]) winners += runner["status"] == "WINNER" ? 1 : 0;
    EXPECT_GE(winners, 1);
}

}  // namespace

namespace {

class BelowMinimumTest : public SimTest {};

// The program places a stake below the minimum as a larger bet at a price that cannot match,
// reduces it by the minimum, moves the rest to its price and restores its persistence.
TEST_F(BelowMinimumTest, ReduceMoveAndUpdateOfASmallStake) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = book(id)["runners"][0]["selectionId"];
    // A 0.5 stake placed directly is refused.
    EXPECT_EQ(placeLimit(id, sel, "BACK", 10.0, 0.5)["instructionReports"][0]["errorCode"],
              "INVALID_BET_SIZE");
    // 1.5 at 1000 cannot match; reducing it by 1.0 leaves the wanted 0.5.
    const std::string betId = placeLimit(id, sel, "BACK", 1000, 1.5)["instructionReports"][0]["betId"];
    Json r = result("cancelOrders",
                    {{"marketId", id}, {"instructions", {{{"betId", betId}, {"sizeReduction", 1.0}}}}});
    EXPECT_DOUBLE_EQ(r["instructionReports"][0]["sizeCancelled"].get<double>(), 1.0);
    // Replace moves the 0.5 to its price and returns a new bet id, which the update must then use.
    r = result("replaceOrders",
               {{"marketId", id}, {"instructions", {{{"betId", betId}, {"newPrice", 900.0}}}}});
    ASSERT_EQ(r["status"], "SUCCESS") << r.dump();
    const std::string moved = r["instructionReports"][0]["placeInstructionReport"]["betId"];
    r = result("updateOrders",
               {{"marketId", id}, {"instructions", {{{"betId", moved}, {"newPersistenceType", "PERSIST"}}}}});
    EXPECT_EQ(r["status"], "SUCCESS");
    const Json o = result("listCurrentOrders", {{"betIds", {moved}}})["currentOrders"][0];
    // The remainder is 0.5, below the amount accepted at placement.
    EXPECT_DOUBLE_EQ(o["sizeRemaining"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(o["priceSize"]["price"].get<double>(), 900.0);
    EXPECT_EQ(o["persistenceType"], "PERSIST");
}

}  // namespace

namespace {

class StartingPriceTest : public SimTest {};

TEST_F(StartingPriceTest, MarketOnCloseBetsTakeTheStartingPriceAtTheOff) {
    const Json m = openWinMarket(20, true);
    const std::string id = m["marketId"];
    const std::int64_t sel = book(id)["runners"][1]["selectionId"];
    // A limit bet with MARKET_ON_CLOSE persistence turns into a starting-price bet at the off if
    // still unmatched.
    const std::string persisting =
        placeLimit(id, sel, "BACK", 1000, 2.0, "MARKET_ON_CLOSE")["instructionReports"][0]["betId"];
    // A starting-price order given by liability only, with no price; p is reused after the off.
    Json p = {{"marketId", id},
              {"instructions",
               {{{"selectionId", sel},
                 {"side", "BACK"},
                 {"orderType", "MARKET_ON_CLOSE"},
                 {"marketOnCloseOrder", {{"liability", 3.0}}}}}}};
    const Json moc = result("placeOrders", p);
    ASSERT_EQ(moc["status"], "SUCCESS") << moc.dump();
    const std::string spBet = moc["instructionReports"][0]["betId"];
    // One second past the off, when the starting price is fixed.
    sim->advanceClock(parseTime(m["offTime"]) - sim->nowMs() + 1000);
    const Json b =
        result("listMarketBook",
               {{"marketIds", {id}}, {"priceProjection", {{"priceData", {"SP_AVAILABLE", "SP_TRADED"}}}}})[0];
    // Runner index 1 is the runner both bets were placed on.
    const double sp = b["runners"][1]["sp"]["actualSP"];
    EXPECT_GT(sp, 1.0);
    // Both kinds of bet must be fully matched at the same starting price.
    for (const std::string& bet : {persisting, spBet}) {
        const Json o = result("listCurrentOrders", {{"betIds", {bet}}})["currentOrders"][0];
        EXPECT_EQ(o["status"], "EXECUTION_COMPLETE") << o.dump();
        EXPECT_DOUBLE_EQ(o["averagePriceMatched"].get<double>(), sp) << o.dump();
    }
    // At the off a starting-price bet is no longer accepted.
    EXPECT_EQ(result("placeOrders", p)["instructionReports"][0]["errorCode"],
              "MARKET_NOT_OPEN_FOR_BSP_BETTING");
}

}  // namespace

namespace {

class ProfitRatioTest : public SimTest {};

TEST_F(ProfitRatioTest, ReturnsThatRoundingWouldDistortAreRefused) {
    const std::string id = openWinMarket(60)["marketId"];
    const std::int64_t sel = book(id)["runners"][0]["selectionId"];
    // 1.50 laid at 1.01 risks 0.015, which the penny would turn into 0.02.
    EXPECT_EQ(placeLimit(id, sel, "LAY", 1.01, 1.5)["instructionReports"][0]["errorCode"],
              "INVALID_PROFIT_RATIO");
    // 2.00 at 1.02 risks exactly 0.04, so it is placed; the ASSERT stops before cancels are sent
    // with an empty id.
    const std::string betId = placeLimit(id, sel, "LAY", 1.02, 2.0)["instructionReports"][0]["betId"];
    ASSERT_FALSE(betId.empty());
    // Leaving 0.13 at 1.02 (0.0026) is refused; leaving 0.50 (0.01) is fine.
    Json r = result("cancelOrders",
                    {{"marketId", id}, {"instructions", {{{"betId", betId}, {"sizeReduction", 1.87}}}}});
    EXPECT_EQ(r["instructionReports"][0]["errorCode"], "INVALID_PROFIT_RATIO");
    r = result("cancelOrders",
               {{"marketId", id}, {"instructions", {{{"betId", betId}, {"sizeReduction", 1.5}}}}});
    // Cutting by 1.5 leaves 0.50 at 1.02, which risks exactly 0.01, so it succeeds.
    EXPECT_EQ(r["status"], "SUCCESS");
}

}  // namespace
