/*
 * Checks the pure helpers behind the list and date controls: the text a multi-select list shows
 * and the boxes it splits into, a month grid that starts on a Monday and fills its first and last
 * weeks from the neighbouring months, and the day tiles, where some dates with no time part stand
 * for special tiles whose bounds come from two callbacks.
 */
#include "core/gui/control_logic.h"

#include <gtest/gtest.h>

using namespace tarvolen::core::gui;

TEST(ListSelection, TextsAndBoxes) {
    // The second argument is the number of entries: every one selected gives "All", but an empty
    // list with a count of 0 gives an empty text.
    EXPECT_EQ(ListSelectionText({}, 0), "");
    EXPECT_EQ(ListSelectionText({"GB"}, 1), "All");
    EXPECT_EQ(ListSelectionText({"GB", "IE"}, 3), "GB,IE");
    EXPECT_EQ(SelectionBoxTexts("All"), std::vector<std::string>{" ALL "});
    // Entries lose their quotes, are upper-cased and get one blank on each side, and "All" becomes
    // the single box " ALL ".
    EXPECT_EQ(SelectionBoxTexts("'gb',ie"), (std::vector<std::string>{" GB ", " IE "}));
    EXPECT_TRUE(SelectionBoxTexts("").empty());
}

TEST(MonthCalendar, MonthsLeapYearsAndNeighbours) {
    const Date today{2024, 4, 10};
    struct {
        const char* month;
        int days;
    } lengths[] = {{"2024-02-15", 29}, {"2100-02-01", 28}, {"2023-02-01", 28}, {"2000-02-01", 29}};
    for (const auto& l : lengths) {
        MonthView v = BuildMonthView(l.month, "", today);
        int inMonth = 0;
        for (const auto& c : v.cells) inMonth += c.inMonth;
        EXPECT_EQ(inMonth, l.days) << l.month;
    }
    // April 2024 starts on a Monday: a whole week of March first.
    MonthView april = BuildMonthView("2024-04-20", "2024-03-31", today);
    EXPECT_EQ(april.cells[0].tag, "2024-03-25");
    EXPECT_EQ(april.cells[6].day, 31);
    EXPECT_TRUE(april.cells[6].selected);  // the selection is marked in the neighbour's part too
    EXPECT_EQ(april.cells[7].tag, "2024-04-01");
    // Cells 0 to 6 are 25 to 31 March, so 10 April, today, is cell 7 + 9 = 16.
    EXPECT_TRUE(april.cells[16].today);
    EXPECT_EQ(april.monthName, "APR");

    MonthView jan = BuildMonthView("2025-01-09", "", today);
    EXPECT_EQ(jan.cells[0].tag, "2024-12-30");  // 1 January 2025 is a Wednesday
    EXPECT_EQ(jan.prevCaption, "<- DEC");
    EXPECT_EQ(jan.prevTag, "2024-12-01");
    MonthView dec = BuildMonthView("2024-12-01", "", today);
    // The grid has 42 cells, six weeks, so December's last row runs into January.
    EXPECT_EQ(dec.cells[41].tag.substr(0, 7), "2025-01");
    EXPECT_EQ(dec.nextCaption, "JAN ->");
    EXPECT_EQ(dec.nextTag, "2025-01-01");
    EXPECT_THROW(BuildMonthView("soon", "", today), std::invalid_argument);
}

TEST(DayTile, SentinelsAndOrdinaryDays) {
    const Date today{2024, 5, 15};
    auto q1 = [] { return std::string("2024-05-13"); };
    auto q2 = [] { return std::string("2024-05-20"); };
    // 2001-01-01 with no time part is the "Old" tile, from its own start to the end of the day the
    // first callback gives; 2300-01-01 runs from the second callback's day to the end of
    // 2099-01-01.
    DayTile t = BuildDayTile({2001, 1, 1}, false, "", today, q1, q2);
    EXPECT_EQ(t.firstLine, "Old");
    EXPECT_EQ(t.lower, "2001-01-01 00:00:00");
    EXPECT_EQ(t.upper, "2024-05-13 23:59:59");
    EXPECT_FALSE(t.past);
    t = BuildDayTile({2300, 1, 1}, false, "", today, q1, q2);
    EXPECT_EQ(t.lower, "2024-05-20 00:00:00");
    EXPECT_EQ(t.upper, "2099-01-01 23:59:59");
    EXPECT_EQ(t.secondLinePointSize, 8);
    t = BuildDayTile({2300, 2, 2}, false, "", today, q1, q2);
    EXPECT_EQ(t.toolTip, "All Evnt");
    t = BuildDayTile({2001, 2, 2}, false, "", today, q1, q2);
    EXPECT_EQ(t.toolTip, "Download market in progress...");
    EXPECT_TRUE(t.upper.empty());
    EXPECT_TRUE(t.past);
    t = BuildDayTile({2001, 1, 1}, true, "tip", today, q1, q2);  // with a time part: an ordinary day
    EXPECT_EQ(t.kind, TileKind::Day);
    t = BuildDayTile({2024, 5, 14}, false, "12 markets", today, q1, q2);
    EXPECT_EQ(t.firstLine, "Tue");
    EXPECT_EQ(t.secondLine, "14");
    EXPECT_EQ(t.upper, "2024-05-14 23:59:59");
    // An ordinary day before today is past, while today and later days are not.
    EXPECT_TRUE(t.past);
    EXPECT_FALSE(BuildDayTile({2024, 5, 16}, false, "", today, q1, q2).past);
    EXPECT_FALSE(BuildDayTile(today, false, "", today, q1, q2).past);
}
