#pragma once
// The current-cell change of the three main grids (LV.CurCellChange): the floating panels follow
// the new cell, a move to another market in the markets grid drops the market-type pick, stops the
// chart requests and asks the runners and trades grids for full reloads, a move to another runner
// while the chart panel shows makes the chart follow it, and every move makes the runners timer
// refresh at its next tick.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

class QWidget;

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::mainwindow {

class RunnersGridLoader;

struct CellChangeHost {
    std::function<core::db::Connection&()> db;
    std::function<gui::Grid*(int index)> LV;  // 1 markets, 2 runners, 3 trades
    gui::Grid* strategies = nullptr;  // Ls: rows keyed by strategy id with the show_betting_frame_* flags
    std::function<QString()> currentStrategy;
    // Panels and drop-downs (any may be missing).
    QWidget* picture2 = nullptr;                     // strategy drop-down
    QWidget* picture3 = nullptr;                     // market-type drop-down
    QWidget* picInput = nullptr;                     // bet panel
    QWidget* lsPrices = nullptr;                     // price pick list
    QWidget* picHedge = nullptr;                     // hedge panel
    QWidget* picCustomValue = nullptr;               // custom-value panel
    QWidget* picGraph = nullptr;                     // chart-and-notes panel
    std::function<void(const QString&)> setPickTag;  // Picture3's Tag
    int64_t* focusedRaceId = nullptr;
    QString* laspricedownload = nullptr;
    QDateTime* marketFocusTime = nullptr;
    QString* defaultMarketTypes = nullptr;
    QString* lastChartKey = nullptr;
    RunnersGridLoader* runners = nullptr;  // its LastRaceStatusIcon
    std::function<void(int grid, bool full)> refreshGridNow;
    std::function<void()> clearChartPanel;
    // Writes the chart request for a runner row (the chart panel's own step).
    std::function<void(int row)> requestChart;
    const core::Clock* clock = nullptr;
};

// `row` and `col` are the grid's (from 0); below 0 means none.
void MainGridCurCellChange(CellChangeHost& h, int index, int row, int col);

}  // namespace tarvolen::app::mainwindow
