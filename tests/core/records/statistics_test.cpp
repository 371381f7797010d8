// The statistics per day, month and year: which markets count, on which local day, the sums and
// quotients, the periods' bounds, and strategy groups selected by name.
#include "core/records/statistics.h"

#include <gtest/gtest.h>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/gui/strategy_lists.h"
#include "records_fixture.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

using core::records::StatisticPeriod;
using core::records::StatisticRow;

class Statistics : public ::testing::Test {
  protected:
    void SetUp() override {
        clock.t = Utc(2024, 7, 10, 12);
        db->exec(
            "INSERT INTO tbl_Races (ID, MarketStatus) VALUES (1, 'CLOSED'), (2, 'CLOSED'), (3, 'OPEN'), "
            "(4, 'CLOSED'), (6, 'SUSPENDED'), (7, 'CLOSED'), (8, 'CLOSED'), (9, 'CLOSED')");
        db->exec(
            "INSERT INTO tbl_Strategies (ID, Descr, GroupNm) VALUES (5, 'Five', 'alpha'), (6, 'Six', "
            "'Beta'), "
            "(7, 'Seven', 'ALPHA '), (8, 'Eight', NULL), (9, 'Nine', '')");
        // market, strategy, start (UTC), trades, won, investment, P&L, fees
        result(1, 0, "2024-07-01 13:00:00.000", 3, 2, 30, 12.5, -0.6);
        result(2, 0, "2024-07-02 14:00:00.000", 1, 0, 10, -10, 0);
        result(3, 0, "2024-07-03 14:00:00.000", 9, 9, 90, 90, -9);   // still open: not counted
        result(4, 0, "2024-06-15 10:00:00.000", 0, 0, 0, 0, 0);      // a day without trades
        result(5, 0, "2024-07-01 23:30:00.000", 2, 1, 5, 3, -0.15);  // no market row; 00:30 on the 2nd
        result(6, 0, "2024-01-31 23:30:00.000", 1, 1, 4, 4, -0.2);   // winter: still the 31st
        result(7, 0, "2024-07-11 10:00:00.000", 4, 4, 40, 40, -2);   // tomorrow: not yet
        result(8, 0, "2024-02-10 12:00:00.000", 1, 0, 2, -2, 0);
        result(9, 0, "2023-02-10 12:00:00.000", 1, 1, 2, 2, -0.1);
        result(1, 5, "2024-07-01 13:00:00.000", 2, 1, 20, 10, -0.5);
        result(2, 5, "2024-07-02 14:00:00.000", 1, 1, 10, 8, -0.4);
        result(3, 5, "2024-07-03 14:00:00.000", 5, 5, 50, 50, -5);
        result(1, 7, "2024-07-01 13:00:00.000", 1, 0, 4, -4, 0);
        result(1, 6, "2024-07-01 13:00:00.000", 6, 6, 60, 60, -3);
    }
    void result(int race, int strategy, const char* start, int trades, int won, double inv, double pl,
                double fees) {
        db->execute(
            "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp, TotTrades, WinTrades, "
            "Investment, "
            "profitAndLoss, BFTaxes) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            race, strategy, start, trades, won, inv, pl, fees);
    }
    std::vector<std::string> dates(const std::vector<StatisticRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.date);
        return out;
    }

    ScopedZone zone{"Europe/London"};
    FixedClock clock;
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
};

TEST_F(Statistics, DaysOfClosedMarketsOnTheLocalDayOfEachStart) {
    const auto days = core::records::fun_tbl_Statistic_Day(*db, 0, clock);
    // The open market and tomorrow's are left out, and so is the day without trades; the late
    // summer start falls on the next local day, the winter one keeps its day.
    EXPECT_EQ(dates(days), (std::vector<std::string>{"2024-07-02 Tue", "2024-07-01 Mon", "2024-02-10 Sat",
                                                     "2024-01-31 Wed", "2023-02-10 Fri"}));
    const StatisticRow& d = days[0];
    EXPECT_EQ(d.totalTrades, 3);
    EXPECT_EQ(d.winningTrades, 1);
    EXPECT_DOUBLE_EQ(d.winPerc, 0.333333);
    EXPECT_DOUBLE_EQ(d.investment, 15);
    EXPECT_DOUBLE_EQ(d.pl, -7);
    EXPECT_DOUBLE_EQ(d.fees, -0.15);
    EXPECT_DOUBLE_EQ(d.netPl, -7.15);
    EXPECT_DOUBLE_EQ(d.roi, -0.476667);
    EXPECT_EQ(d.dateStart, "2024-07-02");
    EXPECT_EQ(d.dateEnd, "2024-07-02");
    EXPECT_DOUBLE_EQ(days[1].netPl, 11.9);
    EXPECT_DOUBLE_EQ(days[1].winPerc, 0.666667);

    // Strategy 5 has its own rows; 0 is the totals kept under strategy 0, not a sum of strategies.
    const auto five = core::records::fun_tbl_Statistic_Day(*db, 5, clock);
    ASSERT_EQ(dates(five), (std::vector<std::string>{"2024-07-02 Tue", "2024-07-01 Mon"}));
    EXPECT_EQ(five[0].totalTrades, 1);
    EXPECT_DOUBLE_EQ(five[0].winPerc, 1);
    EXPECT_DOUBLE_EQ(five[1].netPl, 9.5);
    EXPECT_TRUE(core::records::fun_tbl_Statistic_Day(*db, 900000000, clock).empty());
}

TEST_F(Statistics, MonthsAndYearsKeepPeriodsWithoutTrades) {
    const auto months = core::records::fun_tbl_Statistic_Month(*db, 0, clock);
    ASSERT_EQ(dates(months),
              (std::vector<std::string>{"2024-07", "2024-06", "2024-02", "2024-01", "2023-02"}));
    const StatisticRow& june = months[1];
    EXPECT_EQ(june.totalTrades, 0);
    EXPECT_DOUBLE_EQ(june.winPerc, 0);
    EXPECT_DOUBLE_EQ(june.roi, 0);
    EXPECT_EQ(months[0].totalTrades, 6);
    EXPECT_DOUBLE_EQ(months[0].netPl, 4.75);
    EXPECT_EQ(months[0].dateStart, "2024-07-01 00:00:00");
    EXPECT_EQ(months[0].dateEnd, "2024-07-31 23:59:59");
    EXPECT_EQ(months[2].dateEnd, "2024-02-29 23:59:59");
    EXPECT_EQ(months[4].dateEnd, "2023-02-28 23:59:59");

    const auto years = core::records::fun_tbl_Statistic_Year(*db, 0, clock);
    ASSERT_EQ(dates(years), (std::vector<std::string>{"2024", "2023"}));
    EXPECT_EQ(years[0].totalTrades, 8);
    EXPECT_EQ(years[0].dateStart, "2024-01-01 00:00:00");
    EXPECT_EQ(years[0].dateEnd, "2024-12-31 23:59:59");
    // No investment: the return is the net result itself.
    db->exec("UPDATE tbl_Races_Strategies SET Investment = 0 WHERE ID_Race = 9");
    EXPECT_DOUBLE_EQ(core::records::fun_tbl_Statistic_Year(*db, 0, clock)[1].roi, 1.9);
}

TEST_F(Statistics, GroupsAreChosenByNameIgnoringCaseAndTrailingBlanks) {
    // One alpha group for "alpha" and "ALPHA ", then Beta; blank names make none.
    std::vector<std::string> groups;
    for (const auto& e : core::gui::ReadStrategyFilter(*db, "frm_Statistic"))
        if (!e.group.empty()) groups.push_back(e.group);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(core::equalsNoCase(groups[0], "alpha")) << groups[0];
    EXPECT_EQ(groups[1], "Beta");

    const auto alpha = core::records::fun_tbl_StatisticGrp_Day(*db, "alpha", clock);
    ASSERT_EQ(dates(alpha), (std::vector<std::string>{"2024-07-02 Tue", "2024-07-01 Mon"}));
    EXPECT_EQ(alpha[1].totalTrades, 3);  // strategies 5 and 7
    EXPECT_DOUBLE_EQ(alpha[1].netPl, 5.5);
    EXPECT_EQ(core::records::fun_tbl_StatisticGrp_Month(*db, "ALPHA  ", clock).size(), 1u);
    EXPECT_EQ(core::records::fun_tbl_StatisticGrp_Year(*db, "beta", clock)[0].totalTrades, 6);
    // A group renamed under the window: its name selects nothing rather than another group.
    db->exec("UPDATE tbl_Strategies SET GroupNm = 'Gamma' WHERE ID = 6");
    EXPECT_TRUE(core::records::fun_tbl_StatisticGrp_Day(*db, "Beta", clock).empty());
    EXPECT_TRUE(core::records::fun_tbl_StatisticGrp_Day(*db, "", clock).empty());
}

}  // namespace
}  // namespace tarvolen::test
