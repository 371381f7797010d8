/*
 * Tests the GUI layout store on a freshly created schema: GetGuiValue and SetGuiValue read and
 * write rows of tbl_SysGuiPositions by path and name, and sp_Reset_GuiPositions rescales the
 * installed window positions from their reference values to a given screen size. Each test calls
 * create() first, which installs 175 rows with IDs up to 175.
 */
#include "core/gui/layout_store.h"

#include <gtest/gtest.h>

#include "../db/schema_fixture.h"

using namespace schema_test;
using namespace tarvolen::core::gui;

using LayoutStore = SchemaTest;

TEST_F(LayoutStore, InstalledRows) {
    create();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysGuiPositions"), 175);
    EXPECT_EQ(count("SELECT max(ID) FROM tbl_SysGuiPositions"), 175);
    EXPECT_EQ(GetGuiValue(*db, "\\frm_Main\\window_state", "state"), "2");
    // Paths and names match whatever their case.
    EXPECT_EQ(GetGuiValue(*db, "\\frm_main\\separators", "vertical"), "4434");
    EXPECT_EQ(GetGuiValue(*db, "\\FRM_MAIN\\CustomColumns", "lv3"), "1");
    // This row exists with no value, so it gives nullopt, while a name with no row gives the
    // default text.
    EXPECT_EQ(GetGuiValue(*db, "\\frm_strategies\\boxes", "box1_height"), std::nullopt);
}

// The windows read the store on the program's connection, which the clocks write on: a read
// leaves no snapshot open, or the next write fails as busy once another connection wrote.
TEST_F(LayoutStore, ReadingLeavesNoSnapshotOpen) {
    create();
    EXPECT_EQ(GetGuiValue(*db, "\\frm_Main\\window_state", "state"), "2");
    auto other = Connection::open(db->fileName());
    other->exec("INSERT INTO tbl_SysMessages (Text) VALUES ('other')");
    EXPECT_NO_THROW(db->execute("INSERT INTO tbl_SysMessages (Text) VALUES (?)", std::string("written")));
}

TEST_F(LayoutStore, SetAndGet) {
    create();
    // A path differing only in case updates the one installed row.
    SetGuiValue(*db, "\\frm_Trades\\window_position", "LEFT", 1234);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysGuiPositions WHERE path = '\\frm_trades\\window_position' "
                    "AND name = 'left'"),
              1);
    // The count stays 175, so no row was added.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysGuiPositions"), 175);
    EXPECT_EQ(GetGuiValue(*db, "\\frm_trades\\window_position", "left"), "1234");

    struct Case {
        const char* name;
        std::function<void()> set;
        const char* stored;
    };
    // Negative numbers, negative texts and texts that are not numbers are all stored as "0".
    const Case cases[] = {
        {"negative number", [&] { SetGuiValue(*db, "\\frm_X\\window_position", "a", -15); }, "0"},
        {"negative text", [&] { SetGuiValue(*db, "\\frm_X\\window_position", "b", "-3"); }, "0"},
        {"not a number", [&] { SetGuiValue(*db, "\\frm_X\\window_position", "c", "it's"); }, "0"},
        {"text number", [&] { SetGuiValue(*db, "\\frm_X\\window_position", "d", "4434"); }, "4434"},
        {"fraction", [&] { SetGuiValue(*db, "\\frm_X\\window_position", "e", 0.5); }, "0.5"},
    };
    // Each case writes a new name, so the row with the highest ID is the one that case added.
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(
            db->queryText("SELECT value FROM tbl_SysGuiPositions WHERE path = '\\frm_X\\window_position' "
                          "ORDER BY ID DESC LIMIT 1"),
            c.stored)
            << c.name;
    }
    // A new row keeps no reference value.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysGuiPositions WHERE path = '\\frm_X\\window_position' "
                    "AND value_default IS NULL"),
              5);

    // A name with no row gives the default argument, or an empty text when none is passed.
    EXPECT_EQ(GetGuiValue(*db, "\\frm_X\\window_position", "never", "50"), "50");
    EXPECT_EQ(GetGuiValue(*db, "\\frm_X\\window_position", "never"), "");
}

TEST_F(LayoutStore, ResetRescalesWindowPositions) {
    create();
    auto value = [&](const char* path, const char* name) { return GetGuiValue(*db, path, name); };

    // At 28800 x 16200 every left, top, width and height equals its value_default.
    sp_Reset_GuiPositions(*db, 28800, 16200);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysGuiPositions WHERE path LIKE '%window_position' "
                    "AND name IN ('left', 'top', 'width', 'height') AND value IS NOT value_default"),
              0);
    EXPECT_EQ(value("\\frm_Main\\window_position", "width"), "27000");

    sp_Reset_GuiPositions(*db, 14400, 16200);
    // Halving the width halves the horizontal values with the fraction cut, so 4365 / 2 = 2182.5
    // gives 2182, and leaves the vertical ones alone.
    EXPECT_EQ(value("\\frm_Bets\\window_position", "left"), "2182");              // 4365 / 2, cut
    EXPECT_EQ(value("\\frm_Bets\\window_position", "width"), "10830");            // 21660 / 2
    EXPECT_EQ(value("\\frm_Bets\\window_position", "top"), "2085");               // unchanged height scale
    EXPECT_EQ(value("\\frm_Monitor\\window_position", "left"), std::nullopt);     // no reference value
    EXPECT_EQ(value("\\frm_Main\\window_position", "fullscreenwidth"), "29040");  // left alone
    EXPECT_EQ(value("\\frm_Main\\window_state", "state"), "2");                   // not a position

    sp_Reset_GuiPositions(*db, 28800, 8100);
    // Halving the height does the same to the vertical values.
    EXPECT_EQ(value("\\frm_text\\window_position", "top"), "847");  // 1695 / 2, cut
}
