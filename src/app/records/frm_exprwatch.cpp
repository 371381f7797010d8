/*
 * Shows a timer-refreshed grid of expression-watch rows for one race, horse, strategy and trade.
 * The constructor takes the opener's arguments before the strategy list is filled, so the list can
 * preselect, then sets up columns, header height and position. RefreshData reads the rows for the
 * strategy whose list index is kept in the combo box's "tag" property and merges them into the
 * grid by key. That property, not the current index, drives refresh; load, selectStrategy and a
 * user choice set it. Adding and removing go to core::records, and closeEvent stops the timer and
 * saves the grid layout.
 */
#include "app/records/frm_exprwatch.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/grid_window_menus.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/records/records_common.h"
#include "app/records/watch_icons.h"
#include "app/windows.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/strategy_lists.h"
#include "core/gui/twips.h"
#include "core/records/expression_watch.h"
#include "core/records/trade_lookup.h"
#include "core/startup/settings_load.h"

namespace tarvolen::app::records {

namespace gc = core::gui;
namespace cr = core::records;

namespace {

constexpr int kMaxRows = 99999;
constexpr int kMinRowHeight = 25;
constexpr const char* kForm = "frm_ExprWatch";
// Store key holding box0_height, the header strip's height in twips.
constexpr const char* kBoxes = "\\frm_exprwatch\\boxes";

// Turns each row into five values: description, value (empty when absent), result, an icon value
// and the expression id. Column names come from ExpressionWatchColumns, so that list and this
// order must agree. The icon value is 0 for idExpression 0 and 4 otherwise.
gui::VectorRecordSource records(const std::vector<cr::ExpressionWatchRow>& rows) {
    QStringList columns;
    for (const auto& c : cr::ExpressionWatchColumns()) columns << q(c);
    QVector<QVector<QVariant>> values;
    values.reserve(int(rows.size()));
    for (const auto& r : rows)
        values.push_back({q(r.description), q(r.value.value_or("")), r.result, r.idExpression == 0 ? 0 : 4,
                          qlonglong(r.idExpression)});
    return gui::VectorRecordSource(columns, values);
}

}  // namespace

frm_ExprWatch::frm_ExprWatch(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(kForm);
    setWindowTitle("Expression watcher");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    picture1_ = new QWidget(this);
    picture1_->setObjectName("Picture1_0");
    auto* header = new QHBoxLayout(picture1_);
    header->setContentsMargins(8, 4, 8, 4);
    auto* label = new QLabel("Strategy", picture1_);
    label->setObjectName("lbl_Fix_3");
    QFont labelFont("Tahoma");
    labelFont.setPointSizeF(8.25);
    labelFont.setBold(true);
    label->setFont(labelFont);
    QFont controlFont("Tahoma");
    controlFont.setPointSize(9);
    strategies_ = new QComboBox(picture1_);
    strategies_->setObjectName("lst_Strategy");
    strategies_->setFont(controlFont);
    strategies_->setMinimumWidth(360);
    add_ = new QPushButton("Add Expression", picture1_);
    add_->setObjectName("Command1");
    add_->setFont(controlFont);
    header->addWidget(label);
    header->addWidget(strategies_);
    header->addSpacing(16);
    header->addWidget(add_);
    header->addStretch(1);
    layout->addWidget(picture1_);

    columnsMenu_ = new QMenu("Columns", this);
    columnsMenu_->setObjectName("mnu_columns");
    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    connect(timer_, &QTimer::timeout, this, [this] { RefreshData(1); });

    // The members before anything else: the list chooses the opener's strategy as it loads.
    takeArgs(args, false);
    Trapped(kForm, "Load", [&] {
        core::db::Connection& db = context_.db();
        gc::SqlGridFieldSource fields(db);
        gc::DbGuiValueStore store(db);
        gui::GridWindow parts = gui::OneGridWindow(kForm, this, layout, grid_, columnsMenu_);
        parts.images = WatchIcons();
        parts.formatSettings = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
        gui::SetupGridColumns(parts, fields, store, flags_);
        LoadStrategyList();
        // Default 630 twips. A stored value of 0 or less hides the header strip, and std::max
        // keeps setFixedHeight from getting a negative height.
        const int height = gc::TwipsToPixels(store.number(kBoxes, "box0_height", 630).value_or(630));
        picture1_->setFixedHeight(std::max(0, height));
        picture1_->setVisible(height > 0);
        gui::LoadWindowPosition(this, store);
    });
    // The grid can still be null after the block above; a bare grid is then created so the setup
    // below never dereferences null.
    if (!grid_) {
        grid_ = new gui::Grid(this);
        grid_->setObjectName("LV_1");
        layout->addWidget(grid_, 1);
    }
    // Grid's one-argument setRowHeight sets the 25-pixel default; the per-row minimum is enforced
    // again after each refresh.
    grid_->setRowHeight(kMinRowHeight);
    grid_->setWordWrap(true);  // rows grow to their wrapped descriptions and values
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setStyleSheet(
        "QTableView { background: white; gridline-color: rgb(128,128,128); selection-background-color: "
        "rgb(192,255,255); selection-color: black; }");
    styleRows();
    // Interval from the global settings; applyRefreshTimers applies a changed setting to the
    // running timer.
    SetTimer(timer_, core::startup::Global().RefreshExprWatcherInterval);

    // activated is emitted only on a user's choice, not on setCurrentIndex, so the list changes
    // made by load and selectStrategy do not refresh. Before the first refresh shows the window, a
    // choice does nothing.
    connect(strategies_, &QComboBox::activated, this, [this](int index) {
        if (!isVisible()) return;
        strategies_->setProperty("tag", index);
        reload_all = 1;
        RefreshData(1);
        grid_->setFocus();
    });
    connect(add_, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(grid_, &gui::Grid::cellClick, this, [this](int row, int col) { cellClicked(row, col); });
    // The Columns menu pops up only if column setup put entries in it.
    connect(grid_, &gui::Grid::headerRightClick, this, [this](int, const QPoint& at) {
        if (!columnsMenu_->isEmpty()) columnsMenu_->popup(at);
    });
    // The first refresh, from the timer or a retarget, reloads fully and shows the window.
    reload_all = 1;
}

frm_ExprWatch::~frm_ExprWatch() = default;

void frm_ExprWatch::styleRows() {
    gui::GridModel* model = grid_->gridModel();
    // The id column gets a fixed width so content resizing does not change it.
    const int idCol = model->columnIndex("id_expression");
    if (idCol >= 0) grid_->horizontalHeader()->setSectionResizeMode(idCol, QHeaderView::Fixed);
    // A watched expression's row stands out from the checks.
    model->setFormattingHook([model, idCol](int row, int, const QVariant&, QColor&, QColor& back, QFont&) {
        if (idCol < 0) return;
        // toNumber yields nothing for a non-number. A positive id paints the row's background;
        // check rows keep the default.
        if (const auto id = gui::GridModel::toNumber(model->value(row, idCol)); id && *id > 0)
            back = QColor(239, 255, 196);
    });
}

void frm_ExprWatch::LoadStrategyList() {
    // Signals stay blocked while the list is rebuilt. The "tag" is reset to invalid, so if the
    // read fails RefreshData sees index -1 and clears the grid.
    strategies_->blockSignals(true);
    strategies_->clear();
    strategies_->setProperty("tag", QVariant());
    int chosen = -1;
    for (const auto& s : gc::ReadWatchStrategies(context_.db())) {
        strategies_->addItem(QString("%1) %2").arg(s.id).arg(q(s.descr)),
                             QVariant::fromValue<qlonglong>(s.id));
        // The first entry with ID_Strategy wins. For strategies 3 and 7 with ID_Strategy 7, chosen
        // is 1; with ID_Strategy 9 it stays -1, nothing is selected and the tag stays invalid.
        if (s.id == ID_Strategy && chosen < 0) chosen = strategies_->count() - 1;
    }
    // ID_Strategy 0 selects the first entry when the list has any.
    if (ID_Strategy == 0 && strategies_->count() > 0) chosen = 0;
    strategies_->setCurrentIndex(chosen);
    if (chosen >= 0) strategies_->setProperty("tag", chosen);
    strategies_->blockSignals(false);
}

void frm_ExprWatch::selectStrategy(int64_t strategyId) {
    const int i = strategies_->findData(QVariant::fromValue<qlonglong>(strategyId));
    // A strategy not in the list leaves the selection and the tag as they were.
    if (i < 0) return;
    strategies_->setCurrentIndex(i);
    strategies_->setProperty("tag", i);
}

void frm_ExprWatch::takeArgs(const gui::OpenArgs& args, bool loaded) {
    // A trade: ID_Trade is set first, and if FindTrade finds nothing, the strategy, race and horse
    // keep their earlier values.
    if (args.tradeId > 0) {
        ID_Trade = args.tradeId;
        Trapped(kForm, "open", [&] {
            if (const auto keys = cr::FindTrade(context_.db(), args.tradeId)) {
                ID_Strategy = keys->strategyId;
                ID_Race = keys->raceId;
                ID_Horse = keys->horseId;
            }
        });
        // Only an open window reselects here; on first load the list does not exist yet and
        // LoadStrategyList picks ID_Strategy itself.
        if (loaded) selectStrategy(ID_Strategy);
    } else {
        ID_Race = args.raceId;
        ID_Horse = args.horseId;
        ID_Trade = 0;
        // A window already open keeps the strategy chosen in its list.
        if (!loaded) ID_Strategy = args.strategyId;
    }
}

void frm_ExprWatch::retarget(const gui::OpenArgs& args) {
    takeArgs(args, true);
    reload_all = 1;
    RefreshData(1);
}

void frm_ExprWatch::applyRefreshTimers() {
    SetTimerInterval(timer_, core::startup::Global().RefreshExprWatcherInterval);
}

void frm_ExprWatch::RefreshData(int) {
    try {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:ExpressionWatch");
        const QVariant tag = strategies_->property("tag");
        // An invalid tag, from no selection or a failed list load, becomes index -1.
        const int index = tag.isValid() ? tag.toInt() : -1;
        gui::KeyedRefreshOptions options;
        options.rowLimit = kMaxRows;
        options.sourceByRstId = false;
        gui::KeyedGridRefresh refresh(*grid_, options);
        // Also covers an index left beyond a list that shrank.
        if (index < 0 || index >= strategies_->count()) {
            // No strategy to watch (the opener's is not listed): nothing to show.
            grid_->gridModel()->clearRows();
        } else {
            const int64_t strategy = strategies_->itemData(index).toLongLong();
            gui::VectorRecordSource source = records(
                cr::fun_ExpressionWatch(db, ID_Race, ID_Horse, strategy, ID_Trade, core::Clock::program()));
            const auto result = refresh.run(source, reload_all);
            // New rows went to the top: the next refresh puts them in their places.
            if (!result.fullReload && result.added > 0) reload_all = 1;
        }
        // Rows first fit their wrapped text, then any row under 25 pixels is raised back. The
        // qualified call reaches QTableView's per-row setRowHeight, which Grid's one-argument
        // version hides.
        grid_->resizeRowsToContents();
        for (int r = 0; r < grid_->gridModel()->rowCount(); ++r)
            if (grid_->rowHeight(r) < kMinRowHeight) grid_->QTableView::setRowHeight(r, kMinRowHeight);
        // Only a refresh that gets this far shows the window; one that fails before here leaves it
        // hidden.
        if (!isVisible()) {
            QCoreApplication::processEvents();
            show();
        }
        // Timing is stopped only on success; a throw skips this call.
        core::db::sp_TimingStop(db, "gui:ExpressionWatch");
        // Clearing the remembered error lets the next failure be logged again.
        lastRefreshError_.clear();
    } catch (const std::exception& e) {
        // The window and the watched expressions stay; the next tick tries again. A failure
        // repeated at every tick is logged once.
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_ExprWatch", e);
    }
}

void frm_ExprWatch::Command1_Click() {
    const QString text = context_.ask().inputText(this, "Add New Sql Expression",
                                                  "Insert the sql expression (removing SELECT "
                                                  "command).\r\nOnly expressions that return a numeric value "
                                                  "are allowed.",
                                                  QString());
    // An empty text, from cancelling or typing nothing, adds nothing.
    if (text.isEmpty()) return;
    std::string error;
    try {
        error = cr::AddExpressionWatch(context_.db(), text.toStdString()).error;
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        error = e.what();
        core::WriteLog(std::string("ERROR: (frm_ExprWatch) Add Expression: ") + e.what());
    }
    // Both a refusal in the result's error field and a thrown error are shown to the user in a
    // critical message.
    if (!error.empty()) context_.ask().message(this, gui::Prompts::Icon::Critical, "Tarvolen", q(error));
}

void frm_ExprWatch::cellClicked(int row, int col) {
    gui::GridModel* model = grid_->gridModel();
    // Only clicks in the Remove column act; the id column must exist too.
    if (row < 0 || col < 0 || col != model->columnIndex("Remove")) return;
    const int idCol = model->columnIndex("id_expression");
    if (idCol < 0) return;
    const int64_t id = model->value(row, idCol).toLongLong();
    if (id <= 0) return;  // a check row
    // The grid is not changed here; the row goes on a later refresh.
    Trapped(kForm, "Remove", [&] { cr::RemoveExpressionWatch(context_.db(), id); });
}

void frm_ExprWatch::closeEvent(QCloseEvent* event) {
    // The timer stops first so no tick runs against a closing window.
    timer_->stop();
    // A window whose Tag property is "[error]" closes without saving its grid.
    if (property("Tag").toString() != "[error]") {
        Trapped(kForm, "Unload",
                [&] { gui::SaveGridWindow(this, context_.db(), kForm, grid_, columnsMenu_, flags_); });
    }
    event->accept();
}

}  // namespace tarvolen::app::records
