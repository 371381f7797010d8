// The order calls' request bodies: the wire format as the exchange has always got it,
// and outside texts that hold quotes or backslashes arriving as the same texts.

#include "core/processor/orders/order_bodies.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <clocale>

using namespace tarvolen::core::processor::orders;

namespace {

// The bodies are built inside the cases array, after the locale switch, so each one is formatted
// under the comma locale where that locale exists. Where setlocale returns null the cases still
// run under the current locale.
TEST(OrderBodies, WireFormatWhateverTheLocale) {
    // A comma locale, where one is installed, must not change the numbers.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // One request body as built, and the exact text it must equal.
    struct Case {
        std::string body, expected;
    };
    // Placement amounts go out as two-decimal strings inside the order object ("2.50", "1000.00").
    // On-close orders send a liability, not a size. sizeReduction and newPrice go out as bare
    // numbers, and a std::nullopt reduction leaves the key out.
    const Case cases[] = {
        {PlaceOrdersBody({.marketId = "1.23",
                          .selectionId = "456",
                          .side = "BACK",
                          .orderType = "LIMIT",
                          .persistence = "LAPSE",
                          .stake = 2.5,
                          .price = 1000,
                          .customerRef = "tv9-2026"}),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/placeOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"selectionId":"456","side":"BACK","orderType":"LIMIT","limitOrder":{"size":"2.50","price":"1000.00",)"
         R"("persistenceType":"LAPSE"},"customerOrderRef":"tv9-2026"}],"customerRef":"tv9-2026"}})"},
        {PlaceOrdersBody({.marketId = "1.23",
                          .selectionId = "456",
                          .side = "LAY",
                          .orderType = "LIMIT_ON_CLOSE",
                          .stake = 10,
                          .price = 4.1,
                          .customerRef = "r"}),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/placeOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"selectionId":"456","side":"LAY","orderType":"LIMIT_ON_CLOSE","limitOnCloseOrder":{"liability":"10.00",)"
         R"("price":"4.10"},"customerOrderRef":"r"}],"customerRef":"r"}})"},
        {PlaceOrdersBody({.marketId = "1.23",
                          .selectionId = "456",
                          .side = "BACK",
                          .orderType = "MARKET_ON_CLOSE",
                          .stake = 3,
                          .customerRef = "r"}),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/placeOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"selectionId":"456","side":"BACK","orderType":"MARKET_ON_CLOSE","marketOnCloseOrder":{"liability":"3.00"},)"
         R"("customerOrderRef":"r"}],"customerRef":"r"}})"},
        {CancelOrdersBody("1.23", 77, 2.0),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/cancelOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"betId":"77","sizeReduction":2.00}]}})"},
        {CancelOrdersBody("1.23", 77, std::nullopt),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/cancelOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"betId":"77"}]}})"},
        {ReplaceOrdersBody("1.23", 77, 3.45),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/replaceOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"betId":"77","newPrice":3.45}]}})"},
        {UpdateOrdersBody("1.23", 77, "PERSIST"),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/updateOrders","params":{"marketId":"1.23","instructions":[)"
         R"({"betId":"77","newPersistenceType":"PERSIST"}]}})"},
        {CurrentOrdersOfBetsBody(R"("77","78")"),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCurrentOrders","params":{"betIds":["77","78"]}})"},
        {CurrentOrdersPageBody(1000, 1000),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCurrentOrders","params":{"fromRecord":1000,"recordCount":1000}})"},
        {CurrentOrdersOfReferenceBody("1.23", "tv9-2026"),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCurrentOrders","params":{"marketIds":["1.23"],)"
         R"("customerOrderRefs":["tv9-2026"]}})"},
        {ClearedOrdersBody("SETTLED", "77"),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listClearedOrders","params":{"betStatus":"SETTLED","betIds":["77"]}})"},
        {ClearedOrdersOfReferenceBody("LAPSED", "tv9-2026"),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listClearedOrders","params":{"betStatus":"LAPSED",)"
         R"("customerOrderRefs":["tv9-2026"]}})"},
    };
    // EXPECT_EQ does not abort, so the locale below is always restored once it was switched.
    for (const Case& c : cases) EXPECT_EQ(c.body, c.expected);
    if (comma) std::setlocale(LC_ALL, "C");
}

// What a placement takes from the funds to bet, from its amounts as the body sends them (two
// decimals): a back its size, a lay its liability, an on-close order the liability it sends.
TEST(OrderBodies, TheFundsAPlacementAsksFollowItsAmountsAsSent) {
    // Each case gives an order's side, type, stake and price, and the funds FundsAskedBy must
    // return for it.
    const struct {
        const char *side, *orderType;
        // asked is computed from the amounts after two-decimal rounding. A lay limit asks size ×
        // (price − 1): 100 × (6 − 1) = 500, and 3.33 × (4.10 − 1) = 10.323, which gives 10.32. A
        // back limit asks its size whatever the price.
        double stake, price, asked;
    } cases[] = {
        {"BACK", "LIMIT", 2.5, 1000, 2.5},      {"LAY", "LIMIT", 100, 6, 500},
        {"LAY", "LIMIT", 2.5, 1.01, 0.03},    // a lay below the minimum at its holding price
        {"LAY", "LIMIT", 3.333, 4.1, 10.32},  // sent as 3.33 at 4.10
        {"BACK", "LIMIT", 3.335, 2, 3.33},    // sent as 3.33 (the double lies just below 3.335)
        {"LAY", "LIMIT_ON_CLOSE", 10, 4.1, 10}, {"BACK", "MARKET_ON_CLOSE", 3, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.side) + " " + c.orderType + " " + std::to_string(c.stake));
        // EXPECT_DOUBLE_EQ allows only a few ULPs, so FundsAskedBy must return the rounded figure
        // (10.32), not the raw product.
        EXPECT_DOUBLE_EQ(
            FundsAskedBy({.side = c.side, .orderType = c.orderType, .stake = c.stake, .price = c.price}),
            c.asked);
    }
}

// Each outside text is passed through the builders, the body is parsed back, and the same text
// must come out unchanged.
TEST(OrderBodies, QuotesAndBackslashesInOutsideTextsArriveUnchanged) {
    const std::string note = R"(note "quoted" \ C:\path\)";
    const std::string ref = R"(ref"\x)";
    // This market id tries to close its string and add a "side" key; the check of side below shows
    // it stays inside marketId.
    const std::string market = R"(1.2"],"side":"LAY)";
    // One parser serves every body, and its dom elements are only usable until its next parse.
    // Each parsed result must therefore be read before params is called again, as the order of the
    // checks below keeps.
    simdjson::dom::parser parser;
    auto params = [&](const std::string& body) {
        simdjson::dom::element doc;
        // The parse must succeed, so every built body must be valid JSON whatever texts it
        // carries.
        EXPECT_EQ(parser.parse(body).get(doc), simdjson::SUCCESS) << body;
        // The simdjson_result carries any error through later [] and at() lookups.
        return doc["params"];
    };
    auto text = [](simdjson::simdjson_result<simdjson::dom::element> e) {
        std::string_view v;
        return e.get_string().get(v) == simdjson::SUCCESS ? std::string(v) : std::string("<none>");
    };

    auto place = params(PlaceOrdersBody({.marketId = market,
                                         .selectionId = note,
                                         .side = "BACK",
                                         .orderType = "LIMIT",
                                         .persistence = note,
                                         .stake = 2,
                                         .price = 3,
                                         .customerRef = ref}));
    EXPECT_EQ(text(place["marketId"]), market);
    EXPECT_EQ(text(place["customerRef"]), ref);
    EXPECT_EQ(text(place["instructions"].at(0)["customerOrderRef"]), ref);
    EXPECT_EQ(text(place["instructions"].at(0)["selectionId"]), note);
    // The injected "side" in the market id must not replace the side that was really given.
    EXPECT_EQ(text(place["instructions"].at(0)["side"]), "BACK");
    EXPECT_EQ(text(place["instructions"].at(0)["limitOrder"]["persistenceType"]), note);

    EXPECT_EQ(text(params(CancelOrdersBody(market, 1, std::nullopt))["marketId"]), market);
    EXPECT_EQ(text(params(ReplaceOrdersBody(market, 1, 2))["marketId"]), market);
    EXPECT_EQ(text(params(UpdateOrdersBody(market, 1, note))["instructions"].at(0)["newPersistenceType"]),
              note);
    auto byRef = params(CurrentOrdersOfReferenceBody(market, ref));
    EXPECT_EQ(text(byRef["marketIds"].at(0)), market);
    EXPECT_EQ(text(byRef["customerOrderRefs"].at(0)), ref);
    // The first id comes back as the text before the first comma, with its quote and bracket kept.
    // The list therefore cannot close early and add an "x" key.
    EXPECT_EQ(text(params(CurrentOrdersOfBetsBody(R"("1"],"x":["2")"))["betIds"].at(0)), R"("1"])");
    // The note is passed as the bet status here, and the ref as the bet id that must arrive
    // intact.
    EXPECT_EQ(text(params(ClearedOrdersBody(note, ref))["betIds"].at(0)), ref);
    EXPECT_EQ(text(params(ClearedOrdersOfReferenceBody(note, ref))["customerOrderRefs"].at(0)), ref);
}

}  // namespace
