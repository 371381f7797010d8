/*
 * Checks the panel arithmetic: StackBoxes puts each box's top 15 units above the previous box's
 * bottom and reports where the grids start, GridHeightBelowBoxes gives the grid's room under the
 * boxes, and FitComboDropDown sizes a combo's list to the room below it.
 */
#include "core/gui/panel_geometry.h"

#include <gtest/gtest.h>

using namespace tarvolen::core::gui;

TEST(BoxPanels, StackAndGridHeights) {
    BoxStack s = StackBoxes(0, {630, 630}, 1260);
    EXPECT_EQ(s.tops, (std::vector<int>{0, 615}));
    EXPECT_EQ(s.heights, (std::vector<int>{630, 630}));
    EXPECT_EQ(s.gridsTop, 1230);
    s = StackBoxes(0, {630, 0}, 1260);  // box 1 collapsed
    EXPECT_EQ(s.tops[1], 615);
    EXPECT_EQ(s.heights[1], 0);
    EXPECT_EQ(s.gridsTop, 600);
    EXPECT_FALSE(s.applyFromLast);
    s = StackBoxes(0, {std::nullopt, 800}, 0);  // no stored height: 0, pushes nothing down
    EXPECT_EQ(s.tops[1], -15);
    EXPECT_TRUE(s.applyFromLast);

    EXPECT_EQ(GridHeightBelowBoxes(5000, {645, 800}), 3615);
    EXPECT_FALSE(GridHeightBelowBoxes(1800, {645, 800}));
    EXPECT_EQ(GridHeightBelowBoxes(5000, {}), 5030);
}

TEST(ComboDropDown, FitsTheListAboveTheBottom) {
    EXPECT_FALSE(FitComboDropDown(8, 0, 21, 1000));
    // 21-pixel combo: entries count 13 pixels; room for 20 entries below it.
    auto f = FitComboDropDown(9, 0, 21, 21 + 20 * 13);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->shown, 9);
    // Nine entries of 13 pixels under the 21-pixel combo, plus 2.
    EXPECT_EQ(f->windowHeightPx, 21 + 117 + 2);
    f = FitComboDropDown(40, 10, 21, 10 + 21 + 12 * 13 + 5);
    EXPECT_EQ(f->shown, 12);
}
