// The grids' commands that open the analysis windows: the runners grid's and the trades grid's
// "Expression Watcher", and the runners grid's "Ladder", which no pop-up shows but which opens
// the runner's price ladder all the same.
#include <QAction>
#include <QMenu>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/prompts.h"
#include "app/gui/window_registry.h"
#include "app/mainwindow/frm_main.h"
#include "core/base/log.h"

namespace tarvolen::app::mainwindow {

namespace {

// The key of a grid's current row as a whole number; 0 without a current row.
int64_t currentKey(gui::Grid* grid) {
    if (!grid || !grid->currentIndex().isValid()) return 0;
    return grid->gridModel()->rowKey(grid->currentIndex().row()).toLongLong();
}

}  // namespace

void frm_Main::buildAnalysisItems() {
    // Items the grids' menu already holds are taken as they are; missing ones go in front of the
    // "Grid" submenu.
    QMenu* gridMenu = mRightPopup_->findChild<QMenu*>("mnugrid");
    QAction* before = gridMenu ? gridMenu->menuAction() : nullptr;
    auto item = [&](const char* name, const QString& caption) {
        if (auto* a = mRightPopup_->findChild<QAction*>(name)) return a;
        auto* a = new QAction(caption, mRightPopup_);
        a->setObjectName(name);
        mRightPopup_->insertAction(before, a);
        return a;
    };
    mnuExprWatch_ = item("mnu_exprwatch", "Expression Watcher");
    mnuLadder_ = item("mnu_ladder", "Ladder");
    mnuLadder_->setVisible(false);
    mnuExprWatchTrade_ = item("mnu_exprwatch_trade", "Expression Watcher");
    connect(mnuExprWatch_, &QAction::triggered, this, &frm_Main::mnu_exprwatch_Click);
    connect(mnuLadder_, &QAction::triggered, this, &frm_Main::mnu_ladder_Click);
    connect(mnuExprWatchTrade_, &QAction::triggered, this, &frm_Main::mnu_exprwatch_trade_Click);
}

void frm_Main::showAnalysisItems(int grid) {
    mnuExprWatch_->setVisible(grid == 2);
    mnuExprWatchTrade_->setVisible(grid == 3);
    mnuLadder_->setVisible(false);
    const bool available = windowAvailable("frm_ExprWatch");
    if (grid == 2) mnuExprWatch_->setEnabled(available && currentKey(LV(2)) != 0);
    if (grid == 3) mnuExprWatchTrade_->setEnabled(available && currentKey(LV(3)) > 0);
}

void frm_Main::mnu_exprwatch_Click() {
    // The runner's checks for the strategy the window works with; an open watcher keeps the
    // strategy chosen in its own list.
    if (!LV(1) || !LV(1)->currentIndex().isValid() || !windowAvailable("frm_ExprWatch")) return;
    const int64_t runner = currentKey(LV(2));
    if (FocusedRaceId == 0 || runner == 0) return;
    try {
        gui::OpenArgs args;
        args.raceId = FocusedRaceId;
        args.horseId = runner;
        args.strategyId = CurrentStrategy().toLongLong();
        env_.registry->open("frm_ExprWatch", args);
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        const QString text = "ERROR: " + QString::fromUtf8(e.what());
        core::WriteLog(text.toStdString());
        prompts().message(this, gui::Prompts::Icon::Critical, "Tarvolen", text);
    }
}

void frm_Main::mnu_exprwatch_trade_Click() {
    const int64_t trade = currentKey(LV(3));
    if (trade <= 0 || !windowAvailable("frm_ExprWatch")) return;
    // The watcher reads the trade's strategy, market and runner and chooses that strategy.
    trapped([&] {
        gui::OpenArgs args;
        args.tradeId = trade;
        env_.registry->open("frm_ExprWatch", args);
    });
}

void frm_Main::mnu_ladder_Click() {
    const int64_t runner = currentKey(LV(2));
    if (runner == 0 || FocusedRaceId == 0 || !windowAvailable("frm_Ladder")) return;
    // The ladder names the runner and its matched amount in its caption and brings the traded
    // part of the ladder into view.
    trapped([&] {
        gui::OpenArgs args;
        args.raceId = FocusedRaceId;
        args.horseId = runner;
        env_.registry->open("frm_Ladder", args);
    });
}

}  // namespace tarvolen::app::mainwindow
