// The filter chips: which chips there are, which are chosen, what a group stores, the flow.
#include "core/mainwindow/markets_filters.h"

#include <gtest/gtest.h>

#include "support/markets_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

// Adds nothing to MarketsFixture; its tests run on the fixture's database through db().
class FilterChips : public test::MarketsFixture {};

// Keeps captions in the order the loader returned the chips, so a test can check the full list
// (chosenOnly false) or only the chosen chips (chosenOnly true).
std::vector<std::string> captions(const std::vector<FilterChip>& chips, bool chosenOnly = false) {
    std::vector<std::string> out;
    for (const auto& c : chips)
        if (!chosenOnly || c.chosen) out.push_back(c.caption);
    return out;
}

// With only Horse Racing given Countries, no chips are built and effectiveSports falls back to
// "nosport", even though "Horse Racing" was asked for.
TEST_F(FilterChips, SportsOnlyWithMoreThanOneInScope) {
    // Clearing Countries on every event type first means only the rows set below decide which
    // sports are in scope.
    db().exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db().exec("UPDATE tbl_EventTypes SET Countries = 'GB' WHERE Name = 'Horse Racing'");
    SportChips one = LoadSportChips(db(), "Horse Racing");
    EXPECT_TRUE(one.chips.empty());
    EXPECT_EQ(one.effectiveSports, "nosport");

    db().exec("UPDATE tbl_EventTypes SET Countries = '1' WHERE Name = 'Soccer'");
    SportChips two = LoadSportChips(db(), "Horse Racing");
    EXPECT_EQ(captions(two.chips), (std::vector<std::string>{"Soccer", "Horse Racing"}));
    EXPECT_EQ(captions(two.chips, true), std::vector<std::string>{"Horse Racing"});
    EXPECT_EQ(two.effectiveSports, "Horse Racing");
    // "all" chooses every chip in scope, two here.
    EXPECT_EQ(captions(LoadSportChips(db(), "all").chips, true).size(), 2u);
    EXPECT_TRUE(captions(LoadSportChips(db(), "Horse").chips, true).empty());  // whole entries only
}

// Traced: GB and IE come from the Horse Racing list, and ES comes from Soccer's id 102. IT (id
// 101) is missing from the distinct list, DE's id 103 is not in Soccer's Countries, and US and G'B
// match nothing.
TEST_F(FilterChips, CountriesOfTheScopeThatHaveMarkets) {
    db().exec("UPDATE tbl_EventTypes SET Countries = NULL");
    db().exec("UPDATE tbl_EventTypes SET Countries = 'GB,IE,FR' WHERE Name = 'Horse Racing'");
    db().exec("UPDATE tbl_EventTypes SET Countries = '101,102' WHERE Name = 'Soccer'");
    db().exec(
        "INSERT INTO tbl_Competitions (ID_EventType, ID_Betfair, CountryCode, Name) VALUES "
        "(1, '101', 'IT', 'Serie A'), (1, '102', 'ES', 'Liga'), (1, '103', 'DE', 'Bundesliga')");
    const auto chips = LoadCountryChips(db(), "'ES','GB','IE','DE','US','G''B'", "GB,IE");
    EXPECT_EQ(captions(chips), (std::vector<std::string>{"ES", "GB", "IE"}));
    EXPECT_EQ(captions(chips, true), (std::vector<std::string>{"GB", "IE"}));
    EXPECT_FALSE(chips[1].toolTip.empty());
    // The third quoted entry holds doubled quotes and other text and yields no code, while GB, IE
    // and WW are kept in order.
    EXPECT_EQ(ParseCountryDistinct("'GB','IE',''' OR 1=1 --','WW'"),
              (std::vector<std::string>{"GB", "IE", "WW"}));
}

// An empty choice is stored as "nostatus" or "nosport", but as an empty string for countries.
TEST_F(FilterChips, StatusesAndStoredLists) {
    EXPECT_EQ(captions(StatusChips("Open,Closed"), true), (std::vector<std::string>{"Open", "Closed"}));
    EXPECT_EQ(ChipListText(ChipGroup::Statuses, {}), "nostatus");
    EXPECT_EQ(ChipListText(ChipGroup::Sports, {}), "nosport");
    EXPECT_EQ(ChipListText(ChipGroup::Countries, {}), "");
    EXPECT_EQ(ChipListText(ChipGroup::Sports, {"Owner's Cup", "Soccer"}), "Owner's Cup,Soccer");
    // The sports list is written under search_sports with its apostrophe unchanged.
    StoreChipList(db(), ChipGroup::Sports, "Owner's Cup,Soccer");
    StoreChipList(db(), ChipGroup::Statuses, "nostatus");
    EXPECT_EQ(db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'search_sports'"),
              "Owner's Cup,Soccer");
    EXPECT_EQ(db().queryText("SELECT value FROM tbl_SysCfg WHERE Codice = 'search_statuses'"), "nostatus");
}

// Traced: the first chip sits at x 15, and the second at 15+600+30 = 645. A third would end at
// 645+600+30+600 = 1875, past 1300, so it wraps to y 330.
TEST(FilterFlow, RowsWrapAtTheStripWidth) {
    const FlowPlacement p = FlowChips({600, 600, 600}, 1300);
    EXPECT_EQ(p.positions, (std::vector<std::pair<int, int>>{{15, 0}, {645, 0}, {15, 330}}));
    EXPECT_EQ(p.rows, 2);
    // A chip wider than the strip leaves row 0 empty and takes a row of its own.
    const FlowPlacement narrow = FlowChips({900, 900}, 500);
    // Each 900-wide chip is wider than 500, so the two chips fill rows 1 and 2 at y 330 and 660,
    // and rows counts all three.
    EXPECT_EQ(narrow.positions, (std::vector<std::pair<int, int>>{{15, 330}, {15, 660}}));
    EXPECT_EQ(narrow.rows, 3);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
