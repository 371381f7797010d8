// The download scope's readers and writers and the dialog's check.

#include "core/options/download_scope.h"

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

namespace opt = core::options;
using V = std::vector<std::string>;

// Each test gets a new database whose committed and staged country and market type columns are all
// cleared. No sport starts with a scope.
class DownloadScopeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = fresh.open();
        db->exec(
            "update tbl_EventTypes set Countries=null, CountriesTmp=null, MarketTypes=null, "
            "MarketTypesTmp=null");
    }
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db;
};

TEST_F(DownloadScopeTest, ChoicesPutTheStagedCodesFirstAndTheMainMarketTypesGreyed) {
    // Staged codes come first, in the order they were staged, and are selected. The third choice
    // is not.
    const auto countries = opt::CountryChoices(*db, "IE,GB");
    ASSERT_GT(countries.size(), 200u);
    EXPECT_EQ(countries[0].code, "IE");
    EXPECT_EQ(countries[1].code, "GB");
    EXPECT_EQ(countries[0].selected + countries[1].selected + countries[2].selected, 2);
    // Whole elements, any case: "G" and "gbx" select nothing.
    for (const auto& c : opt::CountryChoices(*db, "G,gbx,ie")) EXPECT_EQ(c.selected, c.code == "IE" ? 1 : 0);

    const auto racing = opt::ReadSportScope(*db, "Horse Racing");
    ASSERT_TRUE(racing);
    EXPECT_FALSE(racing->hasCompetitions);
    V types;
    std::vector<int> states;
    // WIN is listed first and has state 2, the greyed main type, even though the staged text puts
    // PLACE first. PLACE has state 1, and the rest are unselected.
    for (const auto& t : opt::MarketTypeChoices(*db, *racing, "PLACE,WIN")) {
        types.push_back(t.code);
        states.push_back(t.selected);
    }
    EXPECT_EQ(types, (V{"WIN", "PLACE", "EACH_WAY", "FORECAST", "OTHER_PLACE", "REV_FORECAST"}));
    EXPECT_EQ(states, (std::vector<int>{2, 1, 0, 0, 0, 0}));

    // A sport named with " - " is matched by the part before it.
    auto tennis = *opt::ReadSportScope(*db, "Tennis");
    // The name is changed locally only. The lookup uses "Tennis", the text before " - ".
    tennis.name = "Tennis - ATP";
    EXPECT_EQ(opt::MarketTypeChoices(*db, tennis, "").size(), 3u);

    // The staged competition 81 leads the list and carries its country.
    const auto soccer = opt::CompetitionChoices(*db, opt::ReadSportScope(*db, "Soccer")->id, "81");
    ASSERT_EQ(soccer.size(), 5u);
    EXPECT_EQ(soccer[0].code, "81");
    EXPECT_EQ(soccer[0].country, "Italy");
}

TEST_F(DownloadScopeTest, StagingWritesAndTheOptionsList) {
    opt::WriteStagedScope(*db, "Soccer", "81,228", "MATCH_ODDS,WINNER");
    opt::WriteStagedScope(*db, "Horse Racing", "IE,GB", "WIN");
    // Staging for a sport with no row throws rather than doing nothing.
    EXPECT_THROW(opt::WriteStagedScope(*db, "Curling", "GB", "WIN"), std::exception);
    // The list is ordered by sport name, not by write order. It counts the comma-separated codes
    // of each.
    const auto list = opt::StagedScopeList(*db);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sport, "Horse Racing");
    EXPECT_EQ(list[0].countries, 2);
    EXPECT_EQ(list[0].marketTypes, 1);
    EXPECT_EQ(list[1].sport, "Soccer");
    const auto free = opt::SportsWithoutStagedScope(*db);
    EXPECT_EQ(std::count(free.begin(), free.end(), "Soccer"), 0);
    EXPECT_EQ(free.size(), 28u);

    opt::ClearStagedScope(*db, "Soccer");
    EXPECT_EQ(opt::StagedScopeList(*db).size(), 1u);
    // This copies the committed scope over the staged one. SetUp cleared the committed scope, so
    // nothing stays staged.
    opt::StageCommittedScope(*db);
    EXPECT_TRUE(opt::StagedScopeList(*db).empty());
}

// Checks run in order: sport, then countries or competitions, then market types. Only the first
// refusal is returned. A valid choice is joined as "sport - codes - types".
TEST(DownloadSelection, RefusalsInOrderThenTheChoice) {
    EXPECT_EQ(opt::ValidateDownloadSelection({"", {"GB"}, {"WIN"}}), "er: Please select a sport");
    EXPECT_EQ(opt::ValidateDownloadSelection({"Horse Racing", {}, {}}),
              "er: Please select at least one country/competition");
    EXPECT_EQ(opt::ValidateDownloadSelection({"Horse Racing", {"GB"}, {}}),
              "er: Please select at least one market type");
    EXPECT_EQ(opt::ValidateDownloadSelection({"Horse Racing", {"IE", "GB"}, {"WIN", "PLACE"}}),
              "Horse Racing - IE,GB - WIN,PLACE");
}

}  // namespace
}  // namespace tarvolen::test
