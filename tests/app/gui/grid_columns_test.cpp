/*
 * Tests SetupGridColumns, SaveGridColumns and the font-menu helpers against an in-memory field
 * table and value store. FakeGridFields stands in for tbl_SysGridFields: rows() picks one form's
 * live rows and orders them, and saveColumn() writes width, position and, when given, visibility
 * back into the same table. tradesFixture gives grid 1 of frm_trades a mix of styled, hidden,
 * zero-width and deleted rows. TradesWindow wires a Grid factory and a column menu into a
 * GridWindow. Most tests set up a window, change the grid, save, then build a second window from
 * the same table and store to see the layout come back.
 */
#include "app/gui/grid_columns.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QWidget>
#include <memory>

#include "app/gui/grid.h"
#include "core/gui/grid_fields.h"
#include "core/gui/gui_value_store.h"

using namespace tarvolen::app::gui;
namespace gc = tarvolen::core::gui;

namespace {

// tbl_SysGridFields in memory, with the save's rules (rows found by window, grid and name).
class FakeGridFields final : public gc::GridFieldSource {
  public:
    // Public so tests can build the table directly and read it back after a save.
    std::vector<gc::GridFieldRow> table;
    // Matches the form name case-insensitively, so frm_Trades finds rows stored as frm_trades. It
    // drops deleted rows and orders by grid index, then Position; the stable sort keeps table
    // order for ties.
    std::vector<gc::GridFieldRow> rows(const std::string& formName) override {
        std::vector<gc::GridFieldRow> out;
        for (const auto& r : table)
            if (QString::fromStdString(r.formName)
                        .compare(QString::fromStdString(formName), Qt::CaseInsensitive) == 0 &&
                !r.deleted)
                out.push_back(r);
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            return a.index != b.index ? a.index < b.index : a.position < b.position;
        });
        return out;
    }
    // Updates every row whose form (in any case), grid and exact name match. Visibility changes
    // only when a value is given, and a save for a name with no row changes nothing.
    void saveColumn(const std::string& formName, int g, const std::string& name, int width, int position,
                    std::optional<bool> visible) override {
        for (auto& r : table)
            if (QString::fromStdString(r.formName)
                        .compare(QString::fromStdString(formName), Qt::CaseInsensitive) == 0 &&
                r.index == g && r.name == name) {
                r.width = width;
                r.position = position;
                if (visible) r.visible = *visible;
            }
    }
    // Finds the first row with this exact name in any form, and throws std::out_of_range when
    // there is none, which fails the calling test.
    gc::GridFieldRow& row(const std::string& name) {
        for (auto& r : table)
            if (r.name == name) return r;
        throw std::out_of_range(name);
    }
};

// Every row belongs to grid 1 of frm_trades. RstID is pos - 1, and the one format fills both the
// format and its default.
gc::GridFieldRow field(int pos, std::string name, std::string fmt, int alignH, int width, bool visible,
                       bool hideaway) {
    gc::GridFieldRow r;
    r.formName = "frm_trades";
    r.index = 1;
    r.rstId = pos - 1;
    r.name = std::move(name);
    r.fmtString = r.fmtStringDefault = std::move(fmt);
    r.alignH = alignH;
    r.position = pos;
    r.width = width;
    r.visible = visible;
    r.hideaway = hideaway;
    return r;
}

// Positions 1, 2, 4, 5, 6, 7 and 12 put icon last, and gone is deleted, so it is never shown. The
// six hideaway rows, less gone, give the five menu items.
FakeGridFields tradesFixture() {
    FakeGridFields f;
    f.table.push_back(field(1, "ID trade", "&", 1, 50, true, false));
    // A visible data column of width 0.
    f.table.push_back(field(2, "lay_is_req", "&", 1, 0, true, false));
    f.table.push_back(field(12, "icon", "&", 1, 18, true, true));
    f.table.back().headerBlank = true;
    f.table.back().icon = true;
    f.table.push_back(field(4, "Strategy", "&", 0, 120, true, true));
    f.table.push_back(field(5, "Back Avg Price", "\\@#,##0.00", 2, 65, true, true));
    f.table.back().backColor = "200,208,229";
    f.table.push_back(field(6, "P&L", "#,##0.00\xE2\x82\xAC", 2, 74, true, true));
    f.table.back().numeric = f.table.back().greenRed = true;
    f.table.back().foreColor = "164,64,10";
    f.table.back().bold = true;
    // Not visible: a hidden column whose width of 100 must survive.
    f.table.push_back(field(7, "note", "&", 0, 100, false, true));
    f.table.back().textFlags = gc::kTextFlagWordBreak;
    f.table.push_back(field(8, "gone", "&", 0, 100, true, true));
    f.table.back().deleted = true;
    return f;
}

// A window with one custom grid, its column menu, closed and reopened.
struct TradesWindow {
    QWidget widget;
    QMenu columns{"Columns"};
    GridWindow parts;
    gc::GridColumnFlags flags;
    // Each grid is parented to widget, and grid 1's items go into columns. In displayed amounts,
    // the currency symbol set here replaces the one written in a row's format.
    explicit TradesWindow() {
        parts.formName = "frm_Trades";
        parts.createGrid = [this](int) { return new Grid(&widget); };
        parts.columnMenus[0] = &columns;
        parts.formatSettings.currencySymbol = "\xC2\xA3";
    }
    // Valid only after SetupGridColumns has made grid 1.
    Grid& grid() { return *parts.grid(1); }
    int col(const QString& key) { return grid().gridModel()->columnIndex(key); }
};

}  // namespace

TEST(GridColumns, BuildsColumnsFromTheRows) {
    FakeGridFields fields = tradesFixture();
    gc::MemoryGuiValueStore store;
    // The value 1 under CustomColumns LV1 makes grid 1 user-chosen. Without it the menu stays
    // empty and nothing is saved, as the last test shows.
    store.put("\\frm_Trades\\CustomColumns", "LV1", "1");
    TradesWindow w;
    SetupGridColumns(w.parts, fields, store, w.flags);
    Grid& g = w.grid();
    GridModel& m = *g.gridModel();

    ASSERT_EQ(m.columnCount(), 7);  // the deleted row is left out
    QStringList order;
    for (int c = 0; c < m.columnCount(); ++c) order << m.column(c).key;
    EXPECT_EQ(order,
              (QStringList{"ID trade", "lay_is_req", "Strategy", "Back Avg Price", "P&L", "note", "icon"}));
    EXPECT_EQ(g.columnWidthPx(w.col("Strategy")), 120);
    EXPECT_EQ(g.columnWidthPx(w.col("lay_is_req")), 0);  // a data column of width 0
    EXPECT_TRUE(g.isColumnVisible(w.col("lay_is_req")));
    EXPECT_FALSE(g.isColumnVisible(w.col("note")));
    EXPECT_EQ(g.columnWidthPx(w.col("note")), 100);  // hidden, width kept
    EXPECT_TRUE(m.headerData(w.col("icon"), Qt::Horizontal, Qt::DisplayRole).toString().isEmpty());
    EXPECT_EQ(m.column(w.col("Back Avg Price")).alignment, Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(m.column(w.col("ID trade")).alignment, Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(m.column(w.col("Back Avg Price")).back, QColor(200, 208, 229));
    // A row with no back colour gives white.
    EXPECT_EQ(m.column(w.col("Strategy")).back, QColor(255, 255, 255));
    EXPECT_TRUE(m.column(w.col("note")).wrap);

    // Values follow the column order above: ID trade, lay_is_req, Strategy, Back Avg Price, P&L,
    // note, icon.
    m.addRow("1", {1, 0, "S", 2.5, -1234.5, "n", 1});
    // The backslash makes @ a literal, so 2.5 shows as @2.50.
    EXPECT_EQ(m.index(0, w.col("Back Avg Price")).data().toString(), "@2.50");
    EXPECT_EQ(m.index(0, w.col("P&L")).data().toString(), "-1,234.50\xC2\xA3");
    // Green-red numbers show a negative value in pure red.
    EXPECT_EQ(m.index(0, w.col("P&L")).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_TRUE(m.index(0, w.col("P&L")).data(Qt::FontRole).value<QFont>().bold());
    // With no font choice in the store, the text uses Tahoma.
    EXPECT_EQ(m.index(0, w.col("Strategy")).data(Qt::FontRole).value<QFont>().family(), "Tahoma");

    // Flags in column order; RstID kept for frm_Trades.
    const auto* flags = w.flags.grid(1);
    ASSERT_NE(flags, nullptr);
    ASSERT_EQ(flags->size(), 7u);
    EXPECT_EQ((*flags)[4].name, "P&L");
    EXPECT_TRUE((*flags)[4].numeric && (*flags)[4].greenRed);
    // P&L sits at Position 6, so its RstID is 6 - 1 = 5.
    EXPECT_EQ((*flags)[4].rstId, 5);
    EXPECT_TRUE((*flags)[6].icon);

    // Column menu: the hideaway rows, ticked when visible, tagged with their column number.
    const QList<QAction*> items = w.columns.actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->text(), "Strategy");
    // Strategy is model column 2 and its item carries 3, so the number counts from 1.
    EXPECT_EQ(items[0]->data().toInt(), 3);
    EXPECT_FALSE(items[3]->isChecked());  // note
    // Rows are 18 pixels high when no size was chosen.
    EXPECT_EQ(g.verticalHeader()->defaultSectionSize(), 18);
}

TEST(GridColumns, UserLayoutSurvivesClosingAndReopening) {
    FakeGridFields fields = tradesFixture();
    gc::MemoryGuiValueStore store;
    // Stored under frm_trades in lower case; the window is frm_Trades and still finds it.
    store.put("\\frm_trades\\CustomColumns", "LV1", "1");
    {
        TradesWindow w;
        SetupGridColumns(w.parts, fields, store, w.flags);
        // Hide "Strategy" through its menu item, show "note", move "P&L" to the front, widen "ID trade".
        for (QAction* a : w.columns.actions()) {
            if (a->text() == "Strategy") a->trigger();
            if (a->text() == "note") a->trigger();
        }
        EXPECT_FALSE(w.grid().isColumnVisible(w.col("Strategy")));
        w.grid().setColumnPosition(w.col("P&L"), 1);
        w.grid().setColumnWidthPx(w.col("ID trade"), 77);
        int grid = 0;
        // The call sets grid to 1 as an out value, and the size choice below reuses it.
        SaveFontFamilyChoice(store, "frm_Trades", 2, grid);  // Courier new
        EXPECT_EQ(grid, 1);
        // Size index 6 reopens as 13-point text with 28-pixel rows and ticks the sixth size item;
        // family index 2 ticks the second family item.
        SaveFontSizeChoice(store, "frm_Trades", 6, grid);
        SaveGridColumns(w.parts, fields, store, w.flags);
    }
    // The save wrote into the fake table through saveColumn.
    EXPECT_FALSE(fields.row("Strategy").visible);
    EXPECT_EQ(fields.row("P&L").position, 1);
    EXPECT_EQ(store.text("\\frm_Trades\\default_menus", "fontfamily_1_index"), "2");

    TradesWindow w;
    SetupGridColumns(w.parts, fields, store, w.flags);
    GridModel& m = *w.grid().gridModel();
    EXPECT_EQ(m.column(0).key, "P&L");  // created first, its flags at column 1
    // The flags follow the new column order, so P&L's flags come first.
    EXPECT_EQ(w.flags.grid(1)->at(0).name, "P&L");
    EXPECT_FALSE(w.grid().isColumnVisible(w.col("Strategy")));
    EXPECT_TRUE(w.grid().isColumnVisible(w.col("note")));
    EXPECT_EQ(w.grid().columnWidthPx(w.col("ID trade")), 77);
    EXPECT_EQ(w.grid().columnWidthPx(w.col("Strategy")), 120);  // hidden columns keep their width
    EXPECT_EQ(m.normalFont().family(), "Courier new");
    EXPECT_EQ(m.normalFont().pointSize(), 13);
    EXPECT_EQ(w.grid().verticalHeader()->defaultSectionSize(), 28);
    for (QAction* a : w.columns.actions())
        if (a->text() == "Strategy") {
            EXPECT_FALSE(a->isChecked());
        }

    // Font menus: filled once, ticked from the store.
    QMenu family, size;
    FillFontFamilyMenu(&family);
    // A second fill adds no items, so the family menu keeps eight.
    FillFontFamilyMenu(&family);
    FillFontSizeMenu(&size);
    ASSERT_EQ(family.actions().size(), 8);
    EXPECT_EQ(size.actions().last()->text(), "13");
    // Ticks the items that match the choices stored for grid 1 of frm_Trades.
    TickFontMenus(store, "frm_Trades", 1, &family, &size);
    EXPECT_TRUE(family.actions()[1]->isChecked());
    EXPECT_FALSE(family.actions()[4]->isChecked());
    EXPECT_TRUE(size.actions()[5]->isChecked());
}

TEST(GridColumns, NonCustomGridsAreNotSavedAndMainHeights) {
    FakeGridFields fields = tradesFixture();
    gc::MemoryGuiValueStore store;  // no CustomColumns row: the grid is rebuilt as installed
    TradesWindow w;
    SetupGridColumns(w.parts, fields, store, w.flags);
    // A grid that is not custom gets no column menu items.
    EXPECT_TRUE(w.columns.actions().isEmpty());
    w.grid().setColumnWidthPx(0, 99);
    SaveGridColumns(w.parts, fields, store, w.flags);
    // The widened first column is not saved, so the table keeps 50.
    EXPECT_EQ(fields.row("ID trade").width, 50);

    // frm_Main's runners grid takes 37-pixel rows at size index 3.
    for (auto& r : fields.table) r.formName = "frm_main", r.index = 2;
    store.put("\\frm_main\\default_menus", "fontsize_2_index", "3");
    TradesWindow main;
    main.parts.formName = "frm_Main";
    SetupGridColumns(main.parts, fields, store, main.flags);
    ASSERT_NE(main.parts.grid(2), nullptr);
    EXPECT_EQ(main.parts.grid(2)->verticalHeader()->defaultSectionSize(), 37);
}

TEST(GridColumns, LocaleFormatSettings) {
    QLocale::setDefault(QLocale::c());
    const auto s = LocaleFormatSettings("\xC2\xA3");
    // The symbol passed in comes back unchanged, whatever the locale supplies for the separators.
    EXPECT_EQ(s.currencySymbol, "\xC2\xA3");
    EXPECT_NE(s.decimalSeparator, s.groupSeparator);
}
