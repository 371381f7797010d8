// What the main window keeps in the layout store, and the settings' looks: labels, best-price
// columns, stake buttons.
#include <gtest/gtest.h>

#include "core/mainwindow/main_state.h"

namespace tarvolen::core::mainwindow {
namespace {

using gui::MemoryGuiValueStore;

// With an empty store the window opens normal at left 0 and top 50, with half the given screen
// width (14400 of 28800) and 70% of its height.
TEST(MainPlacement, NoStoredRowsGiveTheDefaults) {
    MemoryGuiValueStore store;
    const MainPlacement p = ReadMainPlacement(store, 28800, 16200);
    EXPECT_EQ(p.state, MainWindowState::Normal);
    EXPECT_DOUBLE_EQ(p.left, 0);
    EXPECT_DOUBLE_EQ(p.top, 50);
    EXPECT_DOUBLE_EQ(p.width, 14400);
    EXPECT_DOUBLE_EQ(p.height, 16200 * 0.7);
}

TEST(MainPlacement, AMaximisedSizeTallerThanTheScreenOrMissingOpensNormal) {
    struct Case {
        const char* what;
        std::optional<std::string> fullWidth, fullHeight;
        double screenHeight;
        MainWindowState expected;
    };
    // Stored state "2" opens maximised only when the full-screen sizes are stored and the stored
    // height fits the screen: 15840 fits 16200 but not 15000. A stored width of -1 also opens
    // normal.
    const Case cases[] = {
        {"fits the screen", "29040", "15840", 16200, MainWindowState::Maximised},
        {"taller than the screen", "29040", "15840", 15000, MainWindowState::Normal},
        {"no stored size", std::nullopt, std::nullopt, 16200, MainWindowState::Normal},
        {"stored -1", "-1", "15840", 16200, MainWindowState::Normal},
    };
    for (const Case& c : cases) {
        MemoryGuiValueStore store;
        // The state and full-screen sizes go under frm_Main, the rectangle under frm_main, and
        // ReadMainPlacement finds both.
        store.put("\\frm_Main\\window_state", "state", "2");
        if (c.fullWidth) store.put("\\frm_Main\\window_position", "fullscreenwidth", c.fullWidth);
        if (c.fullHeight) store.put("\\frm_Main\\window_position", "fullscreenheight", c.fullHeight);
        for (const auto& [name, value] :
             {std::pair{"left", "900"}, {"top", "1425"}, {"width", "27000"}, {"height", "13335"}})
            store.put("\\frm_main\\window_position", name, value);
        const MainPlacement p = ReadMainPlacement(store, 28800, c.screenHeight);
        EXPECT_EQ(p.state, c.expected) << c.what;
        // The normal rectangle is the stored one whatever the state (a maximised window restores to it).
        EXPECT_DOUBLE_EQ(p.left, 900) << c.what;
        EXPECT_DOUBLE_EQ(p.top, 1425) << c.what;
        EXPECT_DOUBLE_EQ(p.width, 27000) << c.what;
        EXPECT_DOUBLE_EQ(p.height, 13335) << c.what;
    }
}

TEST(MainState, DividersAndStripsReadWithTheirDefaultsAndStoreBack) {
    MemoryGuiValueStore store;
    // The default separators are 40 and 75, and all four strip menus are shown.
    EXPECT_DOUBLE_EQ(ReadSeparators(store).vertical, 40);
    EXPECT_DOUBLE_EQ(ReadSeparators(store).horizontal, 75);
    EXPECT_EQ(ReadStripMenus(store), (std::array<bool, 4>{true, true, true, true}));

    // Separators are stored in hundredths, so 4434 reads as 44.34.
    store.put("\\frm_main\\separators", "vertical", "4434");
    store.put("\\frm_main\\separators", "horizzontal", "7682");
    store.put("\\frm_main\\menus", "mnu_show_footer", "0");
    const Separators s = ReadSeparators(store);
    EXPECT_DOUBLE_EQ(s.vertical, 44.34);
    EXPECT_DOUBLE_EQ(s.horizontal, 76.82);
    EXPECT_EQ(ReadStripMenus(store), (std::array<bool, 4>{true, true, true, false}));

    // The menu flags are, in order, totals, hot buttons, search and footer. The separators are
    // written back in hundredths.
    SaveMainWindowState(store, s.vertical, s.horizontal, {false, true, true, false});
    EXPECT_EQ(store.text("\\frm_Main\\separators", "vertical"), "4434");
    EXPECT_EQ(store.text("\\frm_Main\\separators", "horizzontal"), "7682");
    EXPECT_EQ(store.text("\\frm_Main\\menus", "mnu_show_totals"), "0");
    EXPECT_EQ(store.text("\\frm_Main\\menus", "mnuShowHotButtons"), "1");
    EXPECT_EQ(store.text("\\frm_Main\\menus", "mnu_search"), "1");
    EXPECT_EQ(store.text("\\frm_Main\\menus", "mnu_show_footer"), "0");
}

TEST(HeaderLabels, TogglesAndDepthLabelsTakeTheirSettingsColours) {
    // The first three toggles are 1, 0, 1, and the best-price depth is 3.
    DisplaySettings s{1, 0, 1, 3};
    // Labels 12 to 14 follow the three toggles: blue when set, off-grey when 0.
    EXPECT_EQ(HeaderLabelColour(12, s), kStripBlue);
    EXPECT_EQ(HeaderLabelColour(13, s), kOffGrey);
    EXPECT_EQ(HeaderLabelColour(14, s), kStripBlue);
    EXPECT_EQ(HeaderLabelColour(0, s), kGreen);
    EXPECT_EQ(HeaderLabelColour(1, s), kRed);
    EXPECT_EQ(HeaderLabelColour(11, s), kStripBlue);
    struct Case {
        int depth;
        std::array<int, 5> colours;  // labels 19 to 23
    };
    const int B = kStripBlue, G = kOffGrey;
    // Depth n colours the first n of labels 19 to 23; depth 0 reads as 1, and 7 reads as 5.
    const Case cases[] = {{1, {B, G, G, G, G}},
                          {3, {B, B, B, G, G}},
                          {5, {B, B, B, B, B}},
                          {0, {B, G, G, G, G}},
                          {7, {B, B, B, B, B}}};
    for (const Case& c : cases) {
        s.showBestPrices = c.depth;
        for (int i = 19; i <= 23; ++i)
            EXPECT_EQ(HeaderLabelColour(i, s), c.colours[size_t(i - 19)]) << c.depth << " " << i;
    }
    EXPECT_EQ(HeaderLabels()[11].width, 6495);
    EXPECT_STREQ(SelectorCaption(true), "ALL STRATEGIES");
    EXPECT_STREQ(SelectorCaption(false), "Free Hand");
}

TEST(BestPriceColumns, DepthShowsTheLevelsAboveOneOnEachSide) {
    // Depth 1 shows none of the eight extra columns, 3 the first four and 5 all eight; depths 0
    // and 6 return no array.
    EXPECT_EQ(BestPriceColumnsVisible(1), (std::array<bool, 8>{}));
    EXPECT_EQ(BestPriceColumnsVisible(3),
              (std::array<bool, 8>{true, true, true, true, false, false, false, false}));
    EXPECT_EQ(BestPriceColumnsVisible(5),
              (std::array<bool, 8>{true, true, true, true, true, true, true, true}));
    EXPECT_FALSE(BestPriceColumnsVisible(0));
    EXPECT_FALSE(BestPriceColumnsVisible(6));
}

TEST(StakeButtons, CaptionsCarryTheLocaleAndSymbolWhileTagsKeepTheStoredSizes) {
    // Captions swap the point for the given separator and append the symbol, while tags keep the
    // stored text.
    const auto b = StakeButtons("0.10;0.50;1;4;10;", "\xC2\xA3", ",");
    const char* captions[] = {"0,10\xC2\xA3", "0,50\xC2\xA3", "1\xC2\xA3", "4\xC2\xA3", "10\xC2\xA3"};
    const char* tags[] = {"0.10", "0.50", "1", "4", "10"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(b[i].caption, captions[i]);
        EXPECT_EQ(b[i].tag, tags[i]);
    }
    // Fewer than five sizes, or none, leave the other buttons empty.
    const auto two = StakeButtons("1;2", "\xE2\x82\xAC", ".");
    EXPECT_EQ(two[1].caption, "2\xE2\x82\xAC");
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(two[i].caption, "") << i;
    // No stored sizes leaves every button empty.
    for (const StakeButton& e : StakeButtons(std::nullopt, "\xE2\x82\xAC", ".")) EXPECT_EQ(e.caption, "");
    // An empty symbol leaves the caption as the stored size.
    EXPECT_EQ(StakeButtons("2.5", "", ".")[0].caption, "2.5");
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
