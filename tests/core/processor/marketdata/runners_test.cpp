// The runner parser and the strategy rows it creates.

#include "market_fixture.h"

namespace marketdata_test {
namespace {

using Runners = MarketDataTest;
using StrategyRows = MarketDataTest;

// One runner of a built catalogue: its selection id, its name exactly as the answer gives it (a
// cloth prefix included where a case needs one), and the raw metadata members spliced inside the
// braces.
struct RunnerMeta {
    long long selectionId;
    std::string name;
    std::string metadata;  // members of "metadata", without braces
};

// Builds one market's catalogue item as JSON text by plain concatenation, so names and metadata go
// in unescaped and a case must pass valid JSON fragments. Its marketStartTime is what the tests
// read back as RaceDateTime, and its description flags and base rate feed the race row.
std::string catalogueItem(const std::string& marketId, const std::vector<RunnerMeta>& runners) {
    std::string items =
        R"({"marketId":")" + marketId +
        R"(","marketName":"Win","marketStartTime":"2026-12-12T15:00:00.000Z","totalMatched":0.0,)"
        R"("description":{"persistenceEnabled":true,"bspMarket":false,"marketTime":"2026-12-12T15:00:00.000Z",)"
        R"("suspendTime":"2026-12-12T15:00:00.000Z","bettingType":"ODDS","turnInPlayEnabled":true,)"
        R"("marketType":"WIN","regulator":"GIBRALTAR REGULATOR","marketBaseRate":5.0,"discountAllowed":true},)"
        R"("runners":[)";
    for (size_t i = 0; i < runners.size(); ++i) {
        // A comma goes before every runner but the first, so the array stays valid; an empty
        // vector gives "runners":[].
        if (i) items += ",";
        // sortPriority is the runner's 1-based position, so the first runner gets 1, which the
        // tests read back as order_index.
        items += R"({"selectionId":)" + std::to_string(runners[i].selectionId) + R"(,"runnerName":")" +
                 runners[i].name + R"(","handicap":0.0,"sortPriority":)" + std::to_string(i + 1) +
                 R"(,"metadata":{)" + runners[i].metadata + "}}";
    }
    items +=
        R"(],"eventType":{"id":"7","name":"Horse Racing"},"event":{"id":"31","name":"Ascot","countryCode":"GB",)"
        R"("timezone":"Europe/London","venue":"Ascot","openDate":"2026-12-12T15:00:00.000Z"}})";
    return items;
}

// Wraps a single item with the fixture's result(); several items joined by commas can be wrapped
// the same way, as the two-market test does.
std::string catalogue(const std::string& marketId, const std::vector<RunnerMeta>& runners) {
    return result(catalogueItem(marketId, runners));
}

// The market id, or a comma-separated list of them, is carried in the job handed to the parser
// alongside the answer.
MarketDataJob runnersJob(const std::string& marketId) {
    return MarketDataJob{1, "listMarketCatalogueRunners", marketId, "", ""};
}

// cloth is quoted here, but age and jockey are pasted as raw JSON: "\"3\"" gives a string, "3" a
// number, "null" a JSON null and "\"null\"" the text null.
std::string meta(const std::string& cloth, const std::string& age, const std::string& jockey = "\"J One\"",
                 const std::string& extra = "") {
    // Members given in `extra` come first, so they win over the defaults.
    return extra + R"("CLOTH_NUMBER":")" + cloth + R"(","AGE":)" + age + R"(,"JOCKEY_NAME":)" + jockey +
           R"(,"TRAINER_NAME":"T One","OWNER_NAME":"O One","COLOURS_FILENAME":"c123.jpg","WEIGHT_UNITS":"pounds",)"
           R"("WEIGHT_VALUE":"140","SEX_TYPE":"g","BRED":"GB","STALL_DRAW":"4","WEARING":"blinkers","FORM":"1-23",)"
           R"("DAYS_SINCE_LAST_RUN":"21","OFFICIAL_RATING":"95","DAM_NAME":"Dam","DAM_BRED":"IRE","DAM_YEAR_BORN":"2010",)"
           R"("SIRE_NAME":"Sire","SIRE_BRED":"GB","SIRE_YEAR_BORN":"2008","DAMSIRE_NAME":"Damsire","DAMSIRE_BRED":"USA",)"
           R"("DAMSIRE_YEAR_BORN":"1999")";
}

// Anni "3-5" is the range of the three ages 3, 5 and 4. Names sit between leading and trailing
// commas, and both Bravo's JSON null jockey and Charlie's text "null" leave an empty slot.
TEST_F(Runners, RunnersAndMetadataLandWithTheirMarket) {
    const int64_t race = addRace("1.500", "Horse Racing");
    // The country is pinned before parsing, since the cloth-number cases show country and sport
    // change how names and silks are stored.
    conn().exec("UPDATE tbl_Races SET CountryCode = 'GB' WHERE ID = " + std::to_string(race));
    const auto answer = catalogue(
        "1.500", {{11, "Alpha", meta("1", "\"3\"")},
                  {12, "Bravo", meta("2", "\"5\"", "null")},
                  {13, "Charlie", meta("3", "\"4\"", "\"null\"", R"("DAYS_SINCE_LAST_RUN":"null",)")}});
    ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(conn(), runnersJob("1.500"), answer, ctx()).ok);
    // The four flags read DiscountAllowed, persistenceEnabled, turnInPlayEnabled and bspMarket
    // from the description as 1, 1, 1, 0, giving "1110".
    EXPECT_EQ(
        text("SELECT Anni || '|' || RunnersNames || '|' || JockeyNames || '|' || TrainersNames || '|' || "
             "DiscountAllowed || persistenceEnabled || turnInPlayEnabled || bspMarket || '|' || "
             "marketBaseRate || "
             "'|' || GetMarket || '|' || RedFlag FROM tbl_Races WHERE ID = " +
             std::to_string(race)),
        "3-5|,Alpha,Bravo,Charlie,|,J One,,,|,T One,T One,T One,|1110|5.0|1|0");
    // Alpha's row: WEIGHT_VALUE "140" comes back as 140.0, BirthYear 2023 is 2026 minus AGE 3, and
    // RaceDateTime is marketStartTime with the T and Z dropped.
    EXPECT_EQ(text("SELECT Numero || '|' || number_index || '|' || RunnerName || '|' || Jockey || '|' || "
                   "Trainer || '|' || "
                   "Owner || '|' || Draw || '|' || Wearing || '|' || Weight_unit || '|' || Weight || '|' || "
                   "Form || '|' || "
                   "Official_Rating || '|' || Days_Since_Last_Run || '|' || silkpath || '|' || Sex || '|' || "
                   "BirthYear || '|' || order_index || '|' || BFSelectionID || '|' || BFMarketID_W_J || '|' "
                   "|| RaceDateTime "
                   "FROM tbl_Races_Horses WHERE BFSelectionID = '11'"),
              "1|1|Alpha|J One|T One|O One|4|blinkers|pounds|140.0|1-23|95|21|c123.jpg|g|2023|1|11|1.500|"
              "2026-12-12 15:00:00.000");
    // The pedigree is built from the nine DAM, SIRE and DAMSIRE members as name, then bred and
    // year in brackets.
    EXPECT_EQ(text("SELECT Pedigree || '|' || Bred || '|' || SilkPath || '|' || EventType FROM tbl_Horses "
                   "WHERE SelectionID = '11'"),
              "Dam (IRE 2010) - Sire (GB 2008) [Damsire (USA 1999)]|GB|c123.jpg|Horse Racing");
    // "null" days since the last run count as 0 on both tables.
    EXPECT_EQ(text("SELECT h.Days_Since_Last_Run || '|' || rh.Days_Since_Last_Run FROM tbl_Races_Horses rh "
                   "JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE h.SelectionID = '13'"),
              "0|0");
    // Strategy 0 on the market and its three runners.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Race = " + std::to_string(race)), 1);
    // One market row and one runner row for each of the three runners.
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE ID_Race = " + std::to_string(race)), 3);

    // A second refresh inserts nothing and fills no strategy rows again.
    conn().exec("DELETE FROM tbl_Races_Horses_Strategies");
    // The strategy runner rows are deleted first, so a count of 0 afterwards proves the second
    // parse did not refill them, while three runner rows show no runner was inserted twice.
    ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(conn(), runnersJob("1.500"), answer, ctx()).ok);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses_Strategies"), 0);
}

TEST_F(Runners, ClothNumbersInNamesAndSilkFiles) {
    // The metadata cloth is always "7", so any other expected cloth number came from the name's
    // prefix; name is the expected stored name and silk the expected SilkPath.
    struct Case {
        const char* sport;
        const char* country;
        const char* runnerName;
        const char* name;
        const char* cloth;
        const char* silk;
    } cases[] = {
        {"Greyhound Racing", "GB", "3. Blue Rocket", "Blue Rocket", "3", "GH_GB_3.bmp"},
        {"Horse Racing", "IE", "1. Star", "1. Star", "7", "c123.jpg"},
        {"Horse Racing", "US", "4. Dash  Away ", "Dash Away", "4", "4.bmp"},
        // Only all digits before the first "." make a cloth number.
        {"Horse Racing", "AU", "1e3. Odd", "1e3. Odd", "7", "c123.jpg"},
        {"Horse Racing", "FR", "+5. Plus", "+5. Plus", "7", "c123.jpg"},
    };
    // Each case gets its own market and selection, 1.100 and 100 first, stepping by one, so a
    // lookup by SelectionID never meets an earlier case's rows.
    long long selection = 100;
    for (const auto& c : cases) {
        const std::string market = "1." + std::to_string(selection);
        const int64_t race = addRace(market, c.sport);
        conn().execute("UPDATE tbl_Races SET CountryCode = ? WHERE ID = ?", std::string(c.country), race);
        ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(
                        conn(), runnersJob(market),
                        catalogue(market, {{selection, c.runnerName, meta("7", "3")}}), ctx())
                        .ok);
        // RunnerName and Nome must both hold the cleaned name; the streamed runnerName labels a
        // failing case.
        EXPECT_EQ(text("SELECT rh.RunnerName || '|' || h.Nome || '|' || rh.Numero || '|' || h.SilkPath FROM "
                       "tbl_Races_Horses rh "
                       "JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE h.SelectionID = '" +
                       std::to_string(selection) + "'"),
                  std::string(c.name) + "|" + c.name + "|" + c.cloth + "|" + c.silk)
            << c.runnerName;
        ++selection;
    }
}

// One answer with two races of the same runner, whose silks go by its number in each: each race's
// runner row gets its own.
TEST_F(Runners, EachMarketOfOneAnswerKeepsItsOwnSilk) {
    const int64_t first = addRace("1.700", "Horse Racing");
    const int64_t second = addRace("1.701", "Horse Racing");
    // The update has no WHERE, so both races are US; their silks then follow each runner's cloth
    // number.
    conn().exec("UPDATE tbl_Races SET CountryCode = 'US'");
    // Selection 11 appears in both items, with cloth 4 in 1.700 and 7 in 1.701, inside one
    // result().
    ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(
                    conn(), runnersJob("1.700,1.701"),
                    result(catalogueItem("1.700", {{11, "Alpha", meta("4", "3")}}) + "," +
                           catalogueItem("1.701", {{11, "Alpha", meta("7", "3")}})),
                    ctx())
                    .ok);
    // Each race's runner row must keep the silk of its own item, 4.bmp and 7.bmp, not the one
    // parsed last.
    for (const auto& [race, silk] : {std::pair{first, "4.bmp"}, std::pair{second, "7.bmp"}})
        EXPECT_EQ(text("SELECT silkpath FROM tbl_Races_Horses WHERE ID_Race = " + std::to_string(race)),
                  silk);
}

TEST_F(Runners, SilkFileNamesFromTheExchangeAreMadeSafe) {
    const int64_t race = addRace("1.600");
    conn().exec("UPDATE tbl_Races SET CountryCode = 'GB' WHERE ID = " + std::to_string(race));
    // Each COLOURS_FILENAME passed in extra comes before the default c123.jpg, so it is the one
    // checked.
    const auto answer = catalogue(
        "1.600", {{21, "A", meta("1", "3", "\"J\"", R"("COLOURS_FILENAME":"../../etc/pass wd.jpg",)")},
                  {22, "B", meta("2", "3", "\"J\"", R"("COLOURS_FILENAME":".hidden",)")},
                  {23, "C", meta("3", "3", "\"J\"", R"("COLOURS_FILENAME":"a%2F;b.jpg",)")}});
    ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(conn(), runnersJob("1.600"), answer, ctx()).ok);
    // Read in selection order: slashes, spaces, the percent sign, the semicolon and dots other
    // than the extension's are gone from the stored names.
    EXPECT_EQ(text("SELECT group_concat(SilkPath, ' ') FROM (SELECT SilkPath FROM tbl_Horses "
                   "WHERE SelectionID IN ('21', '22', '23') ORDER BY SelectionID)"),
              "etcpasswd.jpg hidden a2Fb.jpg");
}

// Three runners share the name Twin: 31, stored earlier on 1.700 with RedFlag 2 and a note, and 32
// and 33, new on 1.701.
TEST_F(Runners, RunnersWithOneNameKeepTheirOwnRecords) {
    // A stored runner of another market shares the name with a new runner.
    const int64_t other = addRace("1.700");
    addRunner(other, "31", "Twin");
    conn().exec("UPDATE tbl_Horses SET RedFlag = 2, HorseNotes = 'note of 31' WHERE SelectionID = '31'");
    const int64_t race = addRace("1.701");
    ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(
                    conn(), runnersJob("1.701"),
                    catalogue("1.701", {{32, "Twin", meta("1", "3")}, {33, "Twin", meta("2", "3")}}), ctx())
                    .ok);
    // A shared name does not merge horses: each selection has its own tbl_Horses row.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Horses WHERE Nome = 'Twin'"), 3);
    EXPECT_EQ(count("SELECT count(DISTINCT ID_Horse) FROM tbl_Races_Horses WHERE ID_Race = " +
                    std::to_string(race)),
              2);
    // Numero comes from cloth 1 and 2, and RunnerNotes stays null ("-"), so nothing of 31's record
    // reaches the new rows.
    EXPECT_EQ(text("SELECT group_concat(h.SelectionID || ':' || rh.Numero || ':' || IFNULL(rh.RunnerNotes, "
                   "'-'), ' ') FROM "
                   "(SELECT * FROM tbl_Races_Horses WHERE ID_Race = " +
                   std::to_string(race) + " ORDER BY ID) rh JOIN tbl_Horses h ON h.ID = rh.ID_Horse"),
              "32:1:- 33:2:-");
    // The market's flag comes from its own runners only.
    EXPECT_EQ(count("SELECT RedFlag FROM tbl_Races WHERE ID = " + std::to_string(race)), 0);
    // Flagging selection 33 and parsing again raises the market's RedFlag to 2, so the flag is
    // recomputed from its runners on each parse.
    conn().exec("UPDATE tbl_Horses SET RedFlag = 2 WHERE SelectionID = '33'");
    ASSERT_TRUE(sp_parse_listMarketCatalogue_Runners(
                    conn(), runnersJob("1.701"),
                    catalogue("1.701", {{32, "Twin", meta("1", "3")}, {33, "Twin", meta("2", "3")}}), ctx())
                    .ok);
    EXPECT_EQ(count("SELECT RedFlag FROM tbl_Races WHERE ID = " + std::to_string(race)), 2);
}

TEST_F(Runners, UnknownMarketsAndMalformedAnswersWriteNothing) {
    addRace("1.800");
    // digest() snapshots the database, and the last check compares against it to prove neither
    // call wrote anything.
    const auto before = digest();
    // A market with no race row is still answered ok: its runners are ignored.
    EXPECT_TRUE(sp_parse_listMarketCatalogue_Runners(
                    conn(), runnersJob("1.999"), catalogue("1.999", {{41, "Nobody", meta("1", "3")}}), ctx())
                    .ok);
    const auto good = catalogue("1.800", {{42, "Somebody", meta("1", "3")}});
    // Cutting the last nine characters leaves JSON that is not complete, so parsing must fail with
    // "ERROR" in its error text.
    const auto outcome = sp_parse_listMarketCatalogue_Runners(conn(), runnersJob("1.800"),
                                                              good.substr(0, good.size() - 9), ctx());
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.error.find("ERROR"), std::string::npos);
    EXPECT_EQ(digest(), before);
}

TEST_F(StrategyRows, ActiveStrategiesGetMarketAndRunnerRows) {
    // Strategies 1, 2 and 3 are active; 7 is not.
    conn().exec(
        "INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (1, 'a', 1), (2, 'b', 1), (3, 'c', 1), (7, "
        "'off', 0)");
    const int64_t race = addRace("1.900");
    // Eight runners, selections "90" to "97"; the second race, bare, gets none.
    for (int i = 0; i < 8; ++i) addRunner(race, "9" + std::to_string(i), "R" + std::to_string(i));
    const int64_t bare = addRace("1.901");

    // Strategy 0 on one race brings every active strategy with it: 4 market rows and 4 × 8 = 32
    // runner rows.
    sp_Fill_Strategy(conn(), 0, race);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Race = " + std::to_string(race)), 4);
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE ID_Race = " + std::to_string(race)),
        32);
    // The strategy row's Datestamp holds the race's start time.
    EXPECT_EQ(text("SELECT Datestamp FROM tbl_Races_Strategies WHERE ID_Strategy = 2"),
              "2026-12-12 15:00:00.000");

    // An inactive strategy given explicitly, on every market: strategy 0's missing rows come too.
    sp_Fill_Strategy(conn(), 7, 0);
    // Race 0 means every market: strategy 7 gets a row on both races, and bare gets rows for 0 and
    // 7 but no runner rows, having no runners.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Strategy = 7"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Race = " + std::to_string(bare)), 2);
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE ID_Race = " + std::to_string(bare)), 0);
    const int64_t rows = count("SELECT count(*) FROM tbl_Races_Horses_Strategies");
    // The 32 earlier runner rows plus 8 for strategy 7 on the first race make 40.
    EXPECT_EQ(rows, 40);
    // Repeating either call adds no row: the count stays 40.
    sp_Fill_Strategy(conn(), 7, 0);
    sp_Fill_Strategy(conn(), 0, 0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses_Strategies"), rows);
}

}  // namespace
}  // namespace marketdata_test
