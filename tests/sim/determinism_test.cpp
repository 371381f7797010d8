// The same seed and the same requests give the same answers.
#include "sim_client.h"

namespace {

std::vector<std::string> session(std::uint64_t seed) {
    tarvolen::test::SimExchange sim(tarvolen::test::SimExchange::manualClockConfig(seed));
    httplib::Client cli("127.0.0.1", sim.port());
    cli.set_read_timeout(tarvolen::test::kHangGuard);
    std::vector<std::string> out;
    const std::string token = sim.login();
    out.push_back(token);
    const httplib::Headers h = {{"X-Application", sim.appKey()}, {"X-Authentication", token}};
    auto post = [&](const std::string& body) {
        auto res = cli.Post("/exchange/betting/json-rpc/v1", h, body, "application/json");
        out.push_back(res ? res->body : "<none>");
        return out.back();
    };
    const Json cat = Json::parse(post(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketCatalogue","params":{"filter":{"eventTypeIds":["7"],"marketTypeCodes":["WIN"]},"maxResults":"20","marketProjection":["RUNNER_DESCRIPTION","MARKET_START_TIME"]}})"))
        ["result"];
    const std::string market = cat[5]["marketId"];
    const std::string sel = std::to_string(cat[5]["runners"][0]["selectionId"].get<std::int64_t>());
    const std::string bookBody =
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketBook","params":{"marketIds":[")" + market +
        R"("],"priceProjection":{"priceData":["EX_ALL_OFFERS","EX_TRADED"]}}})";
    post(bookBody);
    post(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/placeOrders","params":{"marketId":")" + market +
        R"(","instructions":[{"selectionId":")" + sel +
        R"(","side":"BACK","orderType":"LIMIT","limitOrder":{"size":"5.00","price":"1.01","persistenceType":"PERSIST"}}]}})");
    sim->advanceClock(15 * 60 * 1000);
    post(bookBody);
    post(R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCurrentOrders","params":{}})");
    sim->advanceClock(6 * 60 * 60 * 1000);
    post(bookBody);
    post(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listClearedOrders","params":{"betStatus":"SETTLED"}})");
    return out;
}

TEST(SimDeterminism, SameSeedAndRequestsGiveIdenticalAnswers) {
    const auto a = session(7);
    const auto b = session(7);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "answer " << i;
    // The settled bet shows that the whole day ran: the market closed within the six hours.
    EXPECT_NE(a.back().find("\"profit\":"), std::string::npos) << a.back();
    const auto c = session(8);
    EXPECT_NE(a[1], c[1]);
}

// The id of the first bet placed on an exchange of `seed` started at `startMs`.
std::int64_t firstBetId(std::uint64_t seed, std::int64_t startMs) {
    tarvolen::sim::Config config = tarvolen::test::SimExchange::manualClockConfig(seed);
    config.startTimeMs = startMs;
    tarvolen::test::SimExchange sim(config);
    httplib::Client cli("127.0.0.1", sim.port());
    cli.set_read_timeout(tarvolen::test::kHangGuard);
    const httplib::Headers h = {{"X-Application", sim.appKey()}, {"X-Authentication", sim.login()}};
    auto post = [&](const std::string& body) {
        auto res = cli.Post("/exchange/betting/json-rpc/v1", h, body, "application/json");
        return Json::parse(res ? res->body : "{}")["result"];
    };
    const Json cat = post(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketCatalogue","params":{"filter":{"eventTypeIds":["7"],"marketTypeCodes":["WIN"]},"maxResults":"20","marketProjection":["RUNNER_DESCRIPTION"]}})");
    const std::string market = cat[5]["marketId"];
    const std::string sel = std::to_string(cat[5]["runners"][0]["selectionId"].get<std::int64_t>());
    const Json report = post(
        R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/placeOrders","params":{"marketId":")" + market +
        R"(","instructions":[{"selectionId":")" + sel +
        R"(","side":"BACK","orderType":"LIMIT","limitOrder":{"size":"5.00","price":"1000","persistenceType":"PERSIST"}}]}})");
    return std::stoll(report["instructionReports"][0]["betId"].get<std::string>());
}

// A program keeps the bet ids of an exchange's earlier run in its database (the practice run
// starts a new local exchange each time): a later start never gives out those ids again.
TEST(SimDeterminism, ALaterStartGivesBetIdsAnEarlierStartDidNot) {
    const std::int64_t start = 1777640400000LL;
    const std::int64_t first = firstBetId(7, start);
    EXPECT_EQ(firstBetId(7, start), first);
    // An earlier run of a minute could have given out 60000 ids before the next start.
    EXPECT_GE(firstBetId(7, start + 60 * 1000), first + 60000);
}

}  // namespace
