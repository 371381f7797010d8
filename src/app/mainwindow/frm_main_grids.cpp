// The main window's six grids: the markets, runners and trades grids from the layout store,
// the strategy and market-type drop-downs and the price list; the strategy selector's filling
// and opening; the grids' refresh requests.
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/frm_main.h"
#include "app/mainwindow/price_list.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/grid_fields.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_state.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using core::startup::Global;

namespace {

// One grid line colour, used in the style sheets of the three main grids and both drop-downs.
const QColor kGridLines(208, 215, 229);

// The named columns get a fixed width that the user cannot drag. Keys the model does not have are
// skipped.
void fixColumns(gui::Grid* grid, std::initializer_list<const char*> keys) {
    if (!grid) return;
    for (const char* key : keys) {
        const int c = grid->gridModel()->columnIndex(key);
        if (c >= 0) grid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
    }
}

// A null grid or an unknown key does nothing.
void setColumnVisible(gui::Grid* grid, const char* key, bool visible) {
    if (!grid) return;
    const int c = grid->gridModel()->columnIndex(key);
    if (c >= 0) grid->setColumnVisible(c, visible);
}

// Changes the looks of one column in place (same keys: the rows stay).
void editColumn(gui::Grid* grid, const char* key, const std::function<void(gui::GridColumn&)>& edit) {
    if (!grid) return;
    const int c = grid->gridModel()->columnIndex(key);
    if (c < 0) return;
    // The full column list is copied, one entry is edited, and the list is set back as a whole.
    QVector<gui::GridColumn> columns = grid->gridModel()->columns();
    edit(columns[c]);
    grid->gridModel()->setColumns(columns);
}

// These looks are shared by both drop-downs. Cells use 8-point Verdana with a bold variant, and
// headers 8-point Tahoma. Columns cannot be moved, there is no horizontal scroll bar, only one
// cell can be selected, and rows are 18 pixels high.
void dropDownLooks(gui::Grid* grid) {
    QFont cells("Verdana");
    cells.setPointSize(8);
    QFont bold = cells;
    bold.setBold(true);
    grid->gridModel()->setFonts(cells, bold);
    QFont header("Tahoma");
    header.setPointSize(8);
    grid->horizontalHeader()->setFont(header);
    grid->horizontalHeader()->setSectionsMovable(false);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setStyleSheet(QString("QTableView { gridline-color: %1; }").arg(kGridLines.name()));
    grid->setRowHeight(18);
}

// One drop-down column: the model key, the header text, the width in pixels, whether it is numeric
// money, and whether the user may resize it.
struct DropDownColumn {
    const char* key;
    const char* header;
    int width;
    bool money;
    bool resizable;
};

// The grid's columns are replaced by the list, in order, so each column's index equals its list
// position; widths and resize modes rely on that. "Tam" takes the amount format, and the other
// money columns take the money format.
void addColumns(gui::Grid* grid, const std::vector<DropDownColumn>& list, const QString& moneyFormat,
                const QString& amountFormat) {
    QVector<gui::GridColumn> columns;
    for (const DropDownColumn& d : list) {
        gui::GridColumn c;
        c.key = d.key;
        c.header = d.header;
        c.numeric = d.money;
        if (d.money) {
            c.alignment = Qt::AlignRight | Qt::AlignVCenter;
            c.format = QString(d.key) == "Tam" ? amountFormat : moneyFormat;
        }
        columns.push_back(c);
    }
    grid->gridModel()->setColumns(columns);
    for (int c = 0; c < int(list.size()); ++c) {
        grid->setColumnWidthPx(c, list[size_t(c)].width);
        grid->horizontalHeader()->setSectionResizeMode(
            c, list[size_t(c)].resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
    }
}

}  // namespace

void frm_Main::setupMainGrids() {
    // The three main grids are built from the layout store through gridWindow_. Each column menu
    // is handed over by position, and number formats follow the configured currency symbol.
    gridWindow_.formName = cm::kMainForm;
    gridWindow_.createGrid = [this](int) { return new gui::Grid(form_); };
    for (size_t i = 0; i < mnuColumns_.size(); ++i) gridWindow_.columnMenus[i] = mnuColumns_[i];
    gridWindow_.formatSettings = gui::LocaleFormatSettings(QString::fromStdString(Global().CurrencySymbol));
    core::gui::GuiValueStore& layout = store();  // opens the column rows on the current connection too
    gui::SetupGridColumns(gridWindow_, *fields_, layout, gridColumnFlags_);
    // A grid without layout rows still stands in its place, empty.
    for (int g = 1; g <= 3; ++g) {
        if (gridWindow_.grid(g)) continue;
        auto* grid = new gui::Grid(form_);
        // Placeholder grids are named LV_1 to LV_3, by their index.
        grid->setObjectName(QString("LV_%1").arg(g));
        gridWindow_.grids[g] = grid;
    }
    gui::Grid* markets = LV(1);
    gui::Grid* runners = LV(2);
    gui::Grid* trades = LV(3);

    // The best-price depth is applied to the runners columns before the resize modes are fixed.
    ShowBestPriceColumns(Global().ShowBestPrices);
    fixColumns(markets, {"Red flag", "Event Name", "Event Type", "DatetimeOrd", "icon", "MarketTypeOrd"});
    fixColumns(runners, {"Selected", "Input Back", "Input Lay", "Status", "Silk"});
    fixColumns(trades,
               {"Silk", "Cancel", "Hedge", "Persistence Back", "Persistence Lay", "Required Size Back",
                "Required Size Lay", "show_persistence_back", "show_persistence_lay"});
    // Input is set to be user-resizable, whatever mode the layout gave it.
    if (const int c = runners->gridModel()->columnIndex("Input"); c >= 0)
        runners->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
    editColumn(runners, "Runner", [](gui::GridColumn& c) { c.indent = 5; });
    editColumn(runners, "Back", [](gui::GridColumn& c) { c.headerFore = QColor(40, 100, 160); });
    editColumn(runners, "Lay", [](gui::GridColumn& c) { c.headerFore = QColor(192, 0, 192); });
    for (gui::Grid* grid : {markets, runners, trades}) {
        grid->setAlternatingRowColors(false);
        grid->setStyleSheet(QString("QTableView { gridline-color: %1; }").arg(kGridLines.name()));
        grid->show();
    }
    skipResize = 1;
    setColumnVisible(runners, "Input Back", false);
    setColumnVisible(runners, "Input Lay", false);
    // Markets and runners select whole rows. Trades select single cells, so a click there picks
    // one cell.
    markets->setSelectionBehavior(QAbstractItemView::SelectRows);
    runners->setSelectionBehavior(QAbstractItemView::SelectRows);
    trades->setSelectionBehavior(QAbstractItemView::SelectItems);
    // The trades grid's "Cancel" column shows its icon instead of a header text.
    editColumn(trades, "Cancel", [this](gui::GridColumn& c) {
        c.header.clear();
        c.headerIcon = images_.statusSymbols.icon(17);
    });
    // Paint and event wiring comes after every column change above, and the restack follows it.
    setupGridLooks();
    restack();
}

void frm_Main::setupDropDownGrids() {
    // These two format patterns go to addColumns. The amount pattern shows no decimals and is used
    // only for "Tam".
    const QString money = "#,##0.00\xE2\x82\xAC";
    const QString amount = "#,##0\xE2\x82\xAC";
    const gc::FormatSettings settings =
        gui::LocaleFormatSettings(QString::fromStdString(Global().CurrencySymbol));

    // code and Active are zero-width, fixed columns. The option columns from kSelectorOptions
    // follow them, also zero width, so each row carries its options without showing them.
    std::vector<DropDownColumn> ls = {{"code", "", 0, false, false},
                                      {"Active", "", 0, false, false},
                                      {"Strategy", "Strategy", 309, false, true},
                                      {"Liability", "Liability", 60, true, true},
                                      {"profitandloss", "P&L", 60, true, true}};
    for (const char* option : cm::kSelectorOptions) ls.push_back({option, "", 0, false, false});
    addColumns(ls_, ls, money, amount);
    ls_->gridModel()->setFormatSettings(settings);
    dropDownLooks(ls_);
    // The Active column carries a play or no-entry symbol.
    QVector<QIcon> symbols;
    // Symbols are added in order from 1. A 1-based symbol number therefore sits at image position
    // number - 1, which is why indexOf is reduced by one: symbol 5 becomes image 4.
    for (int i = 1; i <= images_.statusSymbols.count(); ++i) symbols << images_.statusSymbols.icon(i);
    ls_->gridModel()->setImages(symbols);
    const int activeCol = ls_->gridModel()->columnIndex("Active");
    const int playIcon = images_.statusSymbols.indexOf("play13x13") - 1;
    const int noIcon = images_.statusSymbols.indexOf("ip_no") - 1;
    ls_->gridModel()->setIconHook([activeCol, playIcon, noIcon](int, int col, const QVariant& v, int& icon) {
        // An Active value of exactly 1 shows the play symbol. Anything else, including an empty or
        // non-numeric value, shows the no-entry symbol.
        if (col == activeCol) icon = gui::GridModel::toNumber(v) == 1.0 ? playIcon : noIcon;
    });
    // "Active" sorts by Active, then by Strategy; the other headers sort as the grid does.
    ls_->setHeaderClickHook([this, activeCol](int col) {
        if (col != activeCol) return true;
        gui::GridModel* m = ls_->gridModel();
        // A second click on Active while it is sorted ascending turns the sort to descending;
        // otherwise the sort is ascending.
        const Qt::SortOrder order = m->sortColumn() == activeCol && m->sortOrder() == Qt::AscendingOrder
                                        ? Qt::DescendingOrder
                                        : Qt::AscendingOrder;
        // Sorting by Strategy first lets the second, stable sort keep the names in order within
        // each Active group.
        m->sort(m->columnIndex("Strategy"), Qt::AscendingOrder);
        ls_->sortBy(activeCol, order);
        return false;
    });
    connect(ls_, &gui::Grid::currentCellChanged, this, [this](int row, int) { Ls_CurCellChange(row); });

    // Column order here fixes the hover range in setupDropDownLooks (columns 0 to 3). id and ip
    // are zero-width columns holding the market's id and ip.
    addColumns(lsTypes_,
               {{"Market Type", "Market Type", 227, false, true},
                {"Tam", "TAM", 66, true, true},
                {"Liability", "Liability", 60, true, true},
                {"profitandloss", "P&L", 60, true, true},
                {"id", "id", 0, false, false},
                {"ip", "ip", 0, false, false}},
               money, amount);
    lsTypes_->gridModel()->setFormatSettings(settings);
    dropDownLooks(lsTypes_);
    // Must come after addColumns, because setupDropDownLooks looks up these column keys by name.
    setupDropDownLooks();
}

void frm_Main::loadPriceList() {
    // The price list is placed at 0,0 and is 900 by 5000 twips. It is filled from the descending
    // price ladder and uses the startup decimal separator.
    placeTwips(lsPrices_, 0, 0, 900, 5000);
    priceList_->setSeparator(QString::fromStdString(core::startup::Startup().DecimalSeparator));
    priceList_->fill(cm::ReadPriceLadderDesc(db()));
}

void frm_Main::ShowBestPriceColumns(int depth) {
    // When BestPriceColumnsVisible gives nothing for the depth, the columns stay as they are.
    // Updates are paused so that all the visibility switches repaint once.
    const auto visible = cm::BestPriceColumnsVisible(depth);
    gui::Grid* runners = LV(2);
    if (!visible || !runners) return;
    runners->setUpdatesEnabled(false);
    for (size_t i = 0; i < cm::kDepthColumns.size(); ++i)
        setColumnVisible(runners, cm::kDepthColumns[i], (*visible)[i]);
    runners->setUpdatesEnabled(true);
}

// ---- strategy selector ----

void frm_Main::LoadStrategiesGrid(int64_t arg_id_race) {
    // A load already in progress makes this call return at once. The flag is cleared on both the
    // normal path and the error path.
    if (loadingStrategies_) return;
    loadingStrategies_ = true;
    gui::GridModel* model = ls_->gridModel();
    try {
        model->clearRows();
        // The third argument is true only when StrategyDistinctEnable is exactly 1.
        const auto rows = cm::ReadStrategySelector(db(), arg_id_race, Global().StrategyDistinctEnable == 1);
        const int cCode = model->columnIndex("code"), cActive = model->columnIndex("Active"),
                  cStrategy = model->columnIndex("Strategy"), cLiability = model->columnIndex("Liability"),
                  cPl = model->columnIndex("profitandloss");
        QVector<QPair<QString, QVector<QVariant>>> fill;
        for (const cm::SelectorRow& r : rows) {
            QVector<QVariant> v(model->columnCount());
            v[cCode] = QString::number(r.code);
            v[cActive] = r.active;
            v[cStrategy] = QString::fromStdString(r.strategy);
            v[cLiability] = r.liability;
            v[cPl] = r.profitAndLoss;
            // Option i goes into the column named by kSelectorOptions[i], so r.options must follow
            // that order.
            for (size_t i = 0; i < r.options.size(); ++i)
                v[model->columnIndex(cm::kSelectorOptions[i])] = QString::fromStdString(r.options[i]);
            // Rows are keyed by the strategy code, the same value shown in the code column.
            fill.push_back({QString::number(r.code), v});
        }
        model->insertKeyedRows(0, fill);
    } catch (const std::exception& e) {
        loadingStrategies_ = false;
        // When manageErrors returns false, the exception goes on to the caller. Otherwise it is
        // logged, and the list stays as far as it was filled, which may be empty after clearRows.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: LoadStrategiesGrid: (frm_Main) ") + e.what());
        return;
    }
    loadingStrategies_ = false;
}

// Label 11 opens the strategy selector and label 25 the market-type list; any other index does
// nothing.
void frm_Main::cr_Lbl_MouseDown(int index) {
    if (index == 11)
        openStrategySelector();
    else if (index == 25)
        openMarketTypeList();
}

void frm_Main::openStrategySelector() {
    // A visible panel is hidden and sent behind other widgets, the same toggle as the market-type
    // list.
    if (!picture2_->isHidden()) {
        picture2_->hide();
        picture2_->lower();
        return;
    }
    if (FocusedRaceId <= 0) return;
    // The load runs outside trapped, so its errors follow LoadStrategiesGrid's own handling.
    LoadStrategiesGrid(FocusedRaceId);
    ls_->show();
    const cm::Rect label = twipsRect(crLbl_[11]);
    const cm::Rect strip = twipsRect(picTool_[1]);
    // The panel lines up under the strategy label and takes its width, whereas the market-type
    // panel starts at the strip's left edge with a fixed width.
    const int left = label.left + strip.left;
    const int top = label.top + label.height + strip.top;
    const int width = label.width;
    const int height = cm::SelectorPanelHeight(ls_->gridModel()->rowCount(), ScaleHeight(), top);
    CloseFloatingPanels();
    placeTwips(picture2_, left, top, width, height);
    placeTwips(ls_, 30, 0, width - 60, height - 30);
    picture2_->show();
    picture2_->raise();
}

// ---- filled by the grid and trading work ----

}  // namespace tarvolen::app::mainwindow
