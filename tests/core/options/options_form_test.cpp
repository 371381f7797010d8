// The Options window's numbers, its check before Save, and Save itself: all or
// nothing, the scope committed with its markets removed, the discovery jobs replaced.

#include "core/options/options_form.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/options/download_scope.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

namespace opt = core::options;

// Only the given separator counts as a decimal point. Surrounding spaces and a leading sign are
// allowed. Grouping, exponents, a second separator and any trailing text give no value. For
// example, "0.5" is refused in a "," locale.
TEST(OptionNumbers, TheLocalesSeparatorAndNoGrouping) {
    const struct {
        const char* text;
        const char* sep;
        std::optional<double> value;
    } cases[] = {
        {"0,5", ",", 0.5},  {"0.5", ".", 0.5},        {" -12 ", ".", -12}, {"+3", ".", 3},
        {",5", ",", 0.5},   {"4000", ",", 4000},      {"0.5", ",", {}},  // grouping in a "," locale
        {"1,000", ".", {}}, {"1.000,5", ",", {}},     {"", ".", {}},       {"-", ".", {}},
        {"1e5", ".", {}},   {"0 where 1=1", ".", {}}, {"1'0", ".", {}},    {"0,5,1", ",", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(opt::ParseUserNumber(c.text, c.sep), c.value) << c.text << " " << c.sep;
    // Formatting swaps in the separator and never groups thousands.
    EXPECT_EQ(opt::FormatUserNumber(0.5, ","), "0,5");
    EXPECT_EQ(opt::FormatUserNumber(-1000, ","), "-1000");
    EXPECT_EQ(opt::FormatUserNumber(0.1, "."), "0.1");
    EXPECT_EQ(opt::FormatUserNumber(9000000, "."), "9000000");
}

class OptionsSaveTest : public ::testing::Test {
  protected:
    // The save request starts as a copy of the loaded values, so saving it unchanged writes back
    // what was installed. The committed sport count at load is the baseline Save uses to detect a
    // scope change.
    void SetUp() override {
        db = fresh.open();
        loaded = opt::LoadOptionValues(*db, ",");
        save.texts = loaded.texts;
        save.ticks = loaded.ticks;
        save.activeProfile = loaded.activeProfile;
        save.decimalSeparator = ",";
        save.committedSportsAtLoad = opt::CommittedSportCount(*db);
    }
    // Everything Save may touch, as one text.
    std::string state() {
        return db
            ->queryText(
                "select (select group_concat(Codice || '=' || ifnull(value, '') || '/' || ifnull(ValueNum, "
                "''), ';') "
                "from tbl_SysCfg) || (select group_concat(ifnull(Countries, '-') || ifnull(MarketTypes, "
                "'-'), ';') "
                "from tbl_EventTypes) || (select count(*) from tbl_Races) || (select group_concat(ID || "
                "process, "
                "';') from tbl_SysRetrieve2)")
            .value_or("");
    }
    // A missing row reads as -999 here and as "<null>" in text(), so absence shows up in the
    // comparison.
    double num(const char* key) {
        return db->queryDouble("select ValueNum from tbl_SysCfg where Codice=?", key).value_or(-999);
    }
    std::string text(const char* key) {
        return db->queryText("select value from tbl_SysCfg where Codice=?", key).value_or("<null>");
    }
    // Adds an open market for event type 8 and returns its row id, so a test can attach trades to
    // it.
    int64_t race(const char* country, const char* type) {
        db->execute(
            "insert into tbl_Races (ID_EventType, CountryCode, marketType, MarketStatus) values (8, ?, ?, "
            "'OPEN')",
            country, type);
        return db->lastInsertRowId();
    }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db;
    opt::OptionValues loaded;
    opt::OptionsSave save;
};

TEST_F(OptionsSaveTest, LoadShowsTheInstalledValuesInTheUsersFormat) {
    EXPECT_EQ(loaded.texts[0], "4000");
    EXPECT_EQ(loaded.texts[1], "-1000");
    // Numbers are shown with the "," separator passed to LoadOptionValues.
    EXPECT_EQ(loaded.texts[11], "0,5");  // global_08
    EXPECT_EQ(loaded.texts[16], "-1");
    EXPECT_EQ(loaded.texts[18], "");  // servicea_key, a text
    EXPECT_TRUE(loaded.numeric[11]);
    EXPECT_FALSE(loaded.numeric[15]);
    EXPECT_TRUE(loaded.ticks[9]);  // balance_includes_liability
    EXPECT_FALSE(loaded.ticks[6]);
    EXPECT_EQ(loaded.activeProfile, "api_standard");
}

// Only one box is marked, and the order of checks decides which. Box 16 is checked before boxes 0
// and 1. The winning amount rule, when its sound is on, overrides the message but keeps the mark
// on box 16. A non-numeric box beats an over-long global.
TEST_F(OptionsSaveTest, CheckOrderAndPrecedence) {
    const std::string big(501, '1');
    const struct {
        const char* why;
        std::vector<std::pair<int, std::string>> changes;
        bool winning;
        std::string message;
        std::vector<int> failing;
    } cases[] = {
        {"installed values", {}, false, "OK", {}},
        {"boxes 0 and 1 out of range",
         {{0, "-1"}, {1, "1"}},
         false,
         "\"Max transactions per hour\" must be a value between 0 and 999999",
         {0}},
        {"and box 16",
         {{0, "-1"}, {1, "1"}, {16, "601"}},
         false,
         "\"External Service 1\" must be -1 (disabled) or a value between 0 and 600",
         {16}},
        {"and the winning amount",
         {{0, "-1"}, {1, "1"}, {16, "601"}, {14, ""}},
         true,
         "\"Sound Win Amount\" must be a value greater or equal to 0",
         {16}},
        {"box 22",
         {{22, "-2"}},
         false,
         "\"External Service 2\" must be -1 (disabled) or a value between 0 and 600",
         {22}},
        {"not a number, long global unchecked",
         {{3, "x"}, {6, big}},
         false,
         "All values must be numeric.",
         {3}},
        {"long global", {{6, big}}, false, "A global variable can contain a maximum of 500 characters.", {6}},
        {"global not a number", {{7, "1.5"}}, false, "All values must be numeric.", {7}},
        {"an unchecked number box", {{20, "0 where 1=1"}}, false, "All values must be numeric.", {20}},
        {"size alert 1999",
         {{4, "1999"}},
         false,
         "\"Size alert\" must be a value between 2000 and 999999",
         {4}},
        {"size alert 2000", {{4, "2000"}}, false, "OK", {}},
        {"expiration 5", {{5, "5"}}, false, "\"Data expiration\" must be a value between 6 and 840", {5}},
        {"expiration 6", {{5, "6"}}, false, "OK", {}},
        {"shrink -1 and 23", {{3, "-1"}}, false, "OK", {}},
        {"shrink 23", {{3, "23"}}, false, "OK", {}},
        {"shrink 24", {{3, "24"}}, false, "\"Shrink hour\" must be a value between -1 and 23", {3}},
        {"stop loss 0", {{1, "0"}}, false, "OK", {}},
        {"stop loss lowest", {{1, "-999999999"}}, false, "OK", {}},
        {"stop loss below",
         {{1, "-1000000000"}},
         false,
         "\"Daily stop loss\" must be a value between -999999999 and 0",
         {1}},
        {"winning amount with its sound", {{14, "2,5"}}, true, "OK", {}},
        {"winning amount below 0",
         {{14, "-1"}},
         true,
         "\"Sound Win Amount\" must be a value greater or equal to 0",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        opt::OptionTexts t = loaded.texts;
        for (const auto& [box, value] : c.changes) t[box] = value;
        // The fourth argument true means a profile is selected. Without one, the check refuses
        // before looking at any box.
        const auto r = opt::ValidateOptions(t, loaded.numeric, c.winning, true, ",");
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.failingBoxes, c.failing);
        // The winning amount is set to be zeroed exactly when its sound is off.
        EXPECT_EQ(r.winningAmountToZero, !c.winning);
    }
    EXPECT_EQ(opt::ValidateOptions(loaded.texts, loaded.numeric, false, false, ",").message,
              "Please select an API configuration.");
}

TEST_F(OptionsSaveTest, SaveWritesEverythingAndReplacesOnlyTheDiscoveryJobsNotStarted) {
    // The six jobs are, in order: three not-started discovery jobs, two started or finished
    // listEvents jobs, and a listMarketBook job.
    db->exec(
        "insert into tbl_SysRetrieve2 (process, Started, completed, result) values ('listEvents', null, 0, "
        "null), "
        "('listMarketCatalogue', null, 0, null), ('getMeetings', null, 0, null), "
        "('listEvents', '2026-01-01 10:00:00.000', 0, null), ('listEvents', '2026-01-01 10:00:00.000', 1, "
        "1), "
        "('listMarketBook', null, 0, null)");
    save.texts[6] = "0,5";
    // Quotes and SQL-looking text must be stored as written.
    save.texts[18] = "it's ' or 1=1 --";
    save.ticks[3] = true;
    save.activeProfile = "api_vps";
    const auto r = opt::SaveOptions(*db, save);
    EXPECT_EQ(r.scopeChanged, 0);
    EXPECT_DOUBLE_EQ(num("global_01"), 0.5);
    EXPECT_EQ(text("servicea_key"), "it's ' or 1=1 --");
    EXPECT_EQ(num("strategy_distinct_enable"), 1);
    EXPECT_EQ(text("active_api_config"), "api_vps");
    // Applying the chosen profile writes its fields to their config rows during the same Save.
    EXPECT_EQ(num("clock_main"), 1000);  // the profile applied
    EXPECT_EQ(num("cycles_getaccountfunds"), 60);
    EXPECT_EQ(text("search_sports"), "nosport");
    // The started and finished listEvents stay; one new getMeetings; other jobs untouched.
    EXPECT_EQ(db->queryText("select group_concat(process || ':' || ifnull(Started, '-'), ' ') from "
                            "(select process, Started from tbl_SysRetrieve2 order by ID)"),
              "listEvents:2026-01-01 10:00:00.000 listEvents:2026-01-01 10:00:00.000 listMarketBook:- "
              "getMeetings:-");
    EXPECT_EQ(db->queryText(
                  "select parameters || '|' || priority from tbl_SysRetrieve2 where process='getMeetings'"),
              "|0");
}

// Each Save below fails at a different step. Earlier writes must not survive it: the added race,
// the cleared staging and the queued job all stay exactly as before.
TEST_F(OptionsSaveTest, AFailingStepChangesNothing) {
    race("GB", "WIN");
    opt::ClearStagedScope(*db, "Horse Racing");
    db->exec("insert into tbl_SysRetrieve2 (process) values ('listEvents')");
    // A profile that cannot be applied, a number that does not read, a key without a row.
    db->exec(
        "update tbl_SysCfg set value=replace(value, ',1,1,2000,1000,', ',1,1,0,1000,') where "
        "Codice='api_custom'");
    ASSERT_NE(text("api_custom").find(",1,1,0,1000,"), std::string::npos);
    const std::string before = state();
    save.activeProfile = "api_custom";
    EXPECT_THROW(opt::SaveOptions(*db, save), std::exception);
    EXPECT_EQ(state(), before);

    save.activeProfile = "api_standard";
    // This box is not checked before Save, so the bad number is met only while writing.
    save.texts[20] = "0 where 1=1";
    EXPECT_THROW(opt::SaveOptions(*db, save), std::exception);
    EXPECT_EQ(state(), before);

    save.texts[20] = "300";
    // The config row for this box is removed, so Save has no row to write and throws.
    db->exec("delete from tbl_SysCfg where Codice='exclude_open_trades'");
    const std::string without = state();
    EXPECT_THROW(opt::SaveOptions(*db, save), std::exception);
    EXPECT_EQ(state(), without);
}

// Horse Racing is committed, staged and set as the search filter. Clearing its staging removes the
// sport when Save runs.
TEST_F(OptionsSaveTest, RemovingASportRemovesItsMarketsKeepsLiveOnesAndResetsTheFilters) {
    db->exec(
        "update tbl_EventTypes set Countries='IE,GB', CountriesTmp='IE,GB', MarketTypes='PLACE,WIN', "
        "MarketTypesTmp='PLACE,WIN' where Name='Horse Racing'");
    db->exec("update tbl_SysCfg set value='Horse Racing' where Codice='search_sports'");
    db->exec("update tbl_SysCfg set value='GB' where Codice='search_countries'");
    save.committedSportsAtLoad = opt::CommittedSportCount(*db);
    race("GB", "WIN");
    race("IE", "PLACE");
    const int64_t live = race("IE", "WIN");
    // A trade on this market keeps it. Only the two markets without trades are removed.
    db->execute("insert into tbl_Trades (ID_Race) values (?)", live);
    opt::ClearStagedScope(*db, "Horse Racing");
    const auto r = opt::SaveOptions(*db, save);
    EXPECT_NE(r.scopeChanged, 0);
    EXPECT_EQ(r.marketsRemoved, 2);
    EXPECT_EQ(r.marketsKept, 1);
    EXPECT_EQ(db->queryInt("select group_concat(ID) from tbl_Races"), live);
    EXPECT_EQ(db->queryText("select ifnull(Countries, 'null') from tbl_EventTypes where Name='Horse Racing'"),
              "null");
    // Once the sport is gone, the sport filter falls back to "nosport" and the country filter is
    // emptied.
    EXPECT_EQ(text("search_sports"), "nosport");
    EXPECT_EQ(text("search_countries"), "");
}

// The count of committed sports stays 1, but the sport changes: Horse Racing has no staged scope
// and Greyhound Racing does. Save must still report a change, so it cannot compare counts alone.
TEST_F(OptionsSaveTest, ASportAddedWhileAnotherLeavesIsAChange) {
    db->exec(
        "update tbl_EventTypes set Countries=null, CountriesTmp=null, MarketTypes=null, MarketTypesTmp=null");
    db->exec(
        "update tbl_EventTypes set Countries='GB', CountriesTmp=null, MarketTypes='WIN', MarketTypesTmp=null "
        "where Name='Horse Racing'");
    db->exec(
        "update tbl_EventTypes set CountriesTmp='AU', MarketTypesTmp='WIN' where Name='Greyhound Racing'");
    save.committedSportsAtLoad = 1;
    EXPECT_NE(opt::SaveOptions(*db, save).scopeChanged, 0);
}

}  // namespace
}  // namespace tarvolen::test
