// Where a new market goes in the grid, and when the runners timer reloads.
#include "core/mainwindow/markets_refresh.h"

#include <gtest/gtest.h>

#include "support/markets_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

TEST(MarketInsert, PlaceAmongRows) {
    const std::vector<MarketPlace> rows = {
        {"2021-06-15 10:00:00", "Ascot", 1},    // 0
        {"2021-06-15 10:00:00", "Ascot", 3},    // 1
        {"2021-06-15 10:00:00", "Kempton", 1},  // 2
        {"2021-06-15 11:00:00", "Ascot", 1},    // 3
    };
    const auto at = [&](const MarketPlace& m) {
        return MarketInsertIndex(
            int(rows.size()), [&](int r) { return rows[size_t(r)]; }, m);
    };
    struct Case {
        MarketPlace fresh;
        int index;
    } cases[] = {
        {{"2021-06-15 10:30:00", "Goodwood", 1}, 3},  // between the starts
        {{"2021-06-15 09:00:00", "X", 1}, 0},        {{"2021-06-15 12:00:00", "X", 1}, 4},
        {{"2021-06-15 10:00:00", "Ascot", 2}, 1},    // inside its event, by market-type order
        {{"2021-06-15 10:00:00", "ascot", 3}, 2},    // after an equal order
        {{"2021-06-15 10:00:00", "Kempton", 0}, 2},  // before its event's rows
        {{"2021-06-15 10:00:00", "Bath", 1}, 0},     // a new event at that start goes before the others
    };
    for (const auto& c : cases)
        EXPECT_EQ(at(c.fresh), c.index) << c.fresh.datetimeOrd << " " << c.fresh.eventName;
    EXPECT_EQ(MarketInsertIndex(0, nullptr, {"x", "y", 0}), 0);
}

TEST(MarketInsert, SeveralInOneRefreshKeepTheirOrder) {
    // Inserted one after the other, each search starting from the current last row.
    std::vector<MarketPlace> rows = {{"2021-06-15 10:00:00", "A", 1}, {"2021-06-15 12:00:00", "A", 1}};
    for (const MarketPlace& m :
         {MarketPlace{"2021-06-15 11:00:00", "A", 1}, MarketPlace{"2021-06-15 13:00:00", "A", 1},
          MarketPlace{"2021-06-15 12:30:00", "A", 1}}) {
        const int i = MarketInsertIndex(
            int(rows.size()), [&](int r) { return rows[size_t(r)]; }, m);
        rows.insert(rows.begin() + i, m);
    }
    std::vector<std::string> order;
    for (const auto& r : rows) order.push_back(r.datetimeOrd.substr(11, 5));
    EXPECT_EQ(order, (std::vector<std::string>{"10:00", "11:00", "12:00", "12:30", "13:00"}));
}

TEST(RunnersGate, ReloadsOnFocusFlagAndMarker) {
    RunnersReloadGate g;
    EXPECT_TRUE(g.due(5, 0, false, "at 1", false));  // nothing shown yet: every tick
    EXPECT_TRUE(g.due(5, 0, false, "at 1", false));
    EXPECT_FALSE(g.due(5, 5, false, "at 1", false));  // same market, same marker
    EXPECT_TRUE(g.due(6, 5, false, "at 1", false));   // another focus target
    EXPECT_TRUE(g.due(5, 5, true, "at 1", false));    // a full reload asked
    EXPECT_FALSE(g.due(5, 5, false, "at 1", false));
    EXPECT_TRUE(g.due(5, 5, false, "at 2", false));  // the full time stamp moved
    EXPECT_TRUE(g.due(5, 5, false, "null", false));  // null is a state of its own
    EXPECT_FALSE(g.due(5, 5, false, "null", false));
    // Paused: no reload and the marker is not taken, so the change shows after the pause.
    EXPECT_FALSE(g.due(5, 5, false, "at 3", true));
    EXPECT_TRUE(g.due(5, 5, false, "at 3", false));
    g.forget();
    EXPECT_TRUE(g.due(5, 5, false, "at 3", false));
}

class RunnersMarkerTest : public test::MarketsFixture {};

TEST_F(RunnersMarkerTest, FullTimeStampNullAndMissing) {
    const int64_t a = market({{"LastPriceDownload", std::string("2021-06-15 09:00:01.250")}});
    const int64_t b = market({{"LastPriceDownload", std::monostate{}}});
    EXPECT_EQ(RunnersMarker(db(), a), "at 2021-06-15 09:00:01.250");
    EXPECT_EQ(RunnersMarker(db(), b), "null");
    EXPECT_EQ(RunnersMarker(db(), 999), "missing");
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
