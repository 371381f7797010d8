#pragma once
// The right-click menu the three main grids share (mRightPopup): every item in its order, with the
// "Flag Runner" submenu, around the menu's "Export To .csv" and "View Log" items and its "Grid"
// submenu (which the window builds itself). The items' visible, enabled and checked states come from
// ComputeContextMenu and stay on the items from one pop-up to the next.

#include <array>

#include "core/mainwindow/trade_commands_menu.h"

class QAction;
class QMenu;

namespace tarvolen::app::mainwindow {

class GridContextMenu {
  public:
    // `exportRaces`, `tradeDetails` ("View Log") and `gridSubmenu` are already in `menu`; the other
    // items are put around them, each in its place.
    GridContextMenu(QMenu* menu, QAction* exportRaces, QAction* tradeDetails, QAction* gridSubmenu);

    QAction* action(core::mainwindow::MenuItem item) const { return actions_[static_cast<int>(item)]; }
    // Shows the states on the items and keeps them for the next pop-up.
    void apply(const core::mainwindow::ContextMenuState& state);
    const core::mainwindow::ContextMenuState& state() const { return state_; }

  private:
    std::array<QAction*, core::mainwindow::kMenuItemCount> actions_{};
    core::mainwindow::ContextMenuState state_;
};

}  // namespace tarvolen::app::mainwindow
