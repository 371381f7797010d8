/*
 * Turns the stored field rows into grid columns and writes the user's layout back.
 * SetupGridColumns groups the non-deleted rows by grid index and orders each group by position. It
 * creates missing grids through the window's factory and applies fonts, row heights, column looks,
 * widths, positions and visibility, while refilling the caller's column flags. The first three
 * grids marked as user-chosen also get the window's column menus, whose checkable items toggle
 * column visibility. SaveGridColumns walks the grids in the same ascending order to pair them with
 * the same menus. The font helpers fill, store and tick the family and size menus under the form's
 * default-menus path.
 */
#include "app/gui/grid_columns.h"

#include <QAction>
#include <QHeaderView>
#include <QLocale>
#include <exception>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

namespace {

// Text that ParseRgb cannot read gives the fallback colour, so an empty or malformed colour field
// still paints.
QColor toColor(const std::string& text, QColor fallback) {
    if (auto rgb = gc::ParseRgb(text)) return QColor(rgb->r, rgb->g, rgb->b);
    return fallback;
}

// Codes outside the known ones fall back to left and vertically centred; for example (2, 0) gives
// right and top, (7, 7) gives left and vertical centre.
Qt::Alignment toAlignment(int h, int v) {
    Qt::Alignment a = h == 1 ? Qt::AlignHCenter : h == 2 ? Qt::AlignRight : Qt::AlignLeft;
    a |= v == 0 ? Qt::AlignTop : v == 2 ? Qt::AlignBottom : Qt::AlignVCenter;
    return a;
}

// The store's answer is truncated to int; when it yields nothing, the fallback is used as well.
int storedIndex(gc::GuiValueStore& store, const std::string& path, const std::string& name, int fallback) {
    auto n = store.number(path, name, fallback);
    return n ? static_cast<int>(*n) : fallback;
}

// The column menu's items (besides none: Qt menus need no placeholder).
QList<QAction*> columnItems(QMenu* menu) {
    QList<QAction*> items;
    if (!menu) return items;
    for (QAction* a : menu->actions())
        if (a->isCheckable()) items << a;
    return items;
}

// Each hideaway row gets one checkable item. Its data is the row's 1-based rank among all the
// grid's rows, so rank - 1 is the model column it toggles. Items are matched to hideaway rows by
// count only, so a second run adds items only for the hideaway rows beyond those already there.
void fillColumnMenu(QMenu* menu, Grid* grid, const std::vector<gc::GridFieldRow>& rows) {
    if (!menu) return;
    QList<QAction*> items = columnItems(menu);
    int n = 0, rank = 0;
    for (const gc::GridFieldRow& row : rows) {
        ++rank;
        if (!row.hideaway) continue;
        ++n;
        if (n <= items.size()) continue;  // an item that exists keeps its caption, tag and tick
        QAction* item = menu->addAction(QString::fromStdString(row.name));
        item->setCheckable(true);
        item->setChecked(row.visible);
        item->setData(rank);
        QPointer<Grid> target(grid);
        // The QPointer lets a toggle after the grid was destroyed do nothing; the menu as context
        // ends the connection with the menu.
        QObject::connect(item, &QAction::toggled, menu, [target, rank](bool on) {
            if (target) target->setColumnVisible(rank - 1, on);
        });
    }
}

}  // namespace

// Only a system decimal point of exactly "," selects ","; any other answer selects ".", and
// grouping takes the remaining one of the two.
gc::FormatSettings LocaleFormatSettings(const QString& currencySymbol) {
    gc::FormatSettings s;
    s.currencySymbol = currencySymbol.toStdString();
    const QString point = QLocale::system().decimalPoint();
    s.decimalSeparator = point == "," ? "," : ".";
    s.groupSeparator = s.decimalSeparator == "," ? "." : ",";
    return s;
}

void SetupGridColumns(GridWindow& window, gc::GridFieldSource& fields, gc::GuiValueStore& store,
                      gc::GridColumnFlags& flags) {
    const std::string form = window.formName.toStdString();
    const std::vector<gc::GridFieldRow> all = fields.rows(form);
    std::map<int, std::vector<gc::GridFieldRow>> byGrid;
    for (const auto& row : all)
        if (!row.deleted) byGrid[row.index].push_back(row);

    // Only these two forms copy rstId into the flags; for every other form it stays empty.
    const bool keepsRstId = form == "frm_Trades" || form == "frm_Main";
    // For these forms stored widths are reapplied on every run; elsewhere a grid that already
    // existed keeps the widths the user gave it.
    const bool rebuildsColumns = form == "frm_Options" || form == "frm_Monitor" || form == "frm_Timing";
    int custom = 0;
    std::optional<int> rowHeight;
    for (auto& [g, rows] : byGrid) {
        // Stable, so rows with equal positions keep the order the field source returned them in.
        std::stable_sort(rows.begin(), rows.end(), [](const gc::GridFieldRow& a, const gc::GridFieldRow& b) {
            return a.position < b.position;
        });
        const bool isCustom =
            storedIndex(store, gc::CustomColumnsPath(form), "LV" + std::to_string(g), 0) == 1;
        // The counter rises in ascending grid order and decides which font keys and column menu a
        // grid uses; SaveGridColumns relies on the same order.
        if (isCustom) ++custom;

        Grid* grid = window.grid(g);
        const bool isNew = grid == nullptr;
        if (isNew) {
            // Without a factory, or when it returns null, the grid is skipped entirely and gets no
            // flags.
            if (!window.createGrid) continue;
            grid = window.createGrid(g);
            if (!grid) continue;
            grid->setObjectName(QString("LV_%1").arg(g));
            window.grids[g] = grid;
        }
        GridModel* model = grid->gridModel();
        model->setImages(window.images);
        model->setFormatSettings(window.formatSettings);

        // Fonts of this grid from the font menus' choices; custom grids count from 1.
        const int k = custom > 0 ? custom : 1;
        const std::string menusPath = gc::DefaultMenusPath(form);
        const int family = storedIndex(store, menusPath, gc::FontFamilyKey(k), gc::kDefaultFontFamilyIndex);
        const int size = storedIndex(store, menusPath, gc::FontSizeKey(k), gc::kDefaultFontSizeIndex);
        QFont normal(QString::fromStdString(gc::FontFamilyName(family).value_or("Tahoma")));
        // Only size choices 1 to 6 have point sizes; any other stored value uses the default size.
        if (size >= 1 && size <= 6)
            normal.setPointSize(gc::FontPointSize(size));
        else
            normal.setPointSize(gc::FontPointSize(gc::kDefaultFontSizeIndex));
        QFont bold = normal;
        bold.setBold(true);
        model->setFonts(normal, bold);
        // frm_Main's grids take their heights from their own size choices.
        const int heightIndex = form == "frm_Main"
                                    ? storedIndex(store, "\\frm_main\\default_menus", gc::FontSizeKey(g), 2)
                                    : size;
        // rowHeight lives outside the loop, so a grid for which GridRowHeight gives nothing reuses
        // the previous grid's height, and the first such grid uses 18.
        if (auto h = gc::GridRowHeight(form, g, heightIndex)) rowHeight = *h;
        grid->setRowHeight(rowHeight.value_or(18) + (form == "frm_ExprWatch" ? 40 : 0));
        QFont headerFont("Tahoma");
        headerFont.setPointSize(9);
        grid->horizontalHeader()->setFont(headerFont);

        QVector<GridColumn> columns;
        std::vector<gc::GridColumnFlag>& gridFlags = flags.grids[g];
        // The flags are rebuilt from scratch each run, one entry per row in column order, matching
        // the model columns.
        gridFlags.clear();
        for (const gc::GridFieldRow& row : rows) {
            GridColumn c;
            c.key = QString::fromStdString(row.name);
            c.header = row.headerBlank ? QString() : c.key;
            c.format = QString::fromStdString(row.fmtString);
            c.alignment = toAlignment(row.alignH, row.alignV);
            c.back = toColor(row.backColor, QColor(255, 255, 255));
            c.fore = toColor(row.foreColor, QColor(0, 0, 0));
            c.bold = row.bold;
            c.check = row.checkVisible;
            c.icon = row.icon;
            c.numeric = row.numeric;
            c.greenRed = row.greenRed;
            c.wrap = (row.textFlags & gc::kTextFlagWordBreak) != 0;
            c.rstId = row.rstId;
            columns.push_back(c);
            gc::GridColumnFlag f{row.name, row.numeric,  row.checkVisible,
                                 row.icon, row.greenRed, std::nullopt};
            if (keepsRstId) f.rstId = row.rstId;
            gridFlags.push_back(f);
        }
        // Same keys as the grid holds: the columns' looks change in place and the rows stay.
        model->setColumns(columns);
        QHeaderView* header = grid->horizontalHeader();
        for (int c = 0; c < int(rows.size()); ++c) {
            const gc::GridFieldRow& row = rows[size_t(c)];
            // Negative stored widths are clamped to 0.
            if (isNew || rebuildsColumns) grid->setColumnWidthPx(c, std::max(0, row.width));
            // These two columns are always width 0, whatever is stored, and this runs on every
            // setup.
            if (row.name == "back_is_req" || row.name == "lay_is_req") grid->setColumnWidthPx(c, 0);
            if (form == "frm_Options" && g != 1) header->setSectionResizeMode(c, QHeaderView::Fixed);
            // Display order is reset to model order, so a column the user dragged returns to its
            // place on each setup.
            grid->setColumnPosition(c, c + 1);
            grid->setColumnVisible(c, row.visible);
        }
        // Only the first three custom grids have a menu; custom is at least 1 here because
        // isCustom already incremented it.
        if (isCustom && custom <= 3) fillColumnMenu(window.columnMenus[size_t(custom - 1)], grid, rows);
        // Connected only when the grid was just created, so repeated setups do not add one popup
        // per run.
        if (isNew && isCustom && custom <= 3) {
            QPointer<QMenu> menu = window.columnMenus[size_t(custom - 1)];
            QObject::connect(grid, &Grid::headerRightClick, grid, [menu](int, const QPoint& at) {
                if (menu) menu->popup(at);
            });
        }
    }
}

// Failures of single columns are collected so every column still gets its save attempt.
void SaveGridColumns(const GridWindow& window, gc::GridFieldSource& fields, gc::GuiValueStore& store,
                     const gc::GridColumnFlags& flags) {
    const std::string form = window.formName.toStdString();
    // The column menus go with the grids with user-chosen columns in grid order, as the set-up
    // fills them, so both sides agree also for a window whose custom grids leave gaps.
    int custom = 0;
    std::exception_ptr firstError;
    for (const auto& [g, ptr] : window.grids) {
        Grid* grid = ptr.data();
        // A grid whose pointer has gone null or that is not marked user-chosen is skipped without
        // consuming a menu slot.
        if (!grid || storedIndex(store, gc::CustomColumnsPath(form), "LV" + std::to_string(g), 0) != 1)
            continue;
        if (++custom > 3) break;
        const auto* gridFlags = flags.grid(g);
        if (!gridFlags) continue;
        const QList<QAction*> items = columnItems(window.columnMenus[size_t(custom - 1)]);
        // Bounded by both the flags and the model, so a model with fewer columns than flags saves
        // only the columns that exist.
        for (int c = 0; c < int(gridFlags->size()) && c < grid->gridModel()->columnCount(); ++c) {
            const std::string& name = (*gridFlags)[size_t(c)].name;
            std::optional<bool> visible;
            // A column absent from the menu keeps visible empty; when several items share the
            // name, the last one's tick wins.
            for (QAction* item : items)
                if (item->text().toStdString() == name) visible = item->isChecked();
            // A column that fails to save does not stop the others; the first failure is
            // reported once all were tried.
            try {
                fields.saveColumn(form, g, name, grid->columnWidthPx(c), grid->columnPosition(c), visible);
            } catch (...) {
                if (!firstError) firstError = std::current_exception();
            }
        }
    }
    // Only the first failure is rethrown; later ones are dropped after their columns were tried.
    if (firstError) std::rethrow_exception(firstError);
}

namespace {
void fillMenu(QMenu* menu, int count, const std::function<QString(int)>& caption) {
    // Any checkable item already present means the menu was filled, so a second call adds nothing.
    if (!menu || !columnItems(menu).isEmpty()) return;
    for (int i = 1; i <= count; ++i) {
        QAction* a = menu->addAction(caption(i));
        a->setCheckable(true);
        a->setData(i);
    }
}
void tick(QMenu* menu, int chosen) {
    // Exactly the item whose data equals the choice is ticked; a stored value matching no item
    // leaves all unticked.
    for (QAction* a : columnItems(menu)) a->setChecked(a->data().toInt() == chosen);
}
}  // namespace

void FillFontFamilyMenu(QMenu* menu) {
    fillMenu(menu, int(gc::kFontFamilies.size()),
             [](int i) { return QString::fromStdString(*gc::FontFamilyName(i)); });
}

void FillFontSizeMenu(QMenu* menu) {
    fillMenu(menu, 6, [](int i) { return QString::number(gc::FontPointSize(i)); });
}

void SaveFontFamilyChoice(gc::GuiValueStore& store, const QString& formName, int item, int& grid) {
    // The caller's grid number is updated too, so its later reads use grid 1.
    if (grid == 0) grid = 1;
    store.writeNumber(gc::DefaultMenusPath(formName.toStdString()), gc::FontFamilyKey(grid), item);
}

void SaveFontSizeChoice(gc::GuiValueStore& store, const QString& formName, int item, int& grid) {
    if (grid == 0) grid = 1;
    store.writeNumber(gc::DefaultMenusPath(formName.toStdString()), gc::FontSizeKey(grid), item);
}

void TickFontMenus(gc::GuiValueStore& store, const QString& formName, int grid, QMenu* familyMenu,
                   QMenu* sizeMenu) {
    const std::string path = gc::DefaultMenusPath(formName.toStdString());
    tick(familyMenu, storedIndex(store, path, gc::FontFamilyKey(grid), gc::kDefaultFontFamilyIndex));
    tick(sizeMenu, storedIndex(store, path, gc::FontSizeKey(grid), gc::kDefaultFontSizeIndex));
}

}  // namespace tarvolen::app::gui
