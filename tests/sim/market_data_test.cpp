// Market-data methods answered with the member names and order the job processor reads.
#include "sim_client.h"

namespace {

// Empty fixture for the market-data methods.
class MarketDataTest : public SimTest {};

TEST_F(MarketDataTest, NavigationMethodsAnswerTheBodiesTheJobsSend) {
    // The bodies as the job processor composes them (numbers as strings, maxResults inside the filter).
    std::string t = raw(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{"maxResults":"150"}},"id":7})");
    // The numeric id 7 is echoed back as a number.
    Json j = Json::parse(t);
    ASSERT_TRUE(j.contains("result")) << t;
    bool horses = false;
    // The event type id is compared as the string "7", the form the answer uses.
    for (const Json& e : j["result"])
        horses = horses || (e["eventType"]["id"] == "7" && e["eventType"]["name"] == "Horse Racing");
    EXPECT_TRUE(horses) << t;
    EXPECT_EQ(j["id"], 7);

    // Searched as text to pin that marketType comes before marketCount in each entry.
    t = raw(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketTypes","params":{"filter":{"eventTypeIds":["7"]},"maxResults":"100"}})");
    EXPECT_NE(t.find("{\"marketType\":\"WIN\",\"marketCount\":"), std::string::npos) << t;
    EXPECT_NE(t.find("{\"marketType\":\"PLACE\",\"marketCount\":"), std::string::npos) << t;

    // Here eventTypeIds holds a number, not a string, and is still accepted.
    t = raw(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCompetitions","params":{"filter":{"eventTypeIds":[1]},"maxResults":"2000"}})");
    EXPECT_NE(
        t.find("{\"competition\":{\"id\":\"10932509\",\"name\":\"English Premier League\"},\"marketCount\":"),
        std::string::npos)
        << t;
    // Each competition carries its region, checked as text.
    EXPECT_NE(t.find("\"competitionRegion\":\"GBR\""), std::string::npos) << t;

    t = raw(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCountries","params":{"filter":{"eventTypeIds":["7"]}}})");
    EXPECT_NE(t.find("{\"countryCode\":\"GB\",\"marketCount\":"), std::string::npos) << t;

    // Countries: an empty array is no filter at all.
    const Json gbIe = result(
        "listEvents",
        Json::parse(
            R"({"filter":{"eventTypeIds":[7],"maxResults":"200","marketCountries":["GB","IE"],"marketTypeCodes":["WIN","PLACE"]}})"));
    // The same query with an empty marketCountries array must give more events than the GB and IE
    // query. An empty array therefore means no filter, not "match nothing".
    const Json all = result(
        "listEvents",
        Json::parse(
            R"({"filter":{"eventTypeIds":[7],"maxResults":"200","marketCountries":[],"marketTypeCodes":["WIN","PLACE"]}})"));
    // A non-empty result is required so that the loop below checks something and the size
    // comparison above means something.
    ASSERT_FALSE(gbIe.empty());
    EXPECT_GT(all.size(), gbIe.size());
    for (const Json& e : gbIe) {
        EXPECT_TRUE(e["event"]["countryCode"] == "GB" || e["event"]["countryCode"] == "IE");
        EXPECT_GT(e["marketCount"].get<int>(), 0);
        EXPECT_TRUE(e["event"].contains("venue"));
    }
    // A football competition's events are named with " v " between the two sides.
    const Json soccer = result(
        "listEvents",
        Json::parse(
            R"({"filter":{"eventTypeIds":[1],"maxResults":"200","competitionIds":[10932509],"marketTypeCodes":["MATCH_ODDS"]}})"));
    ASSERT_FALSE(soccer.empty());
    EXPECT_NE(soccer[0]["event"]["name"].get<std::string>().find(" v "), std::string::npos);
}

TEST_F(MarketDataTest, CatalogueCarriesDescriptionEventAndRunnerMetadata) {
    // Takes the first GB horse-racing event that has a WIN market.
    const Json events = result(
        "listEvents",
        Json::parse(R"({"filter":{"eventTypeIds":[7],"marketCountries":["GB"],"marketTypeCodes":["WIN"]}})"));
    ASSERT_FALSE(events.empty());
    const std::string eventId = events[0]["event"]["id"];
    // The projections leave out RUNNER_DESCRIPTION and RUNNER_METADATA, so the markets must come
    // back without a runners member.
    const std::string body =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketCatalogue","params":{"filter":{"eventIds":[")" +
        eventId +
        R"("],"marketTypeCodes":["WIN","PLACE"]},"maxResults":"200","marketProjection":["MARKET_START_TIME","EVENT","MARKET_DESCRIPTION","COMPETITION"]}})";
    const Json markets = Json::parse(raw(body))["result"];
    ASSERT_FALSE(markets.empty());
    for (const Json& m : markets) {
        EXPECT_TRUE(m.contains("marketStartTime"));
        EXPECT_EQ(m["event"]["id"], eventId);
        EXPECT_TRUE(m["event"].contains("venue"));
        EXPECT_TRUE(m["description"]["marketType"] == "WIN" || m["description"]["marketType"] == "PLACE");
        EXPECT_FALSE(m.contains("runners"));
    }
    // The first market of the event, asked for by id with RUNNER_METADATA but no
    // RUNNER_DESCRIPTION. The runners must appear with their metadata anyway.
    const std::string winId = markets[0]["marketId"];
    const std::string runnersBody =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketCatalogue","params":{"filter":{"marketIds":[")" +
        winId +
        R"("]},"maxResults":"100","marketProjection":["EVENT","EVENT_TYPE","MARKET_START_TIME","MARKET_DESCRIPTION","RUNNER_METADATA"]}})";
    const std::string text = raw(runnersBody);
    const Json cat = Json::parse(text)["result"];
    ASSERT_EQ(cat.size(), 1u) << text;
    const Json& d = cat[0]["description"];
    // The description's flags must be JSON booleans, not strings.
    for (const char* k : {"persistenceEnabled", "bspMarket", "turnInPlayEnabled", "discountAllowed"})
        EXPECT_TRUE(d[k].is_boolean()) << k;
    EXPECT_TRUE(d["marketBaseRate"].is_number());
    EXPECT_EQ(cat[0]["eventType"]["name"], "Horse Racing");
    ASSERT_GE(cat[0]["runners"].size(), 5u);
    for (const Json& r : cat[0]["runners"]) {
        EXPECT_TRUE(r["selectionId"].is_number_integer());
        for (const char* k :
             {"CLOTH_NUMBER", "STALL_DRAW", "JOCKEY_NAME", "TRAINER_NAME", "OWNER_NAME", "FORM",
              "WEIGHT_VALUE", "WEIGHT_UNITS", "AGE", "COLOURS_FILENAME", "SEX_TYPE", "DAM_NAME", "SIRE_NAME"})
            EXPECT_TRUE(r["metadata"].contains(k)) << k;
    }
    // The catalogue answers compact JSON: no blank after a colon or comma.
    EXPECT_EQ(text.find("\": "), std::string::npos);
}

TEST_F(MarketDataTest, BookWithBestOffersDepthAndRollupAndTheFullLadder) {
    const Json m = openWinMarket(30);
    const std::string id = m["marketId"];
    // Depth 5 caps each ladder at five levels. The STAKE rollup with limit 2.2284 hides levels
    // smaller than that, so every shown back size is at least 2.2284. The limit is written with
    // trailing zeros.
    const std::string body =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketBook","params":{"marketIds":[")" + id +
        R"("],"priceProjection":{"priceData":["EX_BEST_OFFERS"],"exBestOffersOverrides":{"bestPricesDepth":"5","rollupModel":"STAKE","rollupLimit":2.228400}}}})";
    const Json b = Json::parse(raw(body))["result"][0];
    EXPECT_EQ(b["marketId"], id);
    EXPECT_EQ(b["status"], "OPEN");
    EXPECT_EQ(b["inplay"], false);
    for (const char* k :
         {"numberOfWinners", "numberOfActiveRunners", "totalMatched", "version", "lastMatchTime"})
        EXPECT_TRUE(b.contains(k)) << k;
    for (const Json& r : b["runners"]) {
        EXPECT_EQ(r["status"], "ACTIVE");
        EXPECT_TRUE(r.contains("adjustmentFactor"));
        EXPECT_TRUE(r.contains("lastPriceTraded"));
        const Json& back = r["ex"]["availableToBack"];
        const Json& lay = r["ex"]["availableToLay"];
        EXPECT_LE(back.size(), 5u);
        EXPECT_LE(lay.size(), 5u);
        ASSERT_FALSE(back.empty());
        ASSERT_FALSE(lay.empty());
        // Back prices fall from the best downward and lay prices rise. The best back is below the
        // best lay, so the book is never crossed.
        for (std::size_t i = 1; i < back.size(); ++i)
            EXPECT_GT(back[i - 1]["price"].get<double>(), back[i]["price"].get<double>());
        for (std::size_t i = 1; i < lay.size(); ++i)
            EXPECT_LT(lay[i - 1]["price"].get<double>(), lay[i]["price"].get<double>());
        EXPECT_LT(back[0]["price"].get<double>(), lay[0]["price"].get<double>());
        for (const Json& l : back) {
            EXPECT_GE(l["size"].get<double>(), 2.2284);
            // Every back price must map to a non-negative tick index under priceTick.
            EXPECT_GE(tarvolen::sim::priceTick(l["price"].get<double>()), 0);
        }
    }
    // EX_ALL_OFFERS is not limited to five levels, and EX_TRADED adds the traded volume.
    const std::string fullBody =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketBook","params":{"marketIds":[")" + id +
        R"("],"priceProjection":{"priceData":["EX_ALL_OFFERS","EX_TRADED"]}}})";
    const Json full = Json::parse(raw(fullBody))["result"][0];
    EXPECT_GT(full["runners"][0]["ex"]["availableToBack"].size(), 5u);
    EXPECT_FALSE(full["runners"][0]["ex"]["tradedVolume"].empty());
}

TEST_F(MarketDataTest, TooMuchDataWhenTheRequestWeightExceeds200) {
    // Markets from two event types, so that at least 41 are available.
    const Json list = control("markets", {{"eventTypeIds", {"7", "4339"}}})["markets"];
    ASSERT_GE(list.size(), 41u);
    Json ids = Json::array();
    for (std::size_t i = 0; i < 41; ++i) ids.push_back(list[i]["marketId"]);
    // forty holds the first 40 of the 41 ids.
    Json forty = ids;
    forty.erase(forty.end() - 1);
    const Json best = {{"priceData", {"EX_BEST_OFFERS"}}};
    // With default depth each market weighs 5: 40 × 5 = 200 passes, while 41 × 5 = 205 is refused.
    EXPECT_EQ(errorCode(call("listMarketBook", {{"marketIds", ids}, {"priceProjection", best}})),
              "TOO_MUCH_DATA");
    EXPECT_TRUE(call("listMarketBook", {{"marketIds", forty}, {"priceProjection", best}}).contains("result"));
    // Depth 5 weighs 5/3 as much: 24 markets pass, 25 do not.
    const Json depth5 = {{"priceData", {"EX_BEST_OFFERS"}},
                         {"exBestOffersOverrides", {{"bestPricesDepth", "5"}}}};
    // At depth 5 a market weighs 25/3: 24 × 25/3 = 200 passes, while 25 × 25/3 ≈ 208 is refused.
    Json ids24(forty.begin(), forty.begin() + 24), ids25(forty.begin(), forty.begin() + 25);
    EXPECT_TRUE(
        call("listMarketBook", {{"marketIds", ids24}, {"priceProjection", depth5}}).contains("result"));
    EXPECT_EQ(errorCode(call("listMarketBook", {{"marketIds", ids25}, {"priceProjection", depth5}})),
              "TOO_MUCH_DATA");
    // The catalogue weighs its projections by maxResults: the runner download's 2 x 100 is allowed.
    EXPECT_TRUE(
        call(
            "listMarketCatalogue",
            Json::parse(
                R"({"filter":{"marketIds":["1.1"]},"maxResults":"100","marketProjection":["MARKET_DESCRIPTION","RUNNER_METADATA"]})"))
            .contains("result"));
    // Two projections weighted by maxResults: 2 × 100 = 200 passes, while 2 × 101 = 202 is
    // refused.
    EXPECT_EQ(
        errorCode(call(
            "listMarketCatalogue",
            Json::parse(
                R"({"filter":{},"maxResults":"101","marketProjection":["MARKET_DESCRIPTION","RUNNER_METADATA"]})"))),
        "TOO_MUCH_DATA");
}

TEST_F(MarketDataTest, AnswersAreGzippedWhenTheRequestAcceptsIt) {
    // Decompression is turned off so that the raw bytes of the answer can be checked.
    cli->set_decompress(false);
    const std::string body =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{"maxResults":"150"}},"id":7})";
    auto res = cli->Post(
        "/exchange/betting/json-rpc/v1",
        {{"X-Application", sim.appKey()}, {"X-Authentication", token}, {"Accept-Encoding", "gzip, deflate"}},
        body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
    ASSERT_GE(res->body.size(), 2u);
    // 0x1f 0x8b are the gzip magic bytes.
    EXPECT_EQ(static_cast<unsigned char>(res->body[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(res->body[1]), 0x8b);
    // Decoded, it is the same text as the plain answer.
    cli->set_decompress(true);
    auto decoded = cli->Post(
        "/exchange/betting/json-rpc/v1",
        {{"X-Application", sim.appKey()}, {"X-Authentication", token}, {"Accept-Encoding", "gzip, deflate"}},
        body, "application/json");
    ASSERT_TRUE(decoded);
    // Decompression is off again and the request has no Accept-Encoding, so the answer must come
    // back without any Content-Encoding.
    cli->set_decompress(false);
    auto plain =
        cli->Post("/exchange/betting/json-rpc/v1",
                  {{"X-Application", sim.appKey()}, {"X-Authentication", token}}, body, "application/json");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->get_header_value("Content-Encoding").empty());
    EXPECT_EQ(decoded->body, plain->body);
}

TEST_F(MarketDataTest, AccountMethods) {
    std::string t = raw(R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountDetails"})", true);
    // The account's currency and discount rate are checked as text in the answer.
    EXPECT_NE(t.find("\"currencyCode\":\"GBP\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"discountRate\":"), std::string::npos) << t;
    const Json rates = Json::parse(
        raw(R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/listCurrencyRates"})", true))["result"];
    bool eur = false;
    for (const Json& r : rates) eur = eur || (r["currencyCode"] == "EUR" && r["rate"].get<double>() > 1.0);
    EXPECT_TRUE(eur);
    // The vendor client id comes back as a string result.
    t = raw(R"({"jsonrpc":"2.0","method":"AccountAPING/v1.0/getVendorClientId","id":1})", true);
    EXPECT_NE(t.find("\"result\":\""), std::string::npos) << t;
}

TEST_F(MarketDataTest, ContentImages) {
    // One open WIN market, one result, with runner metadata to supply the silk file name.
    const Json cat =
        result("listMarketCatalogue", {{"filter", {{"marketIds", {openWinMarket(30)["marketId"]}}}},
                                       {"maxResults", "1"},
                                       {"marketProjection", {"RUNNER_METADATA"}}});
    const std::string silk = cat[0]["runners"][0]["metadata"]["COLOURS_FILENAME"];
    auto res = cli->Get(("/feeds_images/Horses/SilkColours/" + silk).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The first 8 bytes must be the PNG file signature.
    EXPECT_EQ(res->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chart of a runner, asked by the exchange's market id or, as the program asks, by its
    // number without the "1." prefix.
    const std::string marketId = cat[0]["marketId"].get<std::string>();
    // The market id must start with "1." so that substr(2) removes exactly that prefix.
    ASSERT_EQ(marketId.substr(0, 2), "1.");
    const std::string selection = std::to_string(cat[0]["runners"][0]["selectionId"].get<std::int64_t>());
    for (const std::string& asked : {marketId, marketId.substr(2)}) {
        res =
            cli->Get(("/LoadRunnerInfoChartAction/?marketId=" + asked + "&selectionId=" + selection).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << asked;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
        // Bytes 1 to 3 of the PNG signature spell "PNG".
        EXPECT_EQ(res->body.substr(1, 3), "PNG");
    }
    // Unknown markets and runners, with and without the prefix.
    const std::vector<std::string> unknowns = {
        "marketId=1.1&selectionId=5", "marketId=1&selectionId=5",
        "marketId=" + marketId.substr(2) + "&selectionId=5",
        "marketId=" + marketId.substr(3) + "&selectionId=" + selection};
    // Each of these must give 404: "1.1" and "1" with selection 5; the real market number with a
    // selection it lacks; and the id with three characters dropped, a different number, with a
    // real selection.
    for (const std::string& unknown : unknowns) {
        res = cli->Get(("/LoadRunnerInfoChartAction/?" + unknown).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << unknown;
    }
}

}  // namespace

namespace {

// Empty fixture for calls sent with the bridge's content type.
class BridgeFormTest : public SimTest {};

// The program's bridge posts every call with the content type "text/xml; charset=UTF-8;".
TEST_F(BridgeFormTest, CallsWithTheBridgesContentTypeAreAnswered) {
    // The content type ends with a stray semicolon and names XML, yet the JSON body is still read
    // and answered.
    auto res = cli->Post(
        "/exchange/account/json-rpc/v1",
        {{"X-Application", sim.appKey()}, {"X-Authentication", token}, {"Accept-Encoding", "gzip, deflate"}},
        R"({"jsonrpc": "2.0","method": "AccountAPING/v1.0/getAccountFunds"})", "text/xml; charset=UTF-8;");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"availableToBetBalance\":"), std::string::npos) << res->body;
    // The identity service accepts the same content type for a keep-alive.
    res = cli->Post("/api/keepAlive", {{"Accept", "application/json"}, {"X-Authentication", token}}, "",
                    "text/xml; charset=UTF-8;");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("status\":\"SUCCESS"), std::string::npos) << res->body;
}

}  // namespace
