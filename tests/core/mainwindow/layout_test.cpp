// The main window's arrangement in twips: the layout pass, the dividers and their stored
// values, the strategy drop-down's height and the hot buttons' places.
#include <gtest/gtest.h>

#include <ostream>

#include "core/mainwindow/main_layout.h"

namespace tarvolen::core::mainwindow {

// Lets gtest print a Rect as {left, top, width, height} in failure messages. It is defined outside
// the anonymous namespace so lookup can find it for Rect.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}

namespace {

// A window of the given twips with dividers at 40 % and 75 %, a 420 footer, and hot buttons at
// their places with out-of-view off.
MainLayoutInput window(int width, int height) {
    MainLayoutInput in;
    in.scaleWidth = width;
    in.scaleHeight = height;
    in.marketsColumnsPx = 1000;  // 15000 twips of columns: wider than any share below
    // Besides being the toolbar's right edge, 9675 sets the markets grid's least width when it is
    // cut to its columns: 9675 + 600.
    in.toolbarRight = 9675;
    in.splitVertical = 40;
    in.splitHorizontal = 75;
    in.headerHeight = kHeaderHeight;
    in.searchShown = true;
    in.footerHeight = 420;
    in.footerVisibleHeight = 420;
    in.marketStripHeight = kMarketStripHeightHot;
    // Slot i - 1 holds button i's left.
    for (int i = 1; i <= kHotButtonCount; ++i) in.hotButtonLefts[size_t(i - 1)] = HotButtonLeft(i, false);
    return in;
}

// A search strip callback that reports a height of 330 whatever left edge it gets.
const auto kOneRow = [](int) { return 330; };

TEST(MainLayout, PlacesStripsGridsAndDividersFromTheShares) {
    const MainLayoutInput in = window(28800, 15000);
    const MainLayout out = LayoutMainWindow(in, kOneRow);
    // 40 % of 28800 gives 11520. The top is the 645 header plus the 330 strip, and the height
    // loses the 420 footer and 30 more.
    EXPECT_EQ(out.markets, (Rect{0, 645 + 330, 11520, 15000 - 645 - 330 - 420 - 30}));
    EXPECT_EQ(out.marketStripLeft, 11520 + 75);
    EXPECT_EQ(out.marketStripWidth, 28800 - 11520 - 75);
    EXPECT_EQ(out.searchTop, 645);
    // Right column: the runners grid under the market strip takes 75 % of what is left above the
    // footer, less the divider's 90; the trades grid fills the rest down to the footer.
    EXPECT_EQ(15000 - 1590 - 420, 12990);
    // Left is 11520 plus the 75 divider. 75 % of 12990 is 9742.5, which gives 9743.
    EXPECT_EQ(out.runners, (Rect{11595, 1590, 28800 - 11520 - 60, 9743 - 90}));  // 75 % of 12990, rounded
    EXPECT_EQ(out.trades.top, out.runners.bottom() + 90);
    EXPECT_EQ(out.trades.height, 15000 - out.trades.top - 420 - 15);
    EXPECT_EQ(out.footerTop, out.markets.bottom() + 15);
    EXPECT_EQ(out.div1, (Rect{11520, 0, 75, 15000 - 420 - 30}));
    EXPECT_EQ(out.div2.top, out.runners.bottom());
    EXPECT_EQ(out.checkAllLeft, out.runners.left + 105);
    EXPECT_EQ(out.checkAllTop, out.runners.top + 60);
}

// Share 40 % of 28800 is 11520. At 100 % the width is cut to 350 + 15 × 1000 px. With 10 columns,
// 350 + 150 falls below 9675 + 600, so 10275 holds; a share of 5 % still gives its plain 1440.
TEST(MainLayout, MarketsGridWidthFollowsItsColumnsOrTheShare) {
    struct Case {
        const char* what;
        int width;
        double share;
        int columnsPx;
        int expected;
    };
    const Case cases[] = {
        {"share narrower than the columns", 28800, 40, 1000, 11520},
        {"share wider: cut to the columns' width", 28800, 100, 1000, 350 + 15000},
        {"few columns: at least toolb(1) plus 600", 28800, 100, 10, 9675 + 600},
        {"divider far left: exactly the share", 28800, 5, 1000, 1440},
        {"no share at all", 28800, 0, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarketsGridWidth(c.width, c.share, c.columnsPx, 9675), c.expected) << c.what;
}

TEST(MainLayout, UntilTheDividerMovesTheRightColumnGetsTheRoomItWants) {
    struct Case {
        const char* what;
        int width;
        int wanted, floor;
        int expected;  // the markets grid's width
    };
    // The share of 20490 is 8196. 20490 - 13140 = 7350 wins. At 18000, 4860 is under the 6945
    // floor. At 24000, 10860 exceeds the share 9600, so the share wins. A floor of 12000 is capped
    // at the share.
    const Case cases[] = {
        {"laptop: the share gives way", 20490, 13140, 6945, 20490 - 13140},
        {"narrower still: the floor holds", 18000, 13140, 6945, 6945},
        {"wide: the share leaves room enough", 24000, 13140, 6945, 9600},
        {"no wish: the share", 20490, 0, 6945, 8196},
        {"never wider than the share", 20490, 1000, 12000, 8196},
    };
    for (const Case& c : cases) {
        MainLayoutInput in = window(c.width, 11000);
        in.rightColumnWanted = c.wanted;
        in.marketsFloor = c.floor;
        const MainLayout out = LayoutMainWindow(in, kOneRow);
        EXPECT_EQ(out.markets.width, c.expected) << c.what;
        EXPECT_EQ(out.marketStripLeft, c.expected + 75) << c.what;
        // The runners grid takes the width less the markets grid and 60.
        EXPECT_EQ(out.runners.width, c.width - c.expected - 60) << c.what;
        EXPECT_EQ(out.div1.left, c.expected) << c.what;
    }
}

// The 4500 graph comes only off the runners grid and sits 15 above it. The notes get the runners
// height less 3810, which is 0 in a 5000 window, not negative.
TEST(MainLayout, ChartPanelNarrowsTheRunnersGridOnlyAndHidesTheNotesWhenShort) {
    MainLayoutInput in = window(28800, 15000);
    in.graphVisible = true;
    in.graphWidth = 4500;
    const MainLayout out = LayoutMainWindow(in, kOneRow);
    EXPECT_EQ(out.runners.width, 28800 - 11520 - 60 - 4500);
    EXPECT_EQ(out.trades.width, 28800 - 11520 - 60);
    EXPECT_EQ(out.graph, (Rect{28800 - 4500, out.runners.top - 15, 4500, out.runners.height}));
    EXPECT_EQ(out.noteHeight, out.runners.height - 3810);
    in.scaleHeight = 5000;
    EXPECT_EQ(LayoutMainWindow(in, kOneRow).noteHeight, 0);
}

TEST(MainLayout, HidingTheFooterGivesItsHeightToAllThreeGrids) {
    MainLayoutInput in = window(28800, 15000);
    const MainLayout with = LayoutMainWindow(in, kOneRow);
    in.footerHeight = 0;
    in.footerVisibleHeight = 0;
    const MainLayout without = LayoutMainWindow(in, kOneRow);
    EXPECT_EQ(without.markets.height, with.markets.height + 420);
    EXPECT_GT(without.runners.height, with.runners.height);
    EXPECT_GT(without.trades.bottom(), with.trades.bottom());
    EXPECT_EQ(without.div1.height, with.div1.height + 420);
}

// The callback runs once per pass with the strip's left edge. Its 660 moves the markets grid down
// only when search is shown; otherwise the top stays at the 645 header.
TEST(MainLayout, TheSearchStripIsLaidOutOnEveryPassButCountsOnlyWhenShown) {
    MainLayoutInput in = window(28800, 15000);
    in.searchShown = false;
    int calls = 0, stripLeft = 0;
    const MainLayout out = LayoutMainWindow(in, [&](int left) {
        ++calls;
        stripLeft = left;
        return 660;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stripLeft, out.marketStripLeft);
    EXPECT_EQ(out.markets.top, 645);
    in.searchShown = true;
    EXPECT_EQ(LayoutMainWindow(in, [](int) { return 660; }).markets.top, 645 + 660);
}

// The strip is 28800 - 11520 - 75 = 17205 wide. A button shows while 17205 - 1260 = 15945 exceeds
// its left, so HB(15) at 16605 is hidden.
TEST(MainLayout, HotButtonsShowWhileTheyFitBeforeTheStripsRightEdge) {
    MainLayoutInput in = window(28800, 15000);
    const MainLayout out = LayoutMainWindow(in, kOneRow);
    for (int i = 1; i < kHotButtonCount; ++i)
        EXPECT_EQ(out.hotButtonVisible[size_t(i - 1)], out.marketStripWidth - 1260 > HotButtonLeft(i, false))
            << i;
    EXPECT_TRUE(out.hotButtonVisible[0]);
    EXPECT_FALSE(out.hotButtonVisible[14]);  // HB(15) at 16605 in a strip of 17205
}

TEST(MainLayout, ATinyWindowLaysOutWithNoNegativeSize) {
    // Sizes down to 0 x 0 must clamp every width and height at 0.
    for (const auto& [w, h] : {std::pair{3000, 2250}, std::pair{0, 0}, std::pair{75, 15}}) {
        const MainLayout out = LayoutMainWindow(window(w, h), kOneRow);
        for (const Rect& r : {out.markets, out.runners, out.trades, out.graph, out.div1, out.div2}) {
            EXPECT_GE(r.width, 0) << w << "x" << h;
            EXPECT_GE(r.height, 0) << w << "x" << h;
        }
        EXPECT_GE(out.marketStripWidth, 0);
        EXPECT_GE(out.noteHeight, 0);
        EXPECT_GE(out.footerWidth, 0);
    }
}

TEST(Dividers, DragStopsAtTheEdgesAndReleaseGivesTheShares) {
    // The left is the start plus the move less the third argument: 4000 + 1030 - 30 = 5000,
    // clamped between 0 and 28800 - 75.
    EXPECT_EQ(Div1DragLeft(4000, -90000, 30, 28800), 0);
    EXPECT_EQ(Div1DragLeft(4000, 90000, 30, 28800), 28800 - 75);
    EXPECT_EQ(Div1DragLeft(4000, 1030, 30, 28800), 5000);
    // The share is left / width × 100: 14400 of 28800 gives 50.
    EXPECT_DOUBLE_EQ(Div1ReleasePercent(0, 28800), 0);
    EXPECT_DOUBLE_EQ(Div1ReleasePercent(14400, 28800), 50);

    // div2 stays 1000 below the market strip and above the window's bottom.
    EXPECT_EQ(Div2DragTop(8000, -90000, 45, 1590, 15000), 2590);
    EXPECT_EQ(Div2DragTop(8000, 90000, 45, 1590, 15000), 15000);
    // 15000 - 1590 - 420 = 12990.
    const int usable = RightColumnUsableHeight(15000, 1590, 420);
    EXPECT_EQ(usable, 12990);
    // 13410 of 12990 would exceed 100 %, so it is held at 99. A top above the strip gives 0, and a
    // usable height of 0 gives 0 without dividing.
    EXPECT_DOUBLE_EQ(Div2ReleasePercent(15000, 1590, usable), 99);
    EXPECT_DOUBLE_EQ(Div2ReleasePercent(1000, 1590, usable), 0);
    EXPECT_NEAR(Div2ReleasePercent(2590, 1590, usable), 100.0 * 1090 / 12990, 1e-9);
    EXPECT_DOUBLE_EQ(Div2ReleasePercent(2590, 1590, 0), 0);
}

TEST(Dividers, StoredValueIsTheShareTimes100RoundedHalfToEven) {
    EXPECT_EQ(SeparatorStoredValue(44.34), 4434);
    EXPECT_EQ(SeparatorStoredValue(76.82), 7682);
    // 1212.5 goes down to the even 1212, and 1237.5 goes up to 1238. The largest value is capped
    // at 32767.
    EXPECT_EQ(SeparatorStoredValue(12.125), 1212);
    EXPECT_EQ(SeparatorStoredValue(12.375), 1238);
    EXPECT_EQ(SeparatorStoredValue(0), 0);
    EXPECT_EQ(SeparatorStoredValue(1e6), 32767);
}

TEST(StrategyDropDown, HeightFitsAboveTheBottomInWholeStepsOf285) {
    // Three rows fit whole: 270 each plus 315.
    EXPECT_EQ(SelectorPanelHeight(3, 15000, 930), 3 * 270 + 315);
    // 31 rows (30 strategies and ALL) in a short window.
    const int h = SelectorPanelHeight(31, 4500, 930);
    EXPECT_EQ(h % 285, 0);
    EXPECT_LE(930 + h, 4500 - 420);
    EXPECT_GT(930 + h + 285, 4500 - 420);
    // A window of 1000 leaves no room under a top of 930, so the height is 0.
    EXPECT_EQ(SelectorPanelHeight(31, 1000, 930), 0);
}

TEST(HotButtons, StandApartByTheirStepWithAllOutOfViewInOneView) {
    // With out-of-view on, button 0 sits at 15. Otherwise everything moves one 1185 step left, so
    // button 1 sits at 15 and button 0 at -1170.
    EXPECT_EQ(HotButtonLeft(0, true), 15);
    EXPECT_EQ(HotButtonLeft(1, true), 1200);
    EXPECT_EQ(HotButtonLeft(0, false), -1170);
    EXPECT_EQ(HotButtonLeft(1, false), 15);
    EXPECT_EQ(HotButtonLeft(16, false), 15 + 15 * 1185);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
