// Market types, competitions, events batched into catalogue jobs, and markets.

#include "market_fixture.h"

namespace marketdata_test {
namespace {

using Catalogue = MarketDataTest;

// Builds job 1 for the given process; the second and third parameters default to empty.
MarketDataJob job(std::string process, std::string p1, std::string p2 = "", std::string p3 = "") {
    return MarketDataJob{1, std::move(process), std::move(p1), std::move(p2), std::move(p3)};
}

// The expected values fit a mile of 1609 m, a furlong of 201.17 m and a yard of 0.91 m. So 2m4f =
// 2 × 1609 + 4 × 201.17 = 4022.68, and 1m110y = 1609 + 110 × 0.91 = 1709.10. A bare number
// followed by m reads as metres, empty text gives no value, and text with no distance throws.
TEST(DistanceText, MetresFromMilesFurlongsYardsOrMetres) {
    struct Case {
        const char* text;
        std::optional<double> metres;
    } cases[] = {{"2m4f", 4022.68}, {"6f", 1207.02},    {"1m110y", 1709.10},  {"1200m", 1200},
                 {"1m2f", 2011.34}, {"", std::nullopt}, {"2m4f110y", 4122.78}};
    for (const auto& c : cases) {
        const auto got = fun_CDst2(c.text);
        // Presence is compared first so the value is only read when both sides have one.
        ASSERT_EQ(got.has_value(), c.metres.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.metres, 1e-9) << c.text;
        }
    }
    EXPECT_THROW(fun_CDst2("Alfy"), std::invalid_argument);
}

// The same answer is parsed for two sports. The expected lists show sport "4339" adding Greyhound
// Racing and "7" adding Horse Racing. New names are appended in call order, a sport already listed
// is not repeated, and a new type gets no Ord.
TEST_F(Catalogue, MarketTypesAddedOnceWithTheirSports) {
    const std::string answer =
        result(R"({"marketType":"WIN","marketCount":3},{"marketType":"MATCH_BET","marketCount":1})");
    ASSERT_TRUE(sp_parse_listMarketTypes(conn(), job("listMarketTypes", "\"4339\""), answer, ctx()).ok);
    ASSERT_TRUE(sp_parse_listMarketTypes(conn(), job("listMarketTypes", "\"7\""), answer, ctx()).ok);
    EXPECT_EQ(
        text("SELECT Name || '|' || ParentEventTypes || '|' || IFNULL(Ord, 'NULL') FROM tbl_MarketTypes "
             "WHERE Code = 'MATCH_BET'"),
        "MATCH_BET|Greyhound Racing,Horse Racing|NULL");
    // Already listed sports are not added again.
    EXPECT_EQ(text("SELECT ParentEventTypes FROM tbl_MarketTypes WHERE Code = 'WIN'"),
              "Horse Racing,Greyhound Racing");
    // An error answer has no market types.
    const auto before = digest();
    // Unlike the book parser, an error answer here counts as success and writes nothing, as the
    // unchanged digest shows.
    ASSERT_TRUE(
        sp_parse_listMarketTypes(
            conn(), job("listMarketTypes", "\"7\""),
            R"({"jsonrpc":"2.0","error":{"code":-32099,"data":{"APINGException":{"errorCode":"TOO_MUCH_DATA"}}},"id":1})",
            ctx())
            .ok);
    EXPECT_EQ(digest(), before);
}

// Duplicates of one competition are stored once, and the region FRA yields country France and code
// FR. Competition 13, already stored, keeps its name whatever the answer calls it. An entry
// without an id is dropped, and the job's parameter "1" becomes ID_EventType.
TEST_F(Catalogue, CompetitionsStoredOnceWithTheirCountry) {
    const std::string answer = result(
        R"({"competition":{"id":"55","name":"French Ligue 1"},"marketCount":20,"competitionRegion":"FRA"},)"
        R"({"competition":{"id":"55","name":"French Ligue 1"},"marketCount":20,"competitionRegion":"FRA"},)"
        R"({"competition":{"id":"13","name":"Renamed"},"marketCount":2,"competitionRegion":"BRA"},)"
        R"({"competition":{"name":"No id"},"marketCount":2})");
    ASSERT_TRUE(sp_parse_Competitions(conn(), job("listCompetitions", "1"), answer, ctx()).ok);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Competitions WHERE ID_Betfair = '55'"), 1);
    EXPECT_EQ(text("SELECT ID_EventType || '|' || Name || '|' || Country || '|' || CountryCode FROM "
                   "tbl_Competitions "
                   "WHERE ID_Betfair = '55'"),
              "1|French Ligue 1|France|FR");
    EXPECT_EQ(text("SELECT Name FROM tbl_Competitions WHERE ID_Betfair = '13'"), "Brazilian Serie A");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Competitions WHERE Name = 'No id'"), 0);
}

// Builds a listEvents answer in which each pair gives an event id and its marketCount. Each event
// is named "Ev <id>" with a fixed country, venue and open date.
std::string events(const std::vector<std::pair<std::string, int>>& list) {
    std::string items;
    for (const auto& [id, n] : list) {
        if (!items.empty()) items += ",";
        items +=
            R"({"event":{"id":")" + id + R"(","name":"Ev )" + id +
            R"(","countryCode":"GB","timezone":"Europe/London","venue":"Ascot","openDate":"2026-12-12T15:00:00.000Z"},"marketCount":)" +
            std::to_string(n) + "}";
    }
    return result(items);
}

// The job's market types "\"WIN\"" travel into each queued listMarketCatalogue batch. parameters2
// holds the sport's own row ID, "8", rather than the job's "7".
TEST_F(Catalogue, EventsBatchedBelowTwoHundredMarkets) {
    ASSERT_TRUE(sp_parse_listEvents(conn(), job("listEvents", "7", "\"GB\"", "\"WIN\""),
                                    events({{"1", 150}, {"2", 40}, {"3", 30}, {"4", 250}}), ctx())
                    .ok);
    auto st = conn().prepare(
        "SELECT parameters, parameters2, parameters3, priority FROM tbl_SysRetrieve2 "
        "WHERE process = 'listMarketCatalogue' ORDER BY ID");
    // Batch parameters are collected in insertion order, by ID.
    std::vector<std::string> batches;
    while (st.step()) {
        batches.push_back(st.getText(0));
        EXPECT_EQ(st.getText(1), "8");  // the sport's tbl_EventTypes.ID
        EXPECT_EQ(st.getText(2), "\"WIN\"");
        EXPECT_EQ(st.getInt(3), 0);
    }
    // 150 + 40 stays below 200; 30 more would not; 250 travels alone.
    EXPECT_EQ(batches, (std::vector<std::string>{"\"1\",\"2\"", "\"3\"", "\"4\""}));
}

// Event 6 already sits in a batch queued 100 seconds ago, so it is skipped. Event 7 was last
// queued ten minutes ago, so it is queued again alone, as the newest row shows.
TEST_F(Catalogue, EventsAskedForLessThanFiveMinutesAgoAreSkipped) {
    const std::string hundredSecondsAgo =
        tarvolen::core::db::formatDateTime(tarvolen::core::db::nowLocal(clock) - std::chrono::seconds(100));
    const std::string tenMinutesAgo =
        tarvolen::core::db::formatDateTime(tarvolen::core::db::nowLocal(clock) - std::chrono::minutes(10));
    // The last argument sets when the job was queued.
    addJob("listMarketCatalogue", "\"5\",\"6\"", "8", "", hundredSecondsAgo);
    addJob("listMarketCatalogue", "\"7\"", "8", "", tenMinutesAgo);
    ASSERT_TRUE(sp_parse_listEvents(conn(), job("listEvents", "7", "\"GB\"", "\"WIN\""),
                                    events({{"6", 5}, {"7", 5}}), ctx())
                    .ok);
    EXPECT_EQ(
        text(
            "SELECT parameters FROM tbl_SysRetrieve2 WHERE process = 'listMarketCatalogue' ORDER BY ID DESC"),
        "\"7\"");
    // A sport that is not stored queues nothing.
    ASSERT_TRUE(
        sp_parse_listEvents(conn(), job("listEvents", "999", "\"GB\"", ""), events({{"8", 5}}), ctx()).ok);
    // Sport 999 has no stored row, so event 8 appears in no queued parameters.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE parameters LIKE '%\"8\"%'"), 0);
}

// Builds one catalogue entry for a market under the given event. The extra text is spliced into
// the event object and by default supplies country GB, so passing "" leaves the country out.
std::string market(const std::string& id, const std::string& name, const std::string& type,
                   const std::string& start, const std::string& eventId,
                   const std::string& extra = R"("countryCode":"GB",)") {
    return R"({"marketId":")" + id + R"(","marketName":")" + name + R"(","marketStartTime":")" + start +
           R"(","description":{"persistenceEnabled":true,"bspMarket":true,"marketTime":")" + start +
           R"(","bettingType":"ODDS","turnInPlayEnabled":true,"marketType":")" + type +
           R"(","regulator":"GIBRALTAR REGULATOR","marketBaseRate":5.0,"discountAllowed":true,"raceType":"Hurdle"},)"
           R"("event":{"id":")" +
           eventId + R"(","name":"Ascot (AUS)  7th Jan",)" + extra +
           R"("timezone":"Europe/London","venue":"Ascot","openDate":")" + start + R"("}})";
}

// The win market takes its RaceType and distance text from the market name: 2m4f, stored as 4022
// whole metres. It gets the name Win and an EventName with "(AUS)" and the double space removed.
// The place market with the same start, though under event 3002, gets the same EventId. It is not
// a parent, has no distance and takes Hurdle from the description's raceType.
TEST_F(Catalogue, RacingMarketsGetTheirRaceTypeDistanceAndSharedEventId) {
    const auto answer =
        result(market("1.100", "R3 2m4f Hcap", "WIN", "2026-12-12T15:30:00.000Z", "3001") + "," +
               market("1.101", "To Be Placed", "PLACE", "2026-12-12T15:30:00.000Z", "3002"));
    ASSERT_TRUE(sp_parse_listMarketCatalogue(conn(), job("listMarketCatalogue", "\"3001\"", "8", "\"WIN\""),
                                             answer, ctx())
                    .ok);
    EXPECT_EQ(
        text("SELECT RaceType || '|' || MarketName || '|' || Distanza_En || '|' || Distanza || '|' || "
             "EventId || '|' || "
             "EventName || '|' || CountryCode || '|' || Racecourse || '|' || Data || '|' || IsParent || '|' "
             "|| "
             "MarketStatus || '|' || marketTypeOrd || '|' || MaxIPSec || '|' || eventType || '|' || "
             "ID_EventType "
             "FROM tbl_Races WHERE BFMarketID_W_J = '1.100'"),
        "R3 2m4f Hcap|Win|2m4f|4022|300112121530|Ascot 7th Jan|GB|Ascot|2026-12-12 15:30:00.000|1|OPEN|1|200|"
        "Horse Racing|8");
    // The place market of the same race shares the event id whatever its exchange event id.
    EXPECT_EQ(
        text("SELECT EventId || '|' || IsParent || '|' || Distanza_En || '|' || Distanza || '|' || RaceType "
             "FROM tbl_Races WHERE BFMarketID_W_J = '1.101'"),
        "300112121530|0||0|Hurdle");
    // The venue is stored once, as a racecourse of country GB.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Racecourses WHERE Name = 'Ascot' AND CountryCode = 'GB'"), 1);
}

// With no country in the event, the market gets WW. The UEFA competition is marked international
// and gets its LastMarket filled.
TEST_F(Catalogue, CountryWorldwideWhenAbsentAndInternationalCompetitions) {
    auto m = market("1.200", "Match Odds", "MATCH_ODDS", "2026-12-12T19:45:00.000Z", "4001", "");
    // Inserted before the final brace, so the competition sits beside the event at the market's
    // top level.
    m.insert(m.size() - 1, R"(,"competition":{"id":"228","name":"UEFA Champions League"})");
    ASSERT_TRUE(sp_parse_listMarketCatalogue(conn(), job("listMarketCatalogue", "\"4001\"", "1", ""),
                                             result(m), ctx())
                    .ok);
    EXPECT_EQ(text("SELECT CountryCode || '|' || Competition || '|' || CompetitionID || '|' || "
                   "IsInternational || '|' || "
                   "IsParent || '|' || marketType FROM tbl_Races WHERE BFMarketID_W_J = '1.200'"),
              "WW|UEFA Champions League|228|1|1|MATCH_ODDS");
    EXPECT_NE(text("SELECT IFNULL(LastMarket, 'NULL') FROM tbl_Competitions WHERE ID_Betfair = '228'"),
              "NULL");
}

// A start moved by 30 seconds is ignored. Moved by ten minutes, it updates the race, its EventId
// (…1530 to …1540), every runner's RaceDateTime and the strategy row. The race is updated in place
// rather than added.
TEST_F(Catalogue, StartMovedByAMinuteOrMoreMovesEverywhere) {
    ASSERT_TRUE(sp_parse_listMarketCatalogue(
                    conn(), job("listMarketCatalogue", "\"3001\"", "8", ""),
                    result(market("1.100", "R3 2m4f Hcap", "WIN", "2026-12-12T15:30:00.000Z", "3001")), ctx())
                    .ok);
    const int64_t race = conn().queryInt("SELECT ID FROM tbl_Races WHERE BFMarketID_W_J = '1.100'").value();
    addRunner(race, "77", "Horse");
    // Creates rows for strategy 0 on this race so the move can be checked in tbl_Races_Strategies.
    sp_Fill_Strategy(conn(), 0, race);
    // 30 seconds: nothing moves.
    ASSERT_TRUE(sp_parse_listMarketCatalogue(
                    conn(), job("listMarketCatalogue", "\"3001\"", "8", ""),
                    result(market("1.100", "R3 2m4f Hcap", "WIN", "2026-12-12T15:30:30.000Z", "3001")), ctx())
                    .ok);
    EXPECT_EQ(text("SELECT Data FROM tbl_Races WHERE ID = " + std::to_string(race)),
              "2026-12-12 15:30:00.000");
    // 10 minutes: the market, its runners and its strategy rows.
    ASSERT_TRUE(sp_parse_listMarketCatalogue(
                    conn(), job("listMarketCatalogue", "\"3001\"", "8", ""),
                    result(market("1.100", "R3 2m4f Hcap", "WIN", "2026-12-12T15:40:00.000Z", "3001")), ctx())
                    .ok);
    EXPECT_EQ(text("SELECT Data || '|' || EventId FROM tbl_Races WHERE ID = " + std::to_string(race)),
              "2026-12-12 15:40:00.000|300112121540");
    EXPECT_EQ(text("SELECT RaceDateTime FROM tbl_Races_Horses WHERE ID_Race = " + std::to_string(race)),
              "2026-12-12 15:40:00.000");
    EXPECT_EQ(text("SELECT Datestamp FROM tbl_Races_Strategies WHERE ID_Strategy = 0 AND ID_Race = " +
                   std::to_string(race)),
              "2026-12-12 15:40:00.000");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races"), 1);
}

// A market named W/O Favourite is not a parent, even as MATCH_ODDS. A DAILY_WIN_DIST market takes
// its own name as Racecourse and the fixed name Daily Win Distances.
TEST_F(Catalogue, WithoutMarketsNeverParentAndDailyWinDistances) {
    const auto answer =
        result(market("1.300", "W/O Favourite", "MATCH_ODDS", "2026-12-12T15:30:00.000Z", "5001") + "," +
               market("1.301", "Kempton Daily", "DAILY_WIN_DIST", "2026-12-12T12:00:00.000Z", "5002"));
    ASSERT_TRUE(
        sp_parse_listMarketCatalogue(conn(), job("listMarketCatalogue", "\"5001\"", "1", ""), answer, ctx())
            .ok);
    // count() reads the single IsParent value, 0.
    EXPECT_EQ(count("SELECT IsParent FROM tbl_Races WHERE BFMarketID_W_J = '1.300'"), 0);
    ASSERT_TRUE(sp_parse_listMarketCatalogue(conn(), job("listMarketCatalogue", "\"5002\"", "8", ""),
                                             result(market("1.302", "Kempton Daily", "DAILY_WIN_DIST",
                                                           "2026-12-12T12:00:00.000Z", "5002")),
                                             ctx())
                    .ok);
    EXPECT_EQ(text("SELECT Racecourse || '|' || MarketName || '|' || EventId FROM tbl_Races WHERE "
                   "BFMarketID_W_J = '1.302'"),
              "Kempton Daily|Daily Win Distances|5002121212001");
}

// Each parser must fail on half an answer, on text that is not JSON and on an empty answer. Only
// the catalogue error is checked for the ERROR prefix, and the digest shows no writes.
TEST_F(Catalogue, MalformedAnswersWriteNothing) {
    const std::string good =
        result(market("1.100", "R3 2m4f Hcap", "WIN", "2026-12-12T15:30:00.000Z", "3001"));
    const auto before = digest();
    for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("not json"), std::string()}) {
        const auto outcome =
            sp_parse_listMarketCatalogue(conn(), job("listMarketCatalogue", "\"3001\"", "8", ""), bad, ctx());
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.error.rfind("ERROR", 0), 0u) << outcome.error;
        EXPECT_FALSE(sp_parse_listEvents(conn(), job("listEvents", "7", "", ""), bad, ctx()).ok);
        EXPECT_FALSE(sp_parse_Competitions(conn(), job("listCompetitions", "1"), bad, ctx()).ok);
    }
    EXPECT_EQ(digest(), before);
}

}  // namespace
}  // namespace marketdata_test
