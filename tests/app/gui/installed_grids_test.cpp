// Every list window's grids as a new database installs them, built by the shared
// grid set-up.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QWidget>
#include <map>
#include <memory>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "support/fresh_database.h"

using namespace tarvolen::app::gui;
namespace gc = tarvolen::core::gui;

namespace {

struct BuiltWindow {
    explicit BuiltWindow(const char* formName) {
        parts.formName = formName;
        parts.createGrid = [this](int) { return new Grid(&window); };
        parts.columnMenus = {&menus[0], &menus[1], &menus[2]};
    }
    QWidget window;
    QMenu menus[3];
    GridWindow parts;
    gc::GridColumnFlags flags;
};

class InstalledGrids : public ::testing::Test {
  protected:
    std::unique_ptr<BuiltWindow> build(const char* formName) {
        auto w = std::make_unique<BuiltWindow>(formName);
        SetupGridColumns(w->parts, fields, store, w->flags);
        return w;
    }
    tarvolen::test::FreshDatabase fresh;
    std::unique_ptr<tarvolen::core::db::Connection> conn = fresh.open();
    gc::SqlGridFieldSource fields{*conn};
    gc::DbGuiValueStore store{*conn};
};

TEST_F(InstalledGrids, EveryListWindowGetsItsGridsWithTheirColumns) {
    struct Window {
        const char* formName;        // as the window names itself
        std::map<int, int> columns;  // grid number -> installed columns
    };
    const Window windows[] = {
        {"frm_Main", {{1, 41}, {2, 77}, {3, 41}}},
        {"frm_Strategies", {{1, 27}}},
        {"frm_Monitor", {{1, 13}, {3, 2}, {4, 5}, {5, 5}, {6, 2}, {8, 5}, {9, 5}, {10, 3}}},
        {"frm_Trades", {{1, 28}}},
        {"frm_Statistic", {{1, 11}}},
        {"frm_ExprWatch", {{1, 5}}},
        {"frm_Ladder", {{1, 4}}},
        {"frm_Bets", {{1, 26}, {2, 11}}},
    };
    int total = 0;
    for (const Window& w : windows) {
        SCOPED_TRACE(w.formName);
        auto built = build(w.formName);
        std::map<int, int> got;
        for (const auto& [g, grid] : built->parts.grids) {
            ASSERT_NE(grid, nullptr);
            got[g] = grid->gridModel()->columnCount();
            EXPECT_EQ(built->flags.grid(g)->size(), size_t(got[g])) << g;
        }
        EXPECT_EQ(got, w.columns);
        for (const auto& [g, n] : w.columns) total += n;
    }
    // No rows under any other window.
    EXPECT_EQ(conn->queryInt("SELECT count(*) FROM tbl_SysGridFields"), total);
}

// The installed widths show every shown column's header whole in the headers' font (the column
// the grid is sorted by gives part of its header to the sort mark).
TEST_F(InstalledGrids, InstalledWidthsShowEveryHeaderWhole) {
    for (const char* formName : {"frm_Main", "frm_Strategies", "frm_Monitor", "frm_Trades", "frm_Statistic",
                                 "frm_ExprWatch", "frm_Ladder", "frm_Bets"}) {
        auto built = build(formName);
        for (const auto& [g, grid] : built->parts.grids) {
            QHeaderView* header = grid->horizontalHeader();
            header->setSortIndicatorShown(false);
            for (int c = 0; c < grid->gridModel()->columnCount(); ++c) {
                const QString text =
                    grid->gridModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
                if (!grid->isColumnVisible(c) || grid->columnWidthPx(c) == 0 || text.isEmpty()) continue;
                EXPECT_GE(grid->columnWidthPx(c), header->sectionSizeHint(c))
                    << formName << " grid " << g << " \"" << text.toStdString() << "\"";
            }
        }
    }
}

TEST_F(InstalledGrids, MainWindowColumnMenusRunnersLadderAndTheTracersHiddenResult) {
    auto main = build("frm_Main");
    // The column menus offer the optional columns of the three grids.
    EXPECT_EQ(main->menus[0].actions().size(), 16);
    EXPECT_EQ(main->menus[1].actions().size(), 40);
    EXPECT_EQ(main->menus[2].actions().size(), 14);

    // The runners grid's ten price columns: 50 pixels, centred, back blue and lay pink;
    // only the best prices are shown and headed.
    Grid& runners = *main->parts.grid(2);
    const GridModel& m = *runners.gridModel();
    const char* prices[] = {"Back5", "Back4", "Back3", "Back2", "Back",
                            "Lay",   "Lay2",  "Lay3",  "Lay4",  "Lay5"};
    for (const char* key : prices) {
        SCOPED_TRACE(key);
        const int c = m.columnIndex(key);
        ASSERT_GE(c, 0);
        const bool best = QString(key) == "Back" || QString(key) == "Lay";
        EXPECT_EQ(runners.columnWidthPx(c), 50);
        EXPECT_EQ(m.column(c).alignment & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(m.column(c).back, key[0] == 'B' ? QColor(200, 208, 229) : QColor(232, 172, 223));
        EXPECT_EQ(runners.isColumnVisible(c), best);
        EXPECT_EQ(m.column(c).header.isEmpty(), !best);
    }
    // A data column: visible, no width.
    const int status = m.columnIndex("Status");
    EXPECT_TRUE(runners.isColumnVisible(status));
    EXPECT_EQ(runners.columnWidthPx(status), 0);

    auto monitor = build("frm_Monitor");
    Grid& tracer = *monitor->parts.grid(1);
    for (int c = 0; c < tracer.gridModel()->columnCount(); ++c)
        EXPECT_EQ(tracer.isColumnVisible(c), tracer.gridModel()->column(c).key != "Result") << c;
}

}  // namespace
