// Request bodies, the error-code rule and the getMeetings fan-out.

#include <clocale>

#include "market_fixture.h"

namespace marketdata_test {
namespace {

// Wraps the parameters in a MarketDataJob with id 1. p2 and p3 default to empty strings, so a
// one-parameter call leaves the later lists empty.
MarketDataJob job(std::string process, std::string p1, std::string p2 = "", std::string p3 = "") {
    return MarketDataJob{1, std::move(process), std::move(p1), std::move(p2), std::move(p3)};
}

// Each case builds a body and compares it to the exact expected text. List parameters are copied
// in as written, so "\"7\"" becomes ["7"] while "1" becomes [1]. A "WW" entry among the countries
// leaves marketCountries empty. Passing true to RequestListEvents puts the second parameter under
// competitionIds instead of marketCountries.
TEST(MarketDataRequests, BodiesAsTheExchangeCallsAreComposed) {
    // A comma locale must not change the numbers.
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    };
    // The listMarketBook case checks the rollup limit is printed with six decimals and a dot:
    // 2.2284 becomes 2.228400. Under a comma locale a locale-aware formatter would write 2,228400.
    const Case cases[] = {
        {"listEventTypes", RequestListEventTypes(),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEventTypes","params":{"filter":{"maxResults":"150"}},"id":7})"},
        {"listMarketTypes", RequestListMarketTypes(job("listMarketTypes", "\"7\"")),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketTypes","params":{"filter":{"eventTypeIds":["7"]},"maxResults":"100"}})"},
        {"listCompetitions", RequestListCompetitions(job("listCompetitions", "1")),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCompetitions","params":{"filter":{"eventTypeIds":[1]},"maxResults":"2000"}})"},
        {"listEvents countries",
         RequestListEvents(job("listEvents", "7", "\"GB\",\"IE\"", "\"WIN\",\"PLACE\""), false),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEvents","params":{"filter":{"eventTypeIds":[7],"maxResults":"200","marketCountries":["GB","IE"],"marketTypeCodes":["WIN","PLACE"]}}})"},
        {"listEvents worldwide", RequestListEvents(job("listEvents", "7", "\"GB\",\"WW\"", "\"WIN\""), false),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEvents","params":{"filter":{"eventTypeIds":[7],"maxResults":"200","marketCountries":[],"marketTypeCodes":["WIN"]}}})"},
        {"listEvents competitions",
         RequestListEvents(job("listEvents", "1", "\"13\",\"228\"", "\"MATCH_ODDS\""), true),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEvents","params":{"filter":{"eventTypeIds":[1],"maxResults":"200","competitionIds":["13","228"],"marketTypeCodes":["MATCH_ODDS"]}}})"},
        {"listEvents no market types", RequestListEvents(job("listEvents", "7", "\"GB\""), false),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listEvents","params":{"filter":{"eventTypeIds":[7],"maxResults":"200","marketCountries":["GB"],"marketTypeCodes":[]}}})"},
        {"listMarketCatalogue",
         RequestListMarketCatalogue(job("listMarketCatalogue", "\"101\",\"102\"", "8", "\"WIN\"")),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketCatalogue","params":{"filter":{"eventIds":["101","102"],"marketTypeCodes":["WIN"]},"maxResults":"200","marketProjection":["MARKET_START_TIME","EVENT","MARKET_DESCRIPTION","COMPETITION"]}})"},
        {"listMarketCatalogueRunners",
         RequestListMarketCatalogueRunners(job("listMarketCatalogueRunners", "1.234")),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketCatalogue","params":{"filter":{"marketIds":["1.234"]},"maxResults":"100","marketProjection":["EVENT","EVENT_TYPE","MARKET_START_TIME","MARKET_DESCRIPTION","RUNNER_METADATA"]}})"},
        {"listMarketBook", RequestListMarketBook(job("listMarketBook", "\"1.1\",\"1.2\""), 2.2284),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketBook","params":{"marketIds":["1.1","1.2"],"priceProjection":{"priceData":["EX_BEST_OFFERS"],"exBestOffersOverrides":{"bestPricesDepth":"5","rollupModel":"STAKE","rollupLimit":2.228400}}}})"},
        {"listMarketBookFull", RequestListMarketBookFull(job("listMarketBookFull", "\"1.1\"")),
         R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketBook","params":{"marketIds":["1.1"],"priceProjection":{"priceData":["EX_ALL_OFFERS","EX_TRADED"]}}})"},
    };
    // Streaming c.what names the failing case in the assertion message.
    for (const auto& c : cases) EXPECT_EQ(c.body, c.expected) << c.what;
    // The locale goes back to "C" only when this test switched it, so later tests format numbers
    // with a dot.
    if (german) std::setlocale(LC_ALL, "C");
}

// The code is the quoted string after the "errorCode" key in the exception data, not the top-level
// message such as "ANGX-0003".
TEST(MarketDataRequests, ErrorCodeIsTheTextAfterTheMarker) {
    const std::string invalidSession =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32099,"message":"ANGX-0003","data":{"exceptionname":"APINGException",)"
        R"("APINGException":{"requestUUID":"x","errorCode":"INVALID_SESSION_INFORMATION","errorDetails":""}}}})";
    EXPECT_EQ(ExchangeErrorCode(invalidSession), "INVALID_SESSION_INFORMATION");
    // With no errorCode key at all, the result is nullopt.
    EXPECT_EQ(ExchangeErrorCode(R"({"result":[]})"), std::nullopt);
    // A number is no error code of this form.
    EXPECT_EQ(ExchangeErrorCode(R"({"errorCode":5})"), std::nullopt);
}

// Items are split on commas, trimmed of spaces and wrapped in quotes. " WIN , PLACE," yields two
// items because the trailing empty item is dropped. An empty input gives an empty string, not
// "\"\"".
TEST(MarketDataRequests, QuotedListTrimsAndDropsEmptyItems) {
    EXPECT_EQ(QuotedList("GB,IE"), "\"GB\",\"IE\"");
    EXPECT_EQ(QuotedList(" WIN , PLACE,"), "\"WIN\",\"PLACE\"");
    EXPECT_EQ(QuotedList(""), "");
}

using GetMeetings = MarketDataTest;

TEST_F(GetMeetings, QueuesOneListEventsPerSportInScope) {
    // Clearing every sport first means only the three rows set below can be in scope.
    conn().exec("UPDATE tbl_EventTypes SET Countries = NULL, MarketTypes = NULL");
    conn().exec(
        "UPDATE tbl_EventTypes SET Countries = 'GB,IE', MarketTypes = 'WIN,PLACE' WHERE Name = 'Horse "
        "Racing'");
    conn().exec("UPDATE tbl_EventTypes SET Countries = '13,228' WHERE Name = 'Soccer'");
    // Tennis gets an empty Countries string. The expected count of 2 shows it is skipped just like
    // the sports left NULL.
    conn().exec("UPDATE tbl_EventTypes SET Countries = '' WHERE Name = 'Tennis'");
    // The return value is the number of listEvents jobs queued.
    EXPECT_EQ(getMeetings(conn(), ctx()), 2);
    // IFNULL turns a NULL parameters3 into the text 'NULL'. This lets the check below tell an
    // empty list apart from a missing one.
    auto st = conn().prepare(
        "SELECT parameters, parameters2, IFNULL(parameters3, 'NULL') FROM tbl_SysRetrieve2 "
        "WHERE process = 'listEvents' ORDER BY ID");
    ASSERT_TRUE(st.step());
    // Soccer comes first, with its competition ids quoted in parameters2.
    EXPECT_EQ(st.getText(0), "1");
    EXPECT_EQ(st.getText(1), "\"13\",\"228\"");
    // Soccer's MarketTypes stayed NULL, yet parameters3 holds empty text rather than NULL.
    EXPECT_EQ(st.getText(2), "");  // no market types: an empty list
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getText(0), "7");
    EXPECT_EQ(st.getText(1), "\"GB\",\"IE\"");
    EXPECT_EQ(st.getText(2), "\"WIN\",\"PLACE\"");
    // No third listEvents row exists, so exactly the two sports were queued.
    EXPECT_FALSE(st.step());
}

}  // namespace
}  // namespace marketdata_test
