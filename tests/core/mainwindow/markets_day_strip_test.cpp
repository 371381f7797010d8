// The day strip's days and the downloaded markets' day range.
#include "core/mainwindow/markets_day_strip.h"

#include <gtest/gtest.h>

#include "support/markets_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

class DayStripDays : public test::MarketsFixture {
  protected:
    std::vector<std::string> days() {
        std::vector<std::string> out;
        for (const auto& r : LoadCalendarDays(db(), clock).rows) out.push_back(r.data);
        return out;
    }
};

TEST_F(DayStripDays, TodayAndAllWithoutMarkets) {
    EXPECT_EQ(days(), (std::vector<std::string>{"2021-06-15", kAllTileDate}));
    const DayStrip s = LoadCalendarDays(db(), clock);
    EXPECT_EQ(s.rows[0].data2, "15 Jun 2021");
    EXPECT_EQ(s.rows[1].data2, kAllTileDate);
    EXPECT_EQ(s.oldUpperDate, "2021-06-14");
    EXPECT_EQ(s.nextLowerDate, "2021-06-16");
}

TEST_F(DayStripDays, MarketDaysTodayOnceNextAndOld) {
    market({{"Data", std::string("2021-06-14 10:00:00.000")}});
    market({{"Data", std::string("2021-06-15 10:00:00.000")}});
    market({{"Data", std::string("2021-06-16 10:00:00.000")}});
    market({{"Data", std::string("2021-07-05 10:00:00.000")}});  // 20 days ahead
    EXPECT_EQ(days(), (std::vector<std::string>{"2021-06-14", "2021-06-15", "2021-06-16", kNextTileDate,
                                                kAllTileDate}));
    const DayStrip s = LoadCalendarDays(db(), clock);
    EXPECT_EQ(s.nextLowerDate, "2021-06-17");

    // An open market five days back lies before the strip; a closed one would not count.
    market({{"Data", std::string("2021-06-10 10:00:00.000")}});
    EXPECT_EQ(days().front(), kOldTileDate);
    EXPECT_EQ(LoadCalendarDays(db(), clock).oldUpperDate, "2021-06-13");
}

TEST_F(DayStripDays, LocalDaysAndAtMostEightPlaces) {
    // 23:30 UTC is 00:30 the next day in London in June.
    market({{"Data", std::string("2021-06-16 23:30:00.000")}});
    EXPECT_EQ(days(), (std::vector<std::string>{"2021-06-15", "2021-06-17", kAllTileDate}));
    // Markets on the next ten days: today takes two of the eight places, so seven days show.
    for (int d = 16; d <= 25; ++d)
        market({{"Data", "2021-06-" + std::to_string(d) + " 10:00:00.000"},
                {"LastGetMarket", std::string("x")}});
    market({{"Data", std::string("2021-06-15 10:00:00.000")}});
    const auto strip = days();
    EXPECT_EQ(strip.size(), 7u + 2u);
    EXPECT_EQ(strip[0], "2021-06-15");
    EXPECT_EQ(strip[6], "2021-06-21");
    EXPECT_EQ(strip[7], kNextTileDate);
}

TEST_F(DayStripDays, MarketDayRangeIsLocal) {
    EXPECT_EQ(ReadMarketDayRange(db()), (MarketDayRange{"2000-01-01", "2000-01-01"}));
    market({{"Data", std::string("2021-06-14 23:30:00.000")}});
    market({{"Data", std::string("2021-06-18 10:00:00.000")}});
    market({{"Data", std::string("2021-07-18 10:00:00.000")}, {"LastGetMarket", std::monostate{}}});
    EXPECT_EQ(ReadMarketDayRange(db()), (MarketDayRange{"2021-06-15", "2021-06-18"}));
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
