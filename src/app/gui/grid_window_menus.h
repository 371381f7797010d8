#pragma once
// What the one-grid list windows share around their grid: the popup's Grid menu with the font
// menus, the detached Columns menu, the placement and columns stored on closing, the current
// row's key, the refresh error logged once, and the close-and-reopen that applies a new font.

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "app/gui/grid_columns.h"
#include "core/gui/grid_fields.h"

class QBoxLayout;
class QMenu;
class QWidget;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::app::gui {

class Grid;
class WindowRegistry;

struct GridWindowMenus {
    QMenu* fontFamily = nullptr;  // mnu_fontfamily
    QMenu* fontSize = nullptr;    // mnu_fontsize
    QMenu* columns = nullptr;     // mnu_columns (not in the popup: shown on a header click)
};

// Adds the "Grid" menu (mnugrid) with the filled font family and font size menus to `popup`;
// a chosen item goes to `fontChosen` (true for a family, the item's number). Also creates the
// window's "Columns" menu.
GridWindowMenus AddGridMenus(QMenu* popup, QWidget* owner, const std::function<void(bool, int)>& fontChosen,
                             const QString& familyTitle = QStringLiteral("Font Family"),
                             const QString& sizeTitle = QStringLiteral("Font Size"));

// The parts of a window with one grid: grid 1 is created as a child of `owner` into `grid` and
// added to `layout` with `stretch`; `columnsMenu` is its Columns menu.
GridWindow OneGridWindow(const QString& formName, QWidget* owner, QBoxLayout* layout, Grid*& grid,
                         QMenu* columnsMenu, int stretch = 1);

// Stores the window's placement and the widths, order and visibility of its grid 1's columns.
void SaveGridWindow(QWidget* window, core::db::Connection& db, const QString& formName, Grid* grid,
                    QMenu* columnsMenu, const core::gui::GridColumnFlags& flags);

// Stores a font menu's choice (a family when `family`, else a size) for grid 1 of the window.
void SaveGridFontChoice(core::db::Connection& db, const QString& formName, bool family, int item);

// The key of the grid's current row as a number; 0 without a current row.
int64_t CurrentRowKey(const Grid* grid);

// Logs a failed refresh of the window as "ERROR: (<formName>) refresh: <what>", unless it repeats
// the error last logged (kept in `lastError`; a refresh that succeeds clears it).
void LogRefreshErrorOnce(std::string& lastError, const char* formName, const std::exception& e);

// Closes the window and, once it is deleted, opens it again: through `openViaTray` when that
// returns true, else the registry's window `formName` is prepared and shown.
void CloseAndReopen(QWidget* window, WindowRegistry& registry, const QString& formName,
                    std::function<bool()> openViaTray);

}  // namespace tarvolen::app::gui
