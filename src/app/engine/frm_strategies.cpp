/*
 * Shows every stored strategy in a grid that a timer refreshes from the strategies table, with a
 * right-click menu that opens the strategy editor, imports and exports strategy files, and clones,
 * resets, hedges and deletes strategies. The constructor builds the menu, the timer and the grid
 * from its stored layout, then applyCellRules installs the text, colour and header hooks.
 * btn_Search_Click, called by prepareToShow, runs the first refresh and starts the timer.
 * RefreshData merges the freshly read rows into the grid by strategy id. The busy_ flag keeps the
 * timer's refresh out while a reset or deletion is under way, and each command runs its steps
 * through trapped.
 */
#include "app/engine/frm_strategies.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "app/engine/frm_strategies_progbar.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/grid_window_menus.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/engine/strategies_list.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/processor/marketdata/market_data.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"
#include "core/strategy/compile.h"
#include "core/strategy/files.h"
#include "core/strategy/store.h"

namespace tarvolen::app::engine {

namespace gc = core::gui;
namespace fs = std::filesystem;
using gui::Prompts;

namespace {

// The most rows the keyed refresh keeps in the grid.
constexpr int kMaxRows = 99999;
// The window's object name, which is also the key under which its layout, fonts and placement are
// stored.
constexpr const char* kForm = "frm_Strategies";
// The editor's registry name; the New, Add From File and Edit items and double-click editing need
// it to be registered.
constexpr const char* kEditor = "frm_StrategiesCfg";
constexpr const char* kXmlFilters = "XML Files (*.xml);;All files (*)";

using WaitCursor = gui::BusyCursor;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The list as the grid refresh reads it: numbers as numbers, texts as texts.
gui::VectorRecordSource records(const std::vector<core::engine::StrategyListRow>& rows) {
    // The grid's columns come from core's list, and the values pushed below must follow that list
    // one for one and in the same order; a new field means changing both places.
    QStringList columns;
    for (std::string_view c : core::engine::StrategiesListColumns())
        columns << QString::fromUtf8(c.data(), int(c.size()));
    QVector<QVector<QVariant>> values;
    values.reserve(int(rows.size()));
    for (const auto& r : rows) {
        // Ids, counts and the active flag go in as integers (active as 0 or 1), so the grid
        // compares and sorts them as numbers rather than text.
        values.push_back({qlonglong(r.id),
                          qlonglong(r.active ? 1 : 0),
                          q(r.strategy),
                          q(r.groupName),
                          r.liability,
                          q(r.trades),
                          r.avgPrice,
                          qlonglong(r.tradesWon),
                          q(r.reset),
                          r.pl,
                          r.netPl,
                          r.feesLastRound,
                          r.plLastRound,
                          r.fees,
                          r.investment,
                          r.roi,
                          q(r.placeBetError),
                          q(r.updateBetError),
                          q(r.status),
                          qlonglong(r.tdTrades),
                          qlonglong(r.tdWonTrades),
                          r.todayNetPl,
                          qlonglong(r.winRowTrades),
                          qlonglong(r.loseRowTrades),
                          qlonglong(r.winRowReset),
                          qlonglong(r.loseRowReset),
                          q(r.lastTrade),
                          q(r.xml)});
    }
    return gui::VectorRecordSource(columns, values);
}

fs::path strategiesFolder() {
    // The folder comes from the startup settings and is the fallback whenever no remembered path
    // exists or a dialog is cancelled.
    return fs::path(core::startup::Startup().StrategiesFolder);
}

// Where a file dialog starts: the remembered path, else the strategies folder.
QString dialogStart(const std::string& fileName = {}) {
    // The remembered path is the one the last import or export dialog stored; an empty path falls
    // back to the strategies folder.
    fs::path p = core::strategy::StrategyFilePath();
    if (p.empty()) p = strategiesFolder();
    std::error_code ec;
    if (!fileName.empty()) {
        // When a file name is proposed and the remembered path is a file, its folder is used
        // instead, so "/data/s/a.xml" with "b.xml" gives "/data/s/b.xml". Without a file name the
        // path is returned as it stands. The error_code overload makes a failed check count as
        // "not a file" instead of throwing.
        if (fs::is_regular_file(p, ec)) p = p.parent_path();
        p /= fileName;
    }
    return QString::fromStdString(p.string());
}

void setTimer(QTimer* t, int64_t ms) {
    // QTimer takes an int, so a longer interval is clamped: 3000000000 ms starts the timer at
    // 2147483647. An interval of zero or below stops the timer and turns automatic refresh off.
    if (ms > 0) {
        t->start(int(std::min<int64_t>(ms, INT32_MAX)));
    } else {
        t->stop();
    }
}

}  // namespace

frm_Strategies::frm_Strategies(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(kForm);
    setWindowTitle("Strategies");
    // The window is deleted once closed, which fontChosen relies on when it reopens a fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The popup menus, shown only at the pointer.
    popup_ = new QMenu(this);
    // The actions are found again by object name (findChild in preparePopup and mnusearch_Click),
    // so these names must stay in step with those lookups.
    popup_->setObjectName("mRightPopup");
    item(popup_, "mnu_addnew", "New", &frm_Strategies::mnu_addnew_Click);
    item(popup_, "mnu_load_from_file", "Add From File", &frm_Strategies::mnu_load_from_file_Click);
    popup_->addSeparator()->setObjectName("tratsaveas");
    item(popup_, "mnu_export", "Save To File", &frm_Strategies::mnu_export_Click);
    item(popup_, "mnuSaveAllStrategies", "Save All Strategies", &frm_Strategies::mnuSaveAllStrategies_Click);
    popup_->addSeparator()->setObjectName("tratload");
    item(popup_, "mnu_edit_properties", "Edit", &frm_Strategies::mnu_edit_properties_Click);
    item(popup_, "mnu_copy", "Clone", &frm_Strategies::mnu_copy_Click);
    popup_->addSeparator()->setObjectName("tratexp");
    item(popup_, "mnuReset", "Reset", &frm_Strategies::mnuReset_Click);
    item(popup_, "mnu_hedge", "Stop && Hedge", &frm_Strategies::mnu_hedge_Click);
    popup_->addSeparator()->setObjectName("tra55");
    // The Import/Export submenu and the Search item are built but hidden; Search's tick still
    // mirrors the stored box height.
    QMenu* impexp = popup_->addMenu("Import/Export");
    impexp->menuAction()->setObjectName("mnuimpexp");
    impexp->addAction("Import strategies")->setObjectName("mnu_import");
    impexp->menuAction()->setVisible(false);
    QAction* search = item(popup_, "mnusearch", "Search", &frm_Strategies::mnusearch_Click);
    search->setCheckable(true);
    search->setVisible(false);
    popup_->addSeparator()->setObjectName("tratr");
    item(popup_, "mnu_statistic", "Statistics", &frm_Strategies::mnu_statistic_Click);
    item(popup_, "mnu_trades", "Trades", &frm_Strategies::mnu_trades_Click);
    popup_->addSeparator()->setObjectName("mnutrat01");
    item(popup_, "mnu_deletestrategy", "Delete", &frm_Strategies::mnu_deletestrategy_Click);
    popup_->addSeparator()->setObjectName("trat0005");
    // Adds the font family, font size and columns submenus; a font choice comes back through
    // fontChosen.
    const gui::GridWindowMenus menus =
        gui::AddGridMenus(popup_, this, [this](bool family, int item) { fontChosen(family, item); });
    fontFamilyMenu_ = menus.fontFamily;
    fontSizeMenu_ = menus.fontSize;
    columnsMenu_ = menus.columns;

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    // Fires onTimer at the interval set by setTimer; the timer is not started here but by
    // btn_Search_Click or applyRefreshTimers.
    connect(timer_, &QTimer::timeout, this, &frm_Strategies::onTimer);

    // The grid from its layout rows, then the placement.
    trapped("Load", [&] {
        core::db::Connection& db = context_.db();
        gc::SqlGridFieldSource fields(db);
        gc::DbGuiValueStore store(db);
        gui::GridWindow parts = gui::OneGridWindow(kForm, this, layout, grid_, columnsMenu_, 0);
        parts.formatSettings = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
        gui::SetupGridColumns(parts, fields, store, flags_);
        // Search starts ticked only when the stored box0_height is above zero; a missing value
        // counts as zero.
        search->setChecked(store.number("\\frm_strategies\\boxes", "box0_height", 0).value_or(0) > 0);
        gui::LoadWindowPosition(this, store);
    });
    if (!grid_) {
        // No layout rows: an empty grid, so the window still opens.
        grid_ = new gui::Grid(this);
        grid_->setObjectName("LV_1");
        layout->addWidget(grid_);
    }
    // Runs once a grid exists, because it reads the column indexes; the hooks and sorts test each
    // index for below zero before they use it.
    applyCellRules();

    // Save All Strategies is offered only when the startup settings name a target for it.
    findChild<QAction*>("mnuSaveAllStrategies")
        ->setVisible(!core::startup::Startup().exportAllStrategies.empty());

    // The menu items are enabled for the clicked row first, then the menu pops up at the pointer;
    // a click below the rows still opens it, with the row-bound items disabled.
    connect(grid_, &gui::Grid::cellRightClick, this, [this](int row, int, const QPoint& at) {
        preparePopup(row);
        popup_->popup(at);
    });
    connect(grid_, &gui::Grid::cellDoubleClick, this, [this](int row, int) {
        // A double-click on a row opens its editor and restores it if it was minimized.
        if (row >= 0) editCurrent(true);
    });
    connect(grid_, &gui::Grid::cellCheckChanged, this, [this](int row, int col, Qt::CheckState state) {
        // Handled once the click is over: the refresh that follows may move or remove rows.
        const QString key = grid_->gridModel()->rowKey(row);
        const bool checked = state == Qt::Checked;
        // A tick in any other check column is not stored; the deferred refresh redraws the stored
        // value over it.
        if (col != activeCol_) {
            QTimer::singleShot(0, this, [this] { RefreshData(1); });
            return;
        }
        QTimer::singleShot(0, this, [this, key, checked] { onCheckChanged(key, checked); });
    });
}

frm_Strategies::~frm_Strategies() = default;

QAction* frm_Strategies::item(QMenu* menu, const char* name, const QString& caption,
                              void (frm_Strategies::*slot)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    // Binds the pointer-to-member so each item calls its own handler with no arguments.
    connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    return a;
}

bool frm_Strategies::trapped(const char* what, const std::function<void()>& step, const QString& box) {
    // Returns the trapped step's success; mnu_export_Click uses a false result to reset the
    // remembered file path.
    return gui::TrappedStep(kForm, what, step, this, &context_.ask(), box);
}

void frm_Strategies::applyCellRules() {
    gui::GridModel* model = grid_->gridModel();
    investmentCol_ = model->columnIndex("Investment");
    activeCol_ = model->columnIndex("Active");
    strategyCol_ = model->columnIndex("Strategy");
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setStyleSheet(
        "QTableView { gridline-color: rgb(224,224,224); selection-background-color: rgb(192,255,255); "
        "selection-color: black; }");

    // Zeros: blank in plain numeric columns and in the always-blank ones; in profit and loss
    // columns only while the strategy has no investment.
    model->setTextHook([model, this](int row, int col, const QVariant& value, QString& text) {
        const gui::GridColumn& c = model->column(col);
        const auto n = gui::GridModel::toNumber(value);
        if (!n || *n != 0 || value.typeId() == QMetaType::QString) return;
        if (c.key == "Liability" || c.key == "Today Net P&L" || c.key == "Td Net P&L" ||
            c.key == "Last Net P&L") {
            text.clear();
            return;
        }
        if (!c.numeric && !c.greenRed) return;
        const auto invested = gui::GridModel::toNumber(model->value(row, investmentCol_));
        if (!invested || *invested == 0 || (c.numeric && !c.greenRed)) text.clear();
    });
    model->setFormattingHook(
        [model, this](int row, int col, const QVariant& value, QColor& fore, QColor&, QFont&) {
            // Inactive strategies are grey in every column, which takes precedence over the
            // green/red colouring of profit and loss.
            if (activeCol_ >= 0 && !gui::GridModel::isTrue(model->value(row, activeCol_))) {
                fore = QColor(120, 120, 120);
                return;
            }
            if (!model->column(col).greenRed) return;
            if (const auto n = gui::GridModel::toNumber(value)) {
                // Zero is near-black, positive is green and negative is red.
                fore = *n == 0 ? QColor(32, 32, 32) : *n > 0 ? QColor(0, 100, 0) : QColor(255, 0, 0);
            }
        });
    // The Active header groups the strategies by state, then by name.
    grid_->setHeaderClickHook([this](int col) {
        // Other columns return true and the Active column returns false once sortByActive has
        // sorted it.
        if (col != activeCol_ || activeCol_ < 0) return true;
        sortByActive();
        return false;
    });
}

void frm_Strategies::sortByActive() {
    gui::GridModel* model = grid_->gridModel();
    // A second click reverses the order: ascending by Active becomes descending, and any other
    // sort becomes ascending.
    const Qt::SortOrder order = model->sortColumn() == activeCol_ && model->sortOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    // The sort is stable: by name first, then by state keeps the names in order within a state.
    if (strategyCol_ >= 0) model->sort(strategyCol_, Qt::AscendingOrder);
    grid_->sortBy(activeCol_, order);
}

// ---- opening, refresh, closing

void frm_Strategies::btn_Search_Click(int index) {
    // The first two buttons reload the whole list under a wait cursor, and the third toggles the
    // search box.
    if (index == 0 || index == 1) {
        {
            WaitCursor wait;
            reload_all = 1;
            RefreshData(1);
        }
    } else if (index == 2) {
        mnusearch_Click();
    }
    // The timer restarts after every button at the interval from the global settings.
    setTimer(timer_, core::startup::Global().RefreshStrategiesInterval);
}

void frm_Strategies::prepareToShow() {
    // Clears an error mark so that closing the window saves its layout again.
    setProperty("Tag", QString());
    btn_Search_Click(0);
}

void frm_Strategies::applyRefreshTimers() {
    setTimer(timer_, core::startup::Global().RefreshStrategiesInterval);
}

void frm_Strategies::onTimer() {
    // Skips a tick while hidden or while a reset or deletion holds busy_.
    if (isVisible() && !busy_) RefreshData(1);
}

void frm_Strategies::RefreshData(int) {
    try {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:strategies");
        gui::VectorRecordSource source = records(core::engine::fun_tbl_Strategies(db, ""));
        gui::KeyedRefreshOptions options;
        // New strategies are added at the bottom, and the comparison covers hidden columns too.
        options.rowLimit = kMaxRows;
        options.addAtTop = false;
        options.compareVisibleOnly = false;  // hidden columns hold their values too
        options.sourceByRstId = false;
        gui::KeyedGridRefresh refresh(*grid_, options);
        refresh.run(source, reload_all);
        // The first refresh shows a hidden window, after letting pending events run.
        if (!isVisible()) {
            QCoreApplication::processEvents();
            show();
        }
        // The header carries the row count, as in "Strategy (12)".
        if (strategyCol_ >= 0)
            grid_->gridModel()->setHeaderText(strategyCol_,
                                              QString("Strategy (%1)").arg(grid_->gridModel()->rowCount()));
        core::db::sp_TimingStop(db, "gui:strategies");
        lastRefreshError_.clear();
    } catch (const std::exception& e) {
        // The rows already updated stay; the next tick starts afresh. A failure that repeats at
        // every tick is logged once.
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_Strategies", e);
    }
}

bool frm_Strategies::selectStrategy(int64_t strategyId) {
    // Rows are keyed by the strategy id as text, the same key that the check handler and the
    // delete guard read.
    const int row = grid_->gridModel()->rowIndex(QString::number(strategyId));
    if (row < 0) return false;
    // With no Strategy column the selection falls on column 0.
    grid_->setCurrentIndex(grid_->gridModel()->index(row, std::max(0, strategyCol_)));
    grid_->scrollTo(grid_->currentIndex());
    return true;
}

void frm_Strategies::closeEvent(QCloseEvent* event) {
    timer_->stop();
    // A window marked "[error]" closes without storing its placement and columns.
    if (property("Tag").toString() != "[error]") {
        trapped("Unload",
                [&] { gui::SaveGridWindow(this, context_.db(), kForm, grid_, columnsMenu_, flags_); });
    }
    event->accept();
}

// ---- the menu

int64_t frm_Strategies::currentId() const {
    return gui::CurrentRowKey(grid_);
}

void frm_Strategies::preparePopup(int row) {
    trapped("menu", [&] {
        gc::DbGuiValueStore store(context_.db());
        gui::TickFontMenus(store, kForm, 1, fontFamilyMenu_, fontSizeMenu_);
    });
    // A row index is valid only inside the model, so a click on empty space disables every
    // row-bound item.
    const bool onRow = row >= 0 && row < grid_->gridModel()->rowCount();
    const gui::WindowRegistry& registry = context_.registry;
    const bool editor = registry.isRegistered(kEditor);
    auto set = [this](const char* name, bool on) { findChild<QAction*>(name)->setEnabled(on); };
    set("mnu_addnew", editor);
    set("mnu_load_from_file", editor);
    set("mnu_edit_properties", onRow && editor);
    set("mnu_copy", onRow);
    set("mnuReset", onRow);
    set("mnu_hedge", onRow);
    set("mnu_export", onRow);
    set("mnu_statistic", onRow && registry.isRegistered("frm_Statistic"));
    set("mnu_trades", onRow && registry.isRegistered("frm_Trades"));
    set("mnu_deletestrategy", onRow && grid_->gridModel()->rowKey(row) != "1");
    findChild<QAction*>("tratr")->setVisible(false);
}

void frm_Strategies::mnu_addnew_Click() {
    trapped("New", [&] {
        gui::OpenArgs args;
        // Opens an editor with no key for a new strategy; the editor gets its key once its first
        // Compile stores the strategy.
        args.text = QString::fromStdString(core::strategy::LoadTextSource("r::STRATNEW"));
        context_.registry.open(kEditor, args);
    });
}

void frm_Strategies::mnu_load_from_file_Click() {
    trapped("Add From File", [&] {
        const QString chosen =
            context_.ask().openFileName(this, "Import Strategy", dialogStart(), kXmlFilters);
        // A cancelled dialog resets the remembered path to the strategies folder.
        if (chosen.isEmpty()) {
            core::strategy::SetStrategyFilePath(strategiesFolder());
            return;
        }
        core::strategy::SetStrategyFilePath(chosen.toStdString());
        const std::string text = core::strategy::LoadTextSource(chosen.toStdString());
        const auto check = core::strategy::CheckImportText(text);
        // An empty file is dropped silently, and any other refusal is reported with core's message
        // for it.
        if (check == core::strategy::ImportCheck::Empty) return;
        if (check != core::strategy::ImportCheck::Accepted) {
            context_.ask().message(this, Prompts::Icon::Critical, "Add From File",
                                   q(core::strategy::ImportCheckMessage(check)));
            return;
        }
        gui::OpenArgs args;
        args.text = QString::fromStdString(text);
        context_.registry.open(kEditor, args);
    });
}

void frm_Strategies::mnu_export_Click() {
    const int64_t id = currentId();
    // An id of 0 means there is no current row, so the command does nothing.
    if (id == 0) return;
    const bool ok = trapped(
        "Save To File",
        [&] {
            core::db::Connection& db = context_.db();
            const auto name = core::strategy::ProposedExportName(db, id);
            // With no proposed name the strategy has gone, so the step throws and the trap reports
            // it under the given title.
            if (!name) throw std::runtime_error("The strategy " + std::to_string(id) + " no longer exists.");
            const QString chosen =
                context_.ask().saveFileName(this, "Export Strategies", dialogStart(*name), kXmlFilters);
            if (chosen.isEmpty()) {
                core::strategy::SetStrategyFilePath(strategiesFolder());
                return;
            }
            // The export calls back to ask before overwriting an existing file, with "no" as the
            // default answer.
            core::strategy::ExportStrategyFile(db, id, chosen.toStdString(), [this] {
                return context_.ask().askYesNo(this, Prompts::Icon::Warning, "Export Strategies",
                                               q(std::string(core::strategy::kOverwriteQuestion)), false);
            });
        },
        "Export Strategies");
    // A failed export also resets the remembered path; the repaint runs either way.
    if (!ok) core::strategy::SetStrategyFilePath(strategiesFolder());
    grid_->viewport()->update();
}

void frm_Strategies::mnuSaveAllStrategies_Click() {
    trapped(
        "Save All Strategies",
        [&] {
            const auto result = core::strategy::SaveAllStrategies(
                context_.db(), core::startup::Startup().exportAllStrategies);
            context_.ask().message(this, Prompts::Icon::Information, "Export Strategies",
                                   q(core::strategy::SaveAllMessage(result)));
        },
        "Save All Strategies");
}

void frm_Strategies::mnu_edit_properties_Click() {
    editCurrent(false);
}

void frm_Strategies::editCurrent(bool restoreMinimized) {
    const int64_t id = currentId();
    // Nothing happens when no row is current or the editor isn't registered.
    if (id == 0 || !context_.registry.isRegistered(kEditor)) return;
    trapped("Edit", [&] {
        const QString key = QString::number(id);
        // A visible editor for this strategy is brought to the front instead of opening a second
        // one.
        if (QWidget* open = context_.registry.find(kEditor, key); open && open->isVisible()) {
            if (restoreMinimized && open->isMinimized()) open->showNormal();
            open->raise();
            open->activateWindow();
            return;
        }
        WaitCursor wait;
        gui::OpenArgs args;
        args.key = key;
        args.strategyId = id;
        context_.registry.open(kEditor, args);
    });
}

void frm_Strategies::mnu_copy_Click() {
    const int64_t id = currentId();
    if (id == 0) return;
    WaitCursor wait;
    int64_t newId = 0;
    // The clone step writes the new strategy's id into newId and sends its progress lines to the
    // log.
    trapped("Clone", [&] {
        core::db::Connection& db = context_.db();
        core::strategy::CloneAndCompileStrategy(
            db, id, [](std::string_view line) { core::WriteLog(line); }, &newId);
        context_.registry.refreshMainWindow();
    });
    // Runs outside the trap so that the clone's row exists before it is selected.
    RefreshData(1);
    // The copy by the id the copy handed back, never "the last row".
    if (newId > 0 && selectStrategy(newId))
        trapped("Clone", [&] { core::processor::sp_Fill_Strategy(context_.db(), newId, 0); });
    // Ends with the grid sorted by strategy name.
    if (strategyCol_ >= 0) grid_->sortBy(strategyCol_, Qt::AscendingOrder);
}

void frm_Strategies::runResetDialog(int option) {
    const int64_t id = currentId();
    if (id == 0) return;
    // The timer is stopped and busy_ is set while the modal dialog runs, so no refresh touches the
    // grid meanwhile; option 0 is a reset and 1 a deletion.
    busy_ = true;
    timer_->stop();
    {
        frm_Strategies_progbar dialog(context_, id, option, this);
        dialog.exec();
    }
    // The timer restarts at the configured interval once the dialog has closed.
    setTimer(timer_, core::startup::Global().RefreshStrategiesInterval);
    busy_ = false;
}

void frm_Strategies::mnuReset_Click() {
    runResetDialog(0);
}

void frm_Strategies::mnu_deletestrategy_Click() {
    if (currentId() == 0) return;
    runResetDialog(1);
    // busy_ stays set while the list and the main window reload, because RefreshData can process
    // events when the window is hidden.
    busy_ = true;
    RefreshData(1);
    context_.registry.reloadMainStrategies();
    context_.registry.reloadMainHotButtons(1);
    busy_ = false;
}

void frm_Strategies::mnu_hedge_Click() {
    const int64_t id = currentId();
    if (id == 0) return;
    const QString question =
        QString("All open trades of the strategy n.%1 will be hedged.\r\nDo you confirm ?").arg(id);
    if (!context_.ask().askYesNo(this, Prompts::Icon::Question, "Hedge strategy", question, true)) return;
    trapped("Stop & Hedge", [&] {
        const auto result = core::engine::StopAndHedge(context_.db(), id);
        // A hedge that completes stays silent; otherwise the failed step and its error are logged
        // and shown.
        if (result.done) return;
        const std::string text = "Stop & Hedge of strategy " + std::to_string(id) + " stopped at the " +
                                 result.failedStep + ": " + result.error +
                                 ". The steps before it stay done; the strategy is inactive unless that step "
                                 "failed.";
        core::WriteLog("ERROR: (frm_Strategies) " + text);
        context_.ask().message(this, Prompts::Icon::Critical, "Hedge strategy", q(text));
    });
}

void frm_Strategies::mnu_statistic_Click() {
    const int64_t id = currentId();
    if (id == 0) return;
    gui::OpenArgs args;
    args.strategyId = id;
    trapped("Statistics", [&] { context_.registry.open("frm_Statistic", args); });
}

void frm_Strategies::mnu_trades_Click() {
    const int64_t id = currentId();
    if (id == 0) return;
    // Only this strategy, every market, no runner filter, the whole date range.
    gui::OpenArgs args;
    args.strategyId = id;
    // A race id of 0 leaves the trades window unfiltered by market.
    args.raceId = 0;
    trapped("Trades", [&] { context_.registry.open("frm_Trades", args); });
}

void frm_Strategies::mnusearch_Click() {
    QAction* search = findChild<QAction*>("mnusearch");
    trapped("Search", [&] {
        gc::DbGuiValueStore store(context_.db());
        const std::string path = "\\frm_strategies\\boxes";
        // Untick stores a height of 0, while tick restores the stored maximum (empty if none),
        // under the same key the constructor reads.
        if (search->isChecked()) {
            store.write(path, "box0_height", "0");
            search->setChecked(false);
        } else {
            store.write(path, "box0_height", store.text(path, "box0_maxheight").value_or(""));
            search->setChecked(true);
        }
    });
    grid_->viewport()->update();
}

void frm_Strategies::fontChosen(bool family, int itemNumber) {
    // The font choice is stored first, so the reopened window reads it.
    trapped("font", [&] { gui::SaveGridFontChoice(context_.db(), kForm, family, itemNumber); });
    // Closed (placement and columns stored) and opened again through the tray's Strategies item,
    // once this window is gone.
    const WindowContext* context = &context_;
    // The reopen step captures the context and not this, because the window is already deleted
    // when it runs; it returns false when there is no tray window.
    gui::CloseAndReopen(this, context_.registry, kForm, [context] {
        service::frm_SysTray* tray = context->trayWindow();
        if (tray) tray->mStrategies_Click();
        return tray != nullptr;
    });
}

// ---- the activity box

void frm_Strategies::onCheckChanged(const QString& key, bool checked) {
    // The key is the strategy id, captured when the click happened.
    const int64_t id = key.toLongLong();
    {
        WaitCursor wait;
        trapped("activity switch", [&] {
            core::db::Connection& db = context_.db();
            if (!core::engine::SetStrategyActive(db, id, checked)) return;  // a reset or deletion runs
            // Only an activation fills the strategy; a deactivation just stores the switch.
            if (checked) core::processor::sp_Fill_Strategy(db, id, 0);
            context_.registry.reloadMainStrategies();
            // Takes the focus back after the main window's strategy reload.
            activateWindow();
        });
    }
    // Shows what is stored: a refused switch puts the box back.
    RefreshData(1);
}

}  // namespace tarvolen::app::engine
