#pragma once
// Builds a window's grids from tbl_SysGridFields rows (columns in Position order, widths,
// formats, alignments, colours, check boxes, hidden columns, header blanks, fonts and row heights
// from the font menus' choices) and saves the widths, order and visibility of the grids whose
// columns the user chooses. Also the font menus and the column menus.

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <map>

#include "core/gui/grid_fields.h"
#include "core/gui/gui_value_store.h"
#include "core/gui/number_format.h"

namespace tarvolen::app::gui {

class Grid;

// What a list window hands the set-up: its grid array LV (created on demand), its column menus
// mnu_columns to mnu_columns3, its image list and the number formats' settings.
struct GridWindow {
    QString formName;                            // "frm_Trades" (compared as written)
    std::map<int, QPointer<Grid>> grids;         // LV(g), g from 1
    std::function<Grid*(int g)> createGrid;      // places a new grid g in the window
    std::array<QPointer<QMenu>, 3> columnMenus;  // mnu_columns, mnu_columns2, mnu_columns3
    QVector<QIcon> images;                       // vbalImageList1
    core::gui::FormatSettings formatSettings;
    Grid* grid(int g) const {
        auto it = grids.find(g);
        return it == grids.end() ? nullptr : it->second.data();
    }
};

// The grids' number formats: the given currency symbol, the system locale's decimal separator
// ("." when it gives none) and the other of "," and "." for grouping.
core::gui::FormatSettings LocaleFormatSettings(const QString& currencySymbol);

// Creates missing grids and (re)applies every column's settings, fonts and row heights, fills
// the column menus of the grids with user-chosen columns, and fills `flags`.
void SetupGridColumns(GridWindow& window, core::gui::GridFieldSource& fields, core::gui::GuiValueStore& store,
                      core::gui::GridColumnFlags& flags);

// Writes Width and Position of every column of the grids with user-chosen columns, and Visible
// of the columns listed in their column menus (from the menu ticks).
void SaveGridColumns(const GridWindow& window, core::gui::GridFieldSource& fields,
                     core::gui::GuiValueStore& store, const core::gui::GridColumnFlags& flags);

// Font menus: items 1 to 8 (families) and 1 to 6 (sizes "8" to "13"), checkable, the item's
// number as data. Filling twice adds nothing.
void FillFontFamilyMenu(QMenu* menu);
void FillFontSizeMenu(QMenu* menu);
// Stores the choice under "\<form>\default_menus"; a grid of 0 stores under 1 and becomes 1.
void SaveFontFamilyChoice(core::gui::GuiValueStore& store, const QString& formName, int item, int& grid);
void SaveFontSizeChoice(core::gui::GuiValueStore& store, const QString& formName, int item, int& grid);
// Ticks the stored choices of `grid` (defaults 5 and 2) and unticks the others.
void TickFontMenus(core::gui::GuiValueStore& store, const QString& formName, int grid, QMenu* familyMenu,
                   QMenu* sizeMenu);

}  // namespace tarvolen::app::gui
