// The grid set-up and the window placement on a real database made by the installation script.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QScreen>
#include <QWidget>

#include "app/gui/db_sources.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/window_helpers.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/strategy_lists.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

using namespace tarvolen::app::gui;
namespace gc = tarvolen::core::gui;
namespace db = tarvolen::core::db;

namespace {

// Creates TarvolenDB.db in the temporary folder, then runs every block of the install script in
// order, each with its placeholders filled from the same fixed values. The tests therefore start
// from the installed tables and rows.
std::unique_ptr<db::Connection> installedDatabase(const tarvolen::test::TempDir& dir) {
    db::OpenOptions o;
    o.create = true;
    auto conn = db::Connection::open((dir.path() / "TarvolenDB.db").string(), o);
    tarvolen::core::startup::InstallPlaceholders p{"usr", "TarvolenDB", "me", "0"};
    for (const auto& block : tarvolen::core::startup::LoadInstallScript())
        conn->exec(tarvolen::core::startup::FillPlaceholders(block.text, p));
    return conn;
}

// Adds one tbl_SysGridFields row to grid 1 of frm_trades. RstID is pos - 1 and Position is pos, so
// insertField(c, 3, "P&L", ...) gives RstID 2 and Position 3. The parameter ?3 fills both format
// columns, and visible and hideaway arrive through ?7 and ?6.
void insertField(db::Connection& c, int pos, const char* name, const char* fmt, int width, int visible,
                 int hideaway) {
    c.execute(
        "INSERT INTO tbl_SysGridFields (FormName, \"Index\", RstID, Name, sFmtString, sFmtString_default, "
        "eAlignH, "
        "eAlignV, Position, Width, eTextFlags, HeaderBlank, hideaway, Icon, Numeric, GreenRed, Bold, "
        "bCheckVisible, "
        "BackColor, ForeColor, Visible, Deleted) VALUES ('frm_trades', 1, ?1, ?2, ?3, ?3, 0, 1, ?4, ?5, 32, "
        "0, ?6, "
        "0, 0, 0, 0, 0, '', '', ?7, 0)",
        pos - 1, name, fmt, pos, width, hideaway, visible);
}

}  // namespace

TEST(DatabaseLayout, GridColumnsAndPlacementThroughTheLayoutStore) {
    tarvolen::test::TempDir dir;
    auto conn = installedDatabase(dir);
    // Only the rows with hideaway 1, Strategy and P&L, get column menu items, which is why two
    // actions are expected below.
    insertField(*conn, 1, "ID trade", "&", 50, 1, 0);
    insertField(*conn, 2, "Strategy", "&", 120, 1, 1);
    insertField(*conn, 3, "P&L", "#,##0.00\xE2\x82\xAC", 74, 1, 1);
    // The field source and the value store share this connection, so the plain queries after the
    // block read back what the saves wrote.
    gc::SqlGridFieldSource fields(*conn);
    gc::DbGuiValueStore store(*conn);
    // The installed rows give frm_Trades user-chosen columns and Arial (family 1).
    EXPECT_EQ(store.text("\\frm_Trades\\CustomColumns", "LV1"), "1");
    // A key with no row reports exists as false instead of failing.
    EXPECT_FALSE(store.read("\\frm_Trades\\nothing", "here").exists);

    {
        QWidget window;
        window.setObjectName("frm_Trades");
        QMenu columns;
        GridWindow parts{
            "frm_Trades", {}, [&](int) { return new Grid(&window); }, {&columns, nullptr, nullptr}, {}, {}};
        gc::GridColumnFlags flags;
        SetupGridColumns(parts, fields, store, flags);
        // Grid 1 exists only after SetupGridColumns has built it from the rows with Index 1.
        Grid& grid = *parts.grid(1);
        EXPECT_EQ(grid.gridModel()->normalFont().family(), "Arial");
        ASSERT_EQ(columns.actions().size(), 2);
        // Menu items follow column order among hideaway rows, so the first is Strategy; its
        // trigger is saved as Visible 0.
        columns.actions()[0]->trigger();  // hide Strategy
        // Model column 2 is P&L; moving it to position 1 is stored as Position 1.
        grid.setColumnPosition(2, 1);     // P&L first
        SaveGridColumns(parts, fields, store, flags);
        // The installed placement (1442 x 696 px at 269, 239), fitted to the test's smaller screen.
        LoadWindowPosition(&window, store);
        const QRect screen = window.screen()->availableGeometry();
        // The screen must be narrower than 269 + 1442 = 1711 pixels, or the fitting would not be
        // exercised.
        ASSERT_LT(screen.width(), 269 + 1442);
        EXPECT_TRUE(screen.contains(window.geometry()));
        // The window is moved and shown before saving. The saved left edge, 450 for an x of 30, is
        // checked after the block.
        window.setGeometry(30, 40, 500, 300);
        window.show();
        SaveWindowPosition(&window, store);
    }
    EXPECT_EQ(conn->queryInt("SELECT Visible FROM tbl_SysGridFields WHERE Name = 'Strategy'"), 0);
    EXPECT_EQ(conn->queryInt("SELECT Position FROM tbl_SysGridFields WHERE Name = 'P&L'"), 1);
    // Read under frm_trades in lower case although the window is frm_Trades, and the saved value
    // is still found.
    EXPECT_EQ(store.text("\\frm_trades\\window_position", "left"), "450");

    QWidget window;
    QMenu columns;
    GridWindow parts{"frm_Trades", {}, [&](int) { return new Grid(&window); }, {&columns, nullptr, nullptr},
                     {},           {}};
    gc::GridColumnFlags flags;
    SetupGridColumns(parts, fields, store, flags);
    // Rebuilt from the saved rows, P&L is now the first model column and Strategy starts hidden.
    EXPECT_EQ(parts.grid(1)->gridModel()->column(0).key, "P&L");
    EXPECT_FALSE(parts.grid(1)->isColumnVisible(parts.grid(1)->gridModel()->columnIndex("Strategy")));
}

// A KeyedGridRefresh fed from a prepared statement, then a crListBox whose selection reaches its
// SQL as a bound parameter.
TEST(DatabaseLayout, RefreshAndListsReadStatements) {
    tarvolen::test::TempDir dir;
    db::OpenOptions o;
    o.create = true;
    auto conn = db::Connection::open((dir.path() / "t.db").string(), o);
    conn->exec(
        "CREATE TABLE t (id INTEGER, name TEXT, pl REAL); INSERT INTO t VALUES (1, 'A', 1.5), (2, 'B', "
        "NULL);");
    Grid grid;
    // The SELECT aliases below match these column keys, the quoted "P&L" included.
    GridColumn id{"ID", "ID"}, name{"Name", "Name"}, pl{"P&L", "P&L"};
    pl.numeric = true;
    grid.gridModel()->setColumns({id, name, pl});
    KeyedRefreshOptions opts;
    // With a total column, run() sums P&L. The first read has 1.5 and NULL, so the total is 1.5.
    opts.totalColumnKey = "P&L";
    KeyedGridRefresh refresh(grid, opts);
    // run() clears this flag, so the first call reloads fully and the second compares rows by key.
    bool reloadAll = true;
    {
        auto st = conn->prepare("SELECT id AS ID, name AS Name, pl AS \"P&L\" FROM t ORDER BY id DESC");
        // The first statement and its source end with this block, before the table is changed.
        StatementRecordSource src(st);
        EXPECT_EQ(refresh.run(src, reloadAll).total, 1.5);
    }
    conn->exec("UPDATE t SET pl = 2 WHERE id = 2; DELETE FROM t WHERE id = 1;");
    auto st = conn->prepare("SELECT id AS ID, name AS Name, pl AS \"P&L\" FROM t ORDER BY id DESC");
    StatementRecordSource src(st);
    // Row 1 is gone and row 2's P&L went from NULL to 2. So one row is removed and one changed,
    // and row 2, now alone, sits at row 0.
    const KeyedRefreshResult r = refresh.run(src, reloadAll);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.changedRows, 1);
    EXPECT_EQ(grid.gridModel()->value(0, 2).toDouble(), 2.0);

    conn->exec(
        "CREATE TABLE c (code TEXT, nome TEXT); INSERT INTO c VALUES ('GB', 'Great Britain'), ('IE', "
        "'Ireland');");
    crListBox box;
    box.setQueryRunner(ConnectionQueryRunner(*conn));
    // :selection appears twice. Wrapped in commas, it matches a whole code within a
    // comma-separated list, and 'All' selects every row. Ordering by Selected DESC puts chosen
    // rows first, so IE is at row 0.
    box.setSql(
        "SELECT CASE WHEN ',' || :selection || ',' LIKE '%,' || code || ',%' OR :selection = 'All' THEN 1 "
        "ELSE 0 END AS Selected, code, nome AS Name FROM c ORDER BY Selected DESC, nome");
    box.setSelection("IE");
    box.open();
    EXPECT_EQ(box.grid()->gridModel()->rowKey(0), "IE");
    box.close();
    // The selection outlives closing the box.
    EXPECT_EQ(box.Selection(), "IE");
    box.setSelection("x' OR 1=1 --");  // a value, bound: it selects nothing
    box.RefreshGrid();
    EXPECT_FALSE(box.allBox()->isChecked());
}

// The installed strategies are deleted first, so only the four rows below exist. Old is deleted
// and Quiet is invisible, and neither appears in any expected list.
TEST(DatabaseLayout, StrategyListsFromTheDatabase) {
    tarvolen::test::TempDir dir;
    auto conn = installedDatabase(dir);
    conn->exec("DELETE FROM tbl_Strategies");
    conn->execute(
        "INSERT INTO tbl_Strategies (ID, Descr, GroupNm, Active, Deleted, Visible) VALUES "
        "(12, 'Lay fav', 'Flat', 1, 0, 1), (14, 'Dutch', 'Ladders', 0, 0, 1), (15, 'Old', 'Flat', 0, 1, 1), "
        "(16, 'Quiet', '', 0, 0, 0)");
    // Turns each entry into "id:descr" so a whole list compares as one QStringList.
    auto texts = [](const std::vector<gc::StrategyListEntry>& v) {
        QStringList out;
        for (const auto& e : v) out << QString("%1:%2").arg(e.id).arg(QString::fromStdString(e.descr));
        return out;
    };
    EXPECT_EQ(texts(gc::ReadStrategyFilter(*conn, "frm_Trades")),
              (QStringList{"0:ALL STRATEGIES", "12:Lay fav [Active]", "14:Dutch"}));
    // frm_Statistic's list adds a separator with id 900000000, then one entry per group, numbered
    // from 900000001.
    EXPECT_EQ(texts(gc::ReadStrategyFilter(*conn, "frm_Statistic")),
              (QStringList{"0:ALL STRATEGIES", "14:Dutch", "12:Lay fav [Active]",
                           "900000000:------------- STRATEGIES GROUPS -------------", "900000001:Flat",
                           "900000002:Ladders"}));
    // Only Dutch's presence and first place are checked; the rest of the hot-button list is left
    // open.
    const QStringList hot = texts(gc::ReadHotButtonStrategies(*conn));
    EXPECT_TRUE(hot.contains("14:Dutch"));
    EXPECT_EQ(hot.first(), "14:Dutch");
}
