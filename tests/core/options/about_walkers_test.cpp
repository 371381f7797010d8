// The About window's walking figures: the route by the second, the steps, and the
// end of the walk.

#include "core/options/about_walkers.h"

#include <gtest/gtest.h>

namespace tarvolen::test {
namespace {

namespace opt = core::options;

// Ticks until every figure has finished (bounded).
int walkToTheEnd(opt::AboutWalkers& w, std::vector<double>* verticalEnds = nullptr) {
    int ticks = 0;
    std::vector<int> segmentBefore(opt::kWalkers, 0);
    std::vector<double> ends(opt::kWalkers, 0);
    while (!w.finished() && ticks < 5000) {
        std::vector<double> yBefore(opt::kWalkers);
        for (int i = 0; i < opt::kWalkers; ++i) yBefore[i] = w.y(i);
        w.tick();
        ++ticks;
        for (int i = 0; i < opt::kWalkers; ++i) {
            // The y where the vertical leg ended: where the figure stood as it left it.
            if (segmentBefore[i] == 1 && w.segment(i) == 2) ends[i] = yBefore[i];
            segmentBefore[i] = w.segment(i);
        }
    }
    if (verticalEnds) *verticalEnds = ends;
    return ticks;
}

TEST(AboutWalkers, AnEvenSecondWalksAlongTheTopFirstAnOddOneAlongTheBottom) {
    opt::AboutWalkers even(42);
    EXPECT_TRUE(even.alongTopFirst());
    even.tick();
    for (int i = 0; i < opt::kWalkers; ++i) {
        EXPECT_EQ(even.x(i), -78 - 16 * i);
        EXPECT_EQ(even.y(i), 8);
        EXPECT_TRUE(even.sprite(i).visible);
    }
    // Rightwards along the top (pose 3), phase 1 first: figure 0 is the 16 x 7 block at (0, 56).
    EXPECT_EQ(even.sprite(0).source.left, 0);
    EXPECT_EQ(even.sprite(0).source.top, 56);
    EXPECT_EQ(even.sprite(0).top, 8);

    opt::AboutWalkers odd(7);
    EXPECT_FALSE(odd.alongTopFirst());
    odd.tick();
    EXPECT_EQ(odd.y(0), 193);
    // Rightwards along the bottom (pose 1): standing on the line 7 pixels below y.
    EXPECT_EQ(odd.sprite(0).top, 193 + 7 - odd.sprite(0).source.height());
}

TEST(AboutWalkers, TheLeadFigureClimbsFasterAndEveryFigureEndsExactly) {
    for (int second : {0, 1}) {
        SCOPED_TRACE(second);
        opt::AboutWalkers w(second);
        std::vector<double> verticalEnds;
        const int ticks = walkToTheEnd(w, &verticalEnds);
        EXPECT_TRUE(w.finished());
        EXPECT_LT(ticks, 800);  // about a minute at 100 ms
        const double lead = second == 0 ? 192.8 : 8.2, rest = second == 0 ? 192 : 9;
        EXPECT_NEAR(verticalEnds[0], lead, 1e-9);
        EXPECT_NEAR(w.y(0), lead, 1e-9);
        for (int i = 1; i < opt::kWalkers; ++i) {
            EXPECT_EQ(verticalEnds[i], rest);
            EXPECT_EQ(w.y(i), rest);
        }
        for (int i = 0; i < opt::kWalkers; ++i) EXPECT_EQ(w.x(i), -120);
        // Finished: further ticks change nothing.
        const auto before = w.sprite(3);
        w.tick();
        EXPECT_EQ(w.sprite(3).left, before.left);
    }
}

TEST(AboutWalkers, EveryFrameLiesWithinTheSheet) {
    for (int pose = 0; pose < opt::kWalkerPoses; ++pose)
        for (int f = 0; f < opt::kWalkers; ++f)
            for (int phase = 0; phase < 2; ++phase) {
                const auto r = opt::WalkerFrame(f, pose, phase);
                EXPECT_GT(r.width(), 0);
                EXPECT_GT(r.height(), 0);
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
                EXPECT_LE(r.right, opt::kSpriteSheetWidth);
                EXPECT_LE(r.bottom, opt::kSpriteSheetHeight);
            }
    // The example of the table: figure 0, pose 4, the 7 x 16 blocks at (0, 64) and (8, 64).
    EXPECT_EQ(opt::WalkerFrame(0, 4, 0).left, 0);
    EXPECT_EQ(opt::WalkerFrame(0, 4, 1).left, 8);
    EXPECT_EQ(opt::WalkerFrame(0, 4, 1).height(), 16);
}

}  // namespace
}  // namespace tarvolen::test
