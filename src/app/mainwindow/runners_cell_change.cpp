/*
 * Handles a current-cell change in one of the three main grids as one pass over CellChangeHost,
 * whose callbacks and pointers may each be unset and are then skipped. It first hides the floating
 * panels and drop-downs (the bet panel only when there is no grid or the new column is not one of
 * its strategy's), then acts on the markets grid (index 1) or the runners grid (index 2), and last
 * resets the price download flag.
 */
#include "app/mainwindow/runners_cell_change.h"

#include <QWidget>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/runners_grid.h"
#include "core/base/clock.h"
#include "core/mainwindow/chart_panel.h"
#include "core/mainwindow/runners_strip.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;

namespace {

void hide(QWidget* w) {
    if (w) w->hide();
}

// Whether the bet panel may stay open on column `col` of grid `g`: the current strategy's flags
// name the columns that belong to a bet.
bool betColumn(CellChangeHost& h, gui::Grid* g, int col) {
    // No column, strategies grid or strategy callback means no bet column, so the bet panel hides.
    if (col < 0 || !h.strategies || !h.currentStrategy) return false;
    auto* ls = h.strategies->gridModel();
    const int row = ls->rowIndex(h.currentStrategy());
    if (row < 0) return false;
    const QString key = g->gridModel()->column(col).key;
    struct Flag {
        const char* name;
        std::initializer_list<const char*> columns;
    } flags[] = {
        {"show_betting_frame_back", {"Input Back", "Back", "Back2", "Back3", "Back4", "Back5"}},
        {"show_betting_frame_lay", {"Input Lay", "Lay", "Lay2", "Lay3", "Lay4", "Lay5"}},
        {"show_betting_frame_3", {"Input"}},
    };
    for (const auto& f : flags) {
        const int c = ls->columnIndex(f.name);
        // A flag counts only when its column exists and holds exactly "y"; the grid's column key
        // then matches any listed name regardless of case.
        if (c < 0 || ls->value(row, c).toString() != "y") continue;
        for (const char* k : f.columns)
            if (key.compare(k, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

}  // namespace

void MainGridCurCellChange(CellChangeHost& h, int index, int row, int col) {
    gui::Grid* grid = h.LV ? h.LV(index) : nullptr;
    hide(h.picture2);
    hide(h.picture3);
    if (!grid || !betColumn(h, grid, col)) hide(h.picInput);
    hide(h.lsPrices);
    hide(h.picHedge);
    hide(h.picCustomValue);
    if (h.picture2) h.picture2->lower();
    // The panels are hidden even when the move leaves no cell.
    if (row < 0 || !grid) return;

    const bool chartShown = h.picGraph && h.picGraph->isVisible();
    if (index == 1) {
        // Zero makes the strip's status parts repaint on the next refresh unless the market's icon
        // is 0 as well.
        if (h.runners) h.runners->lastRaceStatusIcon = 0;
        if (h.marketFocusTime)
            *h.marketFocusTime = ToDateTime((h.clock ? *h.clock : core::Clock::program()).now());
        const QString key = grid->gridModel()->rowKey(row);
        // focusedRaceId itself is not updated here; RunnersGridLoader::refresh does that when it
        // sees the new market.
        if (h.focusedRaceId && key.toLongLong() != *h.focusedRaceId) {
            if (h.defaultMarketTypes)
                *h.defaultMarketTypes =
                    QString::fromStdString(cm::ReadDefaultMarketTypes(h.db(), key.toLongLong()));
            if (chartShown) {
                if (h.clearChartPanel) h.clearChartPanel();
                cm::StopChart(h.db());
            }
            // "0" drops the market-type pick, so the markets grid's row decides the focus again.
            if (h.setPickTag) h.setPickTag("0");
            if (h.refreshGridNow) {
                h.refreshGridNow(2, true);
                h.refreshGridNow(3, true);
            }
        }
    } else if (index == 2 && chartShown) {
        auto* model = grid->gridModel();
        const int sel = model->columnIndex("bfselectionid"), mkt = model->columnIndex("bfmarketid_w_j");
        // Selection id and market id joined; a missing column adds nothing to the key.
        const QString chartKey = (sel >= 0 ? model->value(row, sel).toString() : QString()) +
                                 (mkt >= 0 ? model->value(row, mkt).toString() : QString());
        if (h.lastChartKey && chartKey != *h.lastChartKey) {
            if (h.clearChartPanel) h.clearChartPanel();
            if (h.requestChart) h.requestChart(row);
            *h.lastChartKey = chartKey;
        }
    }
    if (h.laspricedownload) *h.laspricedownload = "0";
}

}  // namespace tarvolen::app::mainwindow
