/*
 * Gives each one-grid list window its shared parts. AddGridMenus builds the popup's Grid menu and
 * a separate Columns menu. OneGridWindow describes how grid 1 is created and laid out.
 * SaveGridWindow and SaveGridFontChoice store placement, columns and font choices through a
 * database-backed value store. CurrentRowKey reads the current row's key, LogRefreshErrorOnce
 * suppresses repeated refresh errors, and CloseAndReopen rebuilds a window after it is deleted.
 */
#include "app/gui/grid_window_menus.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <utility>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "app/gui/window_registry.h"
#include "core/base/log.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"

namespace tarvolen::app::gui {

namespace gc = core::gui;

GridWindowMenus AddGridMenus(QMenu* popup, QWidget* owner, const std::function<void(bool, int)>& fontChosen,
                             const QString& familyTitle, const QString& sizeTitle) {
    GridWindowMenus menus;
    QMenu* gridMenu = popup->addMenu("Grid");
    gridMenu->menuAction()->setObjectName("mnugrid");
    menus.fontFamily = gridMenu->addMenu(familyTitle);
    menus.fontFamily->menuAction()->setObjectName("mnu_fontfamily");
    menus.fontSize = gridMenu->addMenu(sizeTitle);
    menus.fontSize->menuAction()->setObjectName("mnu_fontsize");
    FillFontFamilyMenu(menus.fontFamily);
    FillFontSizeMenu(menus.fontSize);
    // The chosen action's data, read as an int, goes to the callback; connecting with `owner` as
    // context ends the connection when the window is destroyed.
    QObject::connect(menus.fontFamily, &QMenu::triggered, owner,
                     [fontChosen](QAction* a) { fontChosen(true, a->data().toInt()); });
    QObject::connect(menus.fontSize, &QMenu::triggered, owner,
                     [fontChosen](QAction* a) { fontChosen(false, a->data().toInt()); });
    // The Columns menu is parented to `owner` and not added to the popup, so it lives and dies
    // with the window.
    menus.columns = new QMenu("Columns", owner);
    menus.columns->setObjectName("mnu_columns");
    return menus;
}

void SaveGridWindow(QWidget* window, core::db::Connection& db, const QString& formName, Grid* grid,
                    QMenu* columnsMenu, const core::gui::GridColumnFlags& flags) {
    gc::DbGuiValueStore store(db);
    gc::SqlGridFieldSource fields(db);
    SaveWindowPosition(window, store);
    GridWindow parts;
    parts.formName = formName;
    // The window's only grid sits in slot 1; its Columns menu is the first of three menu slots,
    // and the other two are null.
    parts.grids[1] = grid;
    parts.columnMenus = {columnsMenu, nullptr, nullptr};
    SaveGridColumns(parts, fields, store, flags);
}

void SaveGridFontChoice(core::db::Connection& db, const QString& formName, bool family, int item) {
    gc::DbGuiValueStore store(db);
    // Font choices are always stored for grid 1.
    int g = 1;
    if (family)
        SaveFontFamilyChoice(store, formName, item, g);
    else
        SaveFontSizeChoice(store, formName, item, g);
}

int64_t CurrentRowKey(const Grid* grid) {
    const QModelIndex i = grid->currentIndex();
    // Without a current cell the result is 0; a key that does not read as a number also gives 0.
    if (!i.isValid()) return 0;
    return grid->gridModel()->rowKey(i.row()).toLongLong();
}

void LogRefreshErrorOnce(std::string& lastError, const char* formName, const std::exception& e) {
    // Only a change of message is logged: the same error on two refreshes in a row writes one
    // line.
    if (lastError == e.what()) return;
    lastError = e.what();
    core::WriteLog(std::string("ERROR: (") + formName + ") refresh: " + e.what());
}

void CloseAndReopen(QWidget* window, WindowRegistry& registry, const QString& formName,
                    std::function<bool()> openViaTray) {
    // The registry is captured by pointer, so it must outlive the queued call.
    WindowRegistry* reg = &registry;
    window->close();
    QTimer::singleShot(0, qApp, [reg, formName, openViaTray = std::move(openViaTray)] {
        // Deletions posted by the close run first, so the old window is gone before the registry
        // is asked for it again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (openViaTray()) return;
        if (QWidget* w = reg->get(formName)) {
            WindowRegistry::prepare(w);
            w->show();
            w->raise();
        }
    });
}

GridWindow OneGridWindow(const QString& formName, QWidget* owner, QBoxLayout* layout, Grid*& grid,
                         QMenu* columnsMenu, int stretch) {
    GridWindow parts;
    parts.formName = formName;
    // `grid` is captured by reference, so the caller's pointer must outlive the returned parts;
    // any grid number but 1 gets null.
    parts.createGrid = [owner, layout, &grid, stretch](int g) -> Grid* {
        if (g != 1) return nullptr;
        grid = new Grid(owner);
        layout->addWidget(grid, stretch);
        return grid;
    };
    parts.columnMenus = {columnsMenu, nullptr, nullptr};
    return parts;
}

}  // namespace tarvolen::app::gui
