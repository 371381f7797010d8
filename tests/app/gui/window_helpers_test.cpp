/*
 * Checks the window helpers against an in-memory value store and plain widgets. Window placement
 * is saved and loaded in twips at 15 per pixel and fitted to the screen. Open forms are found by
 * their case-sensitive object name. The file also covers the strategy filter list and menu, the
 * colour conversions, and stacked box panels whose heights come from the store. Each test builds
 * its own store and widgets, so no state passes between tests.
 */
#include "app/gui/window_helpers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "core/gui/gui_value_store.h"

using namespace tarvolen::app::gui;
namespace gc = tarvolen::core::gui;

// A placement stored for a larger screen (the installed Trades window is 1442 px wide at x 269)
// opens whole inside this one.
TEST(WindowPlacement, LargerThanTheScreenOpensInsideIt) {
    gc::MemoryGuiValueStore store;
    // The stored values are twips at 15 per pixel: 4035 and 21630 give x 269 and width 1442, while
    // 3585 and 10440 give y 239 and height 696.
    const std::string path = "\\frm_Trades\\window_position";
    for (const auto& [name, value] :
         {std::pair{"left", "4035"}, {"top", "3585"}, {"width", "21630"}, {"height", "10440"}})
        store.put(path, name, std::string(value));
    QWidget w;
    w.setObjectName("frm_Trades");
    LoadWindowPosition(&w, store);
    const QRect screen = w.screen()->availableGeometry();
    // This guards the premise: the stored rectangle must run past this screen's right edge, or the
    // test shows nothing about fitting it inside.
    ASSERT_LT(screen.width(), 1442 + 269);
    EXPECT_TRUE(screen.contains(w.geometry())) << w.geometry().x() << "," << w.geometry().y() << " "
                                               << w.geometry().width() << "x" << w.geometry().height();
    EXPECT_GE(w.geometry().top(), screen.top() + 20);  // room for the title bar
}

TEST(WindowPlacement, NormalAndMaximisedSurviveReopening) {
    gc::MemoryGuiValueStore store;
    {
        QWidget w;
        w.setObjectName("frm_Trades");
        LoadWindowPosition(&w, store);  // fresh: left 0, top 50 twips
        // With nothing stored the defaults apply: top 50 twips becomes 3 px after integer division
        // by 15, and left 0 stays 0.
        EXPECT_EQ(w.geometry().topLeft(), QPoint(0, 3));
        w.setGeometry(100, 120, 600, 400);
        w.show();
        SaveWindowPosition(&w, store);
    }
    // 100 px is written as 1500 twips and 600 px as 9000. This read uses a lower-case path while
    // later reads use frm_Trades, so both pass only if the store matches paths whatever their
    // case.
    EXPECT_EQ(store.text("\\frm_trades\\window_position", "left"), "1500");
    EXPECT_EQ(store.text("\\frm_trades\\window_position", "width"), "9000");
    {
        QWidget w;
        w.setObjectName("frm_Trades");
        LoadWindowPosition(&w, store);
        EXPECT_EQ(w.geometry(), QRect(100, 120, 600, 400));
        EXPECT_FALSE(w.windowState() & Qt::WindowMaximized);
        w.show();
        // Saving while maximised writes state 2 and leaves the normal rectangle as it was. The
        // next load can then maximise and still return to 100,120 600x400 on showNormal.
        w.showMaximized();
        SaveWindowPosition(&w, store);
    }
    EXPECT_EQ(store.text("\\frm_Trades\\window_state", "state"), "2");
    EXPECT_EQ(store.text("\\frm_Trades\\window_position", "left"), "1500");  // the normal rectangle stays
    QWidget w;
    w.setObjectName("frm_Trades");
    LoadWindowPosition(&w, store);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    w.show();
    w.showNormal();
    EXPECT_EQ(w.geometry(), QRect(100, 120, 600, 400));
}

TEST(WindowHelpers, IsFormLoadedMatchesCase) {
    EXPECT_FALSE(IsFormLoaded("frm_Main"));
    auto* w = new QWidget;
    w->setObjectName("frm_Main");
    EXPECT_TRUE(IsFormLoaded("frm_Main"));
    // The lookup compares the exact object name, so a name that differs only in case is not found.
    // Deleting the widget removes it from the lookup.
    EXPECT_FALSE(IsFormLoaded("frm_main"));
    delete w;
    EXPECT_FALSE(IsFormLoaded("frm_Main"));
}

TEST(WindowHelpers, StrategyFilterKeepsTheChoice) {
    QComboBox list;
    QVector<StrategyFilterEntry> entries = {{0, "ALL STRATEGIES"},
                                            {12, "Lay the favourite [Active]"},
                                            {14, "Dutch"},
                                            {900000000, "------------- STRATEGIES GROUPS -------------"},
                                            {900000001, "Flat"}};
    FillStrategyFilter(&list, entries);
    EXPECT_EQ(list.currentIndex(), 0);
    EXPECT_EQ(list.itemText(1), "12) Lay the favourite [Active]");
    EXPECT_EQ(list.itemText(4), "Flat");
    list.setCurrentIndex(2);
    // Dropping id 12 moves Dutch from index 2 to 1. The refill reselects it by its data (14), not
    // by its index, and the tag property records the new index 1.
    entries.remove(1);
    FillStrategyFilter(&list, entries);
    EXPECT_EQ(list.currentData().toLongLong(), 14);
    EXPECT_EQ(list.property("tag").toInt(), 1);
    entries.remove(1);  // the chosen strategy is gone: the first entry
    FillStrategyFilter(&list, entries);
    EXPECT_EQ(list.currentIndex(), 0);
    EXPECT_TRUE(list.isEnabled());

    QMenu menu;
    menu.addAction("Remove");
    menu.addAction("Back Color");
    // The second fill replaces the strategy items of the first and keeps the two fixed items above
    // them.
    FillStrategiesMenu(&menu, {{3, "A"}, {4, "B"}});
    FillStrategiesMenu(&menu, {{5, "C"}});
    QStringList texts;
    for (QAction* a : menu.actions()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{"Remove", "Back Color", "C"}));
    // Red goes in the low byte, green in the next byte, and blue in the third.
    EXPECT_EQ(ToWindowsColour(QColor(232, 172, 223)), 232 | (172 << 8) | (223 << 16));
    EXPECT_EQ(ColourPresets().size(), 16);
    EXPECT_EQ(ColourPresets()[7], QColor(240, 240, 240));
}

TEST(WindowHelpers, BoxPanelsStackFromStoredHeights) {
    gc::MemoryGuiValueStore store;
    store.put("\\frm_statistic\\boxes", "box0_height", "630");
    store.put("\\frm_statistic\\boxes", "box1_height", "630");
    store.put("\\frm_statistic\\boxes", "box1_maxheight", "630");
    QWidget window;
    window.resize(800, 600);
    QWidget box0(&window), box1(&window), grid(&window);
    box0.setGeometry(0, 0, 100, 10);
    box1.setGeometry(0, 10, 100, 10);
    BoxPanels panels{"frm_Statistic", {&box0, &box1}, {&grid}};
    // 630 twips is 42 px. Each box starts one pixel above the previous one's bottom, so box1 sits
    // at 0+42-1 = 41 and the grid at 41+42-1 = 82.
    RestoreBoxHeights(panels, store);
    EXPECT_EQ(box0.geometry(), QRect(0, 0, 100, 42));
    EXPECT_EQ(box1.geometry(), QRect(0, 41, 100, 42));
    EXPECT_EQ(grid.y(), 82);
    LayoutBoxes(&window, panels, true);
    // Once laid out, the boxes take the window's full width, and the grid overhangs it by 2 px in
    // width and in height below its top of 82.
    EXPECT_EQ(box1.width(), 800);
    EXPECT_EQ(grid.width(), 802);
    EXPECT_EQ(grid.height(), 600 - 82 + 2);

    // Collapsing stores height 0 and returns false, and the grid rises to 41+0-1 = 40.
    EXPECT_FALSE(ToggleSearchBox(panels, store, 1, true));  // collapse
    EXPECT_EQ(store.text("\\frm_Statistic\\boxes", "box1_height"), "0");
    EXPECT_EQ(box1.height(), 0);
    EXPECT_EQ(grid.y(), 40);
    // Reopening takes box1_maxheight, 630 twips, so box1 comes back at 42 px.
    EXPECT_TRUE(ToggleSearchBox(panels, store, 1, false));  // open to the maximum
    EXPECT_EQ(box1.height(), 42);
}
