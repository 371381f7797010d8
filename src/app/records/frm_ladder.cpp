/*
 * Shows the price ladder of one runner in one market, refreshed on a timer, with the runner's name
 * and matched total as the title. RefreshData merges the ladder rows into the grid by price key
 * and then scrolls so the prices near the market sit at the top, unless the user has scrolled.
 * scrollingItself_ tells the window's own scrolling from the user's. A right click opens a font
 * menu whose choice is saved and rebuilds the columns, and closeEvent stops the timer and saves
 * the grid.
 */
#include "app/records/frm_ladder.h"

#include <QCloseEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/grid_window_menus.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/window_helpers.h"
#include "app/records/records_common.h"
#include "app/windows.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/number_format.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/records/ladder.h"
#include "core/startup/settings_load.h"

namespace tarvolen::app::records {

namespace gc = core::gui;
namespace cr = core::records;

namespace {

constexpr int kMaxRows = 99999;
constexpr const char* kForm = "frm_Ladder";

// Six values per row: the key LadderKey makes from price2, back, the price text, lay, matched, and
// lp or a null QVariant when absent. The order must match LadderColumns.
gui::VectorRecordSource records(const std::vector<cr::LadderRow>& rows) {
    QStringList columns;
    for (const auto& c : cr::LadderColumns()) columns << q(c);
    QVector<QVector<QVariant>> values;
    values.reserve(int(rows.size()));
    for (const auto& r : rows)
        values.push_back({q(cr::LadderKey(r.price2)), r.back, q(r.price), r.lay, r.matched,
                          r.lp ? QVariant(*r.lp) : QVariant()});
    return gui::VectorRecordSource(columns, values);
}

}  // namespace

// Upper-cased name, two spaces, the matched total with grouping and no decimals, then the currency
// symbol; for example "ABC  12,345" followed by the symbol. A missing horse gives an empty name
// and a missing runner row gives 0.
QString frm_Ladder::Caption(core::db::Connection& db, int64_t raceId, int64_t horseId) {
    const std::string name = db.queryText("SELECT Nome FROM tbl_Horses WHERE ID = ?", horseId).value_or("");
    const double matched = db.queryDouble(
                                 "SELECT ifnull(Total_Amount_Matched, 0) FROM tbl_Races_Horses WHERE ID_Race "
                                 "= ? AND ID_Horse = ?",
                                 raceId, horseId)
                               .value_or(0);
    const QString symbol = q(core::startup::Global().CurrencySymbol);
    return q(core::toUpper(name)) + "  " +
           q(gc::FormatNumber(matched, "#,##0", gui::LocaleFormatSettings(symbol))) + symbol;
}

frm_Ladder::frm_Ladder(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent)
    : QWidget(parent), ID_Race(args.raceId), ID_Horse(args.horseId), context_(context) {
    setObjectName(kForm);
    setWindowTitle(kForm);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    popup_ = new QMenu(this);
    popup_->setObjectName("mRightPopup");
    const gui::GridWindowMenus menus = gui::AddGridMenus(
        popup_, this, [this](bool family, int item) { fontChosen(family, item); }, "Font family",
        "Font size");
    fontFamilyMenu_ = menus.fontFamily;
    fontSizeMenu_ = menus.fontSize;
    columnsMenu_ = menus.columns;

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    connect(timer_, &QTimer::timeout, this, [this] { RefreshData(1); });

    Trapped(kForm, "Load", [&] {
        core::db::Connection& db = context_.db();
        setUpGrid();
        gc::DbGuiValueStore store(db);
        // Writes 300 on every load, replacing any stored height.
        store.write("\\frm_ladder\\boxes", "box0_height", "300");
        gui::LoadWindowPosition(this, store);
        setWindowTitle(Caption(db, ID_Race, ID_Horse));
    });
    // If the grid was not built in the block above, a bare one is added so the setup below never
    // dereferences null.
    if (!grid_) {
        grid_ = new gui::Grid(this);
        grid_->setObjectName("LV_1");
        layout->addWidget(grid_);
    }
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setStyleSheet(
        "QTableView { background: white; gridline-color: rgb(224,224,224); selection-background-color: "
        "rgb(192,255,255); selection-color: black; }");
    // The rows keep the ladder's order: a header click sorts nothing.
    grid_->setHeaderClickHook([](int) { return false; });
    gui::GridModel* model = grid_->gridModel();
    // An amount of 0 shows as an empty cell.
    model->setTextHook([model](int, int col, const QVariant& value, QString& text) {
        // Only numeric columns whose value is not a string are blanked; text values pass
        // unchanged.
        if (!model->column(col).numeric || value.typeId() == QMetaType::QString) return;
        if (const auto n = gui::GridModel::toNumber(value); n && *n == 0) text.clear();
    });
    // The font menus are ticked from the stored choice before the popup; if that read fails, the
    // menu still pops up.
    connect(grid_, &gui::Grid::cellRightClick, this, [this](int, int, const QPoint& at) {
        Trapped(kForm, "menu", [&] {
            gc::DbGuiValueStore store(context_.db());
            gui::TickFontMenus(store, kForm, 1, fontFamilyMenu_, fontSizeMenu_);
        });
        popup_->popup(at);
    });
    // Any scroll by the user leaves the view where the user put it.
    const auto scrolled = [this] {
        // scrollingItself_ is true while RefreshData and bringMarketIntoView move the view, so
        // those moves do not count as the user's.
        if (!scrollingItself_) SkipEnsureVisibility = 1;
    };
    connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    connect(grid_->horizontalScrollBar(), &QScrollBar::valueChanged, this, scrolled);

    // The interval is read once, here.
    SetTimer(timer_, core::startup::Global().RefreshSysMonitorInterval);
    // A first refresh here opens the window already filled.
    RefreshData(1);
}

frm_Ladder::~frm_Ladder() = default;

void frm_Ladder::setUpGrid() {
    core::db::Connection& db = context_.db();
    gc::SqlGridFieldSource fields(db);
    gc::DbGuiValueStore store(db);
    gui::GridWindow parts;
    parts.formName = kForm;
    if (grid_) parts.grids[1] = grid_;
    // Only grid 1 can be created; it goes into the window's layout.
    parts.createGrid = [this](int g) -> gui::Grid* {
        if (g != 1) return nullptr;
        grid_ = new gui::Grid(this);
        layout()->addWidget(grid_);
        return grid_;
    };
    // One column menu, for grid 1 only.
    parts.columnMenus = {columnsMenu_, nullptr, nullptr};
    parts.formatSettings = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
    gui::SetupGridColumns(parts, fields, store, flags_);
}

void frm_Ladder::retarget(const gui::OpenArgs& args) {
    ID_Race = args.raceId;
    ID_Horse = args.horseId;
    // A new runner scrolls to its market again, even after the user scrolled the old one.
    SkipEnsureVisibility = 0;
    Trapped(kForm, "open", [&] { setWindowTitle(Caption(context_.db(), ID_Race, ID_Horse)); });
    RefreshData(1);
}

void frm_Ladder::RefreshData(int) {
    try {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:ladder");
        gui::VectorRecordSource source = records(cr::fun_tbl_Ladder(db, ID_Race, ID_Horse));
        gui::KeyedRefreshOptions options;
        options.rowLimit = kMaxRows;
        options.removeStale = false;  // always the same 350 prices
        options.compareVisibleOnly = false;
        options.sourceByRstId = false;
        gui::KeyedGridRefresh refresh(*grid_, options);
        // Adding or changing rows can move the scroll bars, so the flag covers the merge.
        scrollingItself_ = true;
        const auto result = refresh.run(source, reload_all);
        scrollingItself_ = false;
        // A full reload brings back automatic scrolling even after a user scroll.
        if (result.fullReload) SkipEnsureVisibility = 0;
        bringMarketIntoView();
        core::db::sp_TimingStop(db, "gui:ladder");
        lastRefreshError_.clear();
    } catch (const std::exception& e) {
        // Reset on failure too; otherwise every later user scroll would be ignored.
        scrollingItself_ = false;
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_Ladder", e);
    }
}

void frm_Ladder::bringMarketIntoView() {
    // After a user scroll the view is left alone until a retarget or a full reload.
    if (SkipEnsureVisibility != 0) return;
    // The anchor: ten rows above the lowest price (below 1000) offering money to lay, so that
    // the prices around the market show near the top; the top row when there is none.
    gui::GridModel* model = grid_->gridModel();
    const int layCol = model->columnIndex("Lay");
    int anchor = 0;
    // Scans upward from the last row for the first row, other than key "1000.00", with a positive
    // Lay. Found at row 120, the anchor is 110; at row 4 it is 0; none found or no Lay column, it
    // stays 0.
    for (int r = model->rowCount() - 1; layCol >= 0 && r >= 0; --r) {
        const QString key = model->rowKey(r);
        const auto lay = gui::GridModel::toNumber(model->value(r, layCol));
        if (key != "1000.00" && lay && *lay > 0) {
            anchor = std::max(0, r - 10);
            break;
        }
    }
    // An empty grid is not scrolled.
    if (model->rowCount() == 0) return;
    scrollingItself_ = true;
    grid_->scrollTo(model->index(anchor, 0), QAbstractItemView::PositionAtTop);
    scrollingItself_ = false;
}

// The choice is saved and the columns rebuilt, then a full reload redraws every cell.
void frm_Ladder::fontChosen(bool family, int itemNumber) {
    Trapped(kForm, "font", [&] {
        gui::SaveGridFontChoice(context_.db(), kForm, family, itemNumber);
        setUpGrid();
    });
    reload_all = 1;
    RefreshData(1);
}

void frm_Ladder::closeEvent(QCloseEvent* event) {
    // The timer stops before the save so no tick runs while the window closes.
    timer_->stop();
    if (property("Tag").toString() != "[error]") {
        Trapped(kForm, "Unload",
                [&] { gui::SaveGridWindow(this, context_.db(), kForm, grid_, columnsMenu_, flags_); });
    }
    event->accept();
}

}  // namespace tarvolen::app::records
