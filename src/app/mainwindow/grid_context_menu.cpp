/*
 * Builds the grids' right-click menu from the item table in core::mainwindow, then shows, hides,
 * enables and checks its actions from a ContextMenuState. The constructor walks the items in enum
 * order. It reuses three actions that already exist: export races, trade details and the grid
 * submenu. It creates the others and inserts each in front of either the export action or the grid
 * action, so table order becomes menu order within each part. Flag choices go into a submenu made
 * at the Flag item. apply stores the state and pushes it onto every action the constructor kept.
 */
#include "app/mainwindow/grid_context_menu.h"

#include <QAction>
#include <QMenu>

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
using cm::MenuItem;

GridContextMenu::GridContextMenu(QMenu* menu, QAction* exportRaces, QAction* tradeDetails,
                                 QAction* gridSubmenu) {
    // The flag submenu is made at the Flag item, so Flag must come before its children in the
    // table; otherwise flags would still be null here.
    QMenu* flags = nullptr;
    for (int i = 0; i < cm::kMenuItemCount; ++i) {
        const auto item = static_cast<MenuItem>(i);
        const cm::MenuItemInfo& info = cm::ContextMenuItem(item);
        const QString name = QString::fromUtf8(info.objectName.data(), qsizetype(info.objectName.size()));
        // Export races and the grid submenu are the existing anchors: they are stored but never
        // inserted again.
        if (item == MenuItem::ExportRaces) {
            actions_[size_t(i)] = exportRaces;
            continue;
        }
        if (item == MenuItem::Grid) {
            actions_[size_t(i)] = gridSubmenu;
            continue;
        }
        // Items before "Export To .csv" go in front of it, the rest in front of "Grid".
        QAction* before = i < static_cast<int>(MenuItem::ExportRaces) ? exportRaces : gridSubmenu;
        // The existing trade-details action is moved to its table position and not created anew;
        // when it is null, a new action is built instead.
        if (item == MenuItem::TradeDetails && tradeDetails) {
            menu->removeAction(tradeDetails);
            menu->insertAction(before, tradeDetails);
            actions_[size_t(i)] = tradeDetails;
            continue;
        }
        QAction* a = nullptr;
        // A caption of "-" makes a separator.
        if (info.caption == "-") {
            a = new QAction(menu);
            a->setSeparator(true);
        } else {
            // A doubled ampersand shows as one; a single one would mark a shortcut letter.
            a = new QAction(QString::fromUtf8(info.caption.data(), qsizetype(info.caption.size())), menu);
        }
        a->setObjectName(name);
        if (info.parent == MenuItem::Flag) {
            flags->addAction(a);
        } else if (item == MenuItem::Flag) {
            flags = new QMenu(a->text(), menu);
            flags->setObjectName(name);
            // The placeholder action is swapped for the submenu's own action, which takes the same
            // object name.
            delete a;
            a = flags->menuAction();
            a->setObjectName(name);
            menu->insertAction(before, a);
        } else {
            menu->insertAction(before, a);
        }
        // Only the three flag items and the three persistence items can show a check mark.
        if (item == MenuItem::FlagRed || item == MenuItem::FlagBlack || item == MenuItem::FlagNone ||
            item == MenuItem::PersistenceVoid || item == MenuItem::PersistenceSp ||
            item == MenuItem::PersistenceKeep)
            a->setCheckable(true);
        actions_[size_t(i)] = a;
    }
    // Shows the initial state_ at once, so visibility and enabling match it before the first
    // popup.
    apply(state_);
}

// Stores the state, so contextMenu_->state() gives back the last state applied. Empty slots are
// skipped, and checks are set only on checkable actions.
void GridContextMenu::apply(const cm::ContextMenuState& state) {
    state_ = state;
    for (int i = 0; i < cm::kMenuItemCount; ++i) {
        QAction* a = actions_[size_t(i)];
        if (!a) continue;
        const cm::MenuItemState& s = state.items[size_t(i)];
        a->setVisible(s.visible);
        a->setEnabled(s.enabled);
        if (a->isCheckable()) a->setChecked(s.checked);
    }
}

}  // namespace tarvolen::app::mainwindow
