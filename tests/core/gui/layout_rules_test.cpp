#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/gui/grid_fields.h"
#include "core/gui/gui_value_store.h"
#include "core/gui/numeric_sort.h"
#include "core/gui/window_placement.h"

using namespace tarvolen::core::gui;

TEST(NumericSort, EmptyAndZeroLowestStrictOrdering) {
    std::vector<std::optional<double>> v = {5.0, std::nullopt, -3.0, 0.0, 2.5, 5.0, std::nullopt};
    std::stable_sort(v.begin(), v.end(), NumericSortLess);
    // Empty and zero keep their relative order among themselves (equal keys), then by value.
    std::vector<std::optional<double>> expected = {std::nullopt, 0.0, std::nullopt, -3.0, 2.5, 5.0, 5.0};
    EXPECT_EQ(v, expected);
    EXPECT_FALSE(NumericSortLess(5.0, 5.0));
    EXPECT_FALSE(NumericSortLess(std::nullopt, 0.0));
    EXPECT_FALSE(NumericSortLess(0.0, std::nullopt));
}

TEST(GridFields, ColoursFontsAndRowHeights) {
    EXPECT_EQ(ParseRgb("200,208,229"), (Rgb{200, 208, 229}));
    EXPECT_EQ(ParseRgb(" 0, 0 ,128"), (Rgb{0, 0, 128}));
    EXPECT_FALSE(ParseRgb(""));
    EXPECT_FALSE(ParseRgb("1,2"));
    EXPECT_FALSE(ParseRgb("1,2,300"));
    EXPECT_EQ(FontFamilyName(2), "Courier new");
    EXPECT_EQ(FontFamilyName(5), "Tahoma");
    EXPECT_FALSE(FontFamilyName(9));
    EXPECT_EQ(FontPointSize(6), 13);
    EXPECT_EQ(GridRowHeight("frm_Main", 1, 3), 19);
    EXPECT_EQ(GridRowHeight("frm_Main", 2, 3), 37);
    EXPECT_EQ(GridRowHeight("frm_Main", 3, 3), 27);
    EXPECT_EQ(GridRowHeight("frm_Main", 2, 6), 45);
    EXPECT_EQ(GridRowHeight("frm_Trades", 1, 1), 18);
    EXPECT_EQ(GridRowHeight("frm_main", 2, 3), 19);  // window names compare as written
    EXPECT_FALSE(GridRowHeight("frm_Trades", 1, 7));
}

TEST(WindowPlacement, DefaultsNullsAndSaving) {
    MemoryGuiValueStore store;
    // A fresh database: left 0, top 50, half the screen's width, 0.7 of its height, normal.
    StoredPlacement p = LoadPlacement(store, "frm_Trades", 28800, 16200);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.top, 50);
    EXPECT_EQ(p.width, 14400);
    EXPECT_DOUBLE_EQ(*p.height, 16200 * 0.7);
    EXPECT_EQ(p.state, 0);

    // A NULL or a text that is no number leaves that property alone.
    store.put("\\frm_trades\\window_position", "left", std::nullopt);
    store.put("\\frm_trades\\window_position", "top", std::string(""));
    p = LoadPlacement(store, "frm_Trades", 28800, 16200);
    EXPECT_FALSE(p.left);
    EXPECT_FALSE(p.top);

    // Normal: the rectangle (negatives as 0) and the state; maximised: only the outer size.
    SavePlacement(store, "frm_Trades", {-30, 600, 9000, 6000, WindowState::Normal});
    SavePlacement(store, "frm_Trades", {0, 0, 1, 1, WindowState::Maximised}, 28800, 15840);
    p = LoadPlacement(store, "frm_Trades", 28800, 16200);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.top, 600);
    EXPECT_EQ(p.width, 9000);
    EXPECT_EQ(p.state, 2);
    EXPECT_EQ(store.text("\\frm_Trades\\window_position", "fullscreenwidth"), "28800");

    // Minimised stores nothing.
    const size_t before = store.size();
    SavePlacement(store, "frm_Trades", {1, 2, 3, 4, WindowState::Minimised});
    EXPECT_EQ(store.size(), before);
    EXPECT_EQ(LoadPlacement(store, "frm_Trades", 28800, 16200).state, 2);
}

// A placement larger than the screen, or off its edge, is fitted inside; one that fits stays.
TEST(WindowPlacement, FittedIntoTheScreen) {
    const FrameMargins frame{4, 30, 4, 4};
    const PixelRect screen{0, 0, 1600, 1000};
    struct Case {
        PixelRect window, expected;
    } cases[] = {
        {{270, 239, 1442, 696}, {154, 239, 1442, 696}},  // installed Trades, 112 px off the right edge
        {{0, 1, 1645, 730}, {4, 30, 1592, 730}},         // installed main window: wider than the screen
        {{100, 100, 800, 2000}, {100, 30, 800, 966}},    // taller than the screen
        {{-50, -20, 400, 300}, {4, 30, 400, 300}},       // off the left and top
        {{300, 200, 800, 600}, {300, 200, 800, 600}},    // fits: untouched
    };
    for (const Case& k : cases) EXPECT_EQ(FitIntoArea(k.window, frame, screen), k.expected);
    // A screen whose usable part starts below a panel.
    EXPECT_EQ(FitIntoArea({0, 0, 1366, 800}, frame, {0, 24, 1366, 744}), (PixelRect{4, 54, 1358, 710}));
}

#include <fstream>

#include "core/gui/os_version.h"
#include "support/temp_dir.h"

TEST(OsVersion, NameAndRelease) {
    tarvolen::test::TempDir dir;
    const auto file = dir.path() / "os-release";
    std::ofstream(file)
        << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
    EXPECT_EQ(OsVersionText(file, "6.1.0-18-amd64"), "Debian GNU/Linux 12 (bookworm)  (v6.1.0-18-amd64)");
    EXPECT_EQ(OsVersionText(dir.path() / "missing", "6.1"), "Linux  (v6.1)");
    EXPECT_NE(OsVersionText().find("(v"), std::string::npos);
}
