/*
 * Shows trading statistics per day, month or year for one strategy or group, with a filter panel
 * above the grid and a right-click menu. A search copies the chosen unit, strategy id and group
 * name into members, reads the rows at once on the UI thread, and starts the timer. Each later
 * tick runs the same query as a background read and applies its rows when they arrive. Both paths
 * end in applyStatistics, which merges the rows into the grid by key, wrapped in refreshStep,
 * which logs a repeated failure once. The menu toggles the filter panel, exports to CSV, opens the
 * Trades window on a row's date range and changes the font; closing saves the grid layout.
 */
#include "app/records/frm_statistic.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/grid_window_menus.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/window_helpers.h"
#include "app/records/grid_csv_export.h"
#include "app/records/records_common.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/strategy_lists.h"
#include "core/gui/twips.h"
#include "core/records/statistics.h"
#include "core/startup/ini.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::records {

namespace gc = core::gui;
namespace cr = core::records;

namespace {

// The most rows the keyed refresh keeps in the grid.
constexpr int kMaxRows = 99999;
constexpr const char* kForm = "frm_Statistic";
// The settings section that holds the filter panel's current and maximum heights.
constexpr const char* kBoxes = "\\frm_statistic\\boxes";

// Each row's eleven values are listed in a fixed order that must stay aligned with the column
// names StatisticColumns returns.
gui::VectorRecordSource records(const std::vector<cr::StatisticRow>& rows) {
    QStringList columns;
    for (const auto& c : cr::StatisticColumns()) columns << q(c);
    QVector<QVector<QVariant>> values;
    values.reserve(int(rows.size()));
    for (const auto& r : rows)
        values.push_back({q(r.date), qlonglong(r.totalTrades), qlonglong(r.winningTrades), r.winPerc,
                          r.investment, r.pl, r.fees, r.netPl, r.roi, q(r.dateStart), q(r.dateEnd)});
    return gui::VectorRecordSource(columns, values);
}

// What the last search chose, as the read takes it (also on the background thread).
struct StatisticQuery {
    // The fields are copies of the window's search choices, so a read on the background thread
    // does not see a later search change them.
    int unit = 0;
    int64_t strategy = 0;
    std::string group;
    std::vector<cr::StatisticRow> read(core::db::Connection& db) const {
        const auto period = unit == 2   ? cr::StatisticPeriod::Year
                            : unit == 1 ? cr::StatisticPeriod::Month
                                        : cr::StatisticPeriod::Day;
        const core::Clock& clock = core::Clock::program();
        // A group by its name; anything else by id (the separator's id names no strategy).
        return !group.empty() ? cr::fun_tbl_StatisticGrp(db, period, group, clock)
                              : cr::fun_tbl_Statistic(db, period, strategy, clock);
    }
};

}  // namespace

frm_Statistic::frm_Statistic(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(kForm);
    setWindowTitle("Statistics");
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(128, 129, 128));
    setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The filter panel: strategy (or group) and unit.
    picture1_ = new QWidget(this);
    picture1_->setObjectName("Picture1_0");
    auto* filters = new QHBoxLayout(picture1_);
    filters->setContentsMargins(8, 4, 8, 4);
    auto* strategyLabel = new QLabel("STRATEGY", picture1_);
    QFont bold = strategyLabel->font();
    bold.setBold(true);
    strategyLabel->setFont(bold);
    strategies_ = new QComboBox(picture1_);
    strategies_->setObjectName("lst_Strategy");
    strategies_->setMinimumWidth(320);
    auto* unitLabel = new QLabel("TIME INTERVAL", picture1_);
    unitLabel->setFont(bold);
    auto* unitGroup = new QButtonGroup(this);
    const char* captions[] = {"Day", "Month", "Year"};
    filters->addWidget(strategyLabel);
    filters->addWidget(strategies_);
    filters->addSpacing(24);
    filters->addWidget(unitLabel);
    for (int i = 0; i < 3; ++i) {
        units_[i] = new QRadioButton(captions[i], picture1_);
        units_[i]->setObjectName(QString("radio_unit_%1").arg(i));
        unitGroup->addButton(units_[i], i);
        filters->addWidget(units_[i]);
    }
    filters->addStretch(1);
    auto* search = new QPushButton("Search", picture1_);
    search->setObjectName("btn_Search");
    // The button stays hidden but is still connected to btn_Search_Click; searches come from the
    // filter controls, openOnStrategy and prepareToShow.
    search->setVisible(false);
    layout->addWidget(picture1_);

    popup_ = new QMenu(this);
    popup_->setObjectName("mRightPopup");
    QAction* searchItem = popup_->addAction("Search");
    searchItem->setObjectName("mnusearch");
    // Checkable: its tick mirrors whether the filter panel is open, as set at load and read by
    // mnusearch_Click.
    searchItem->setCheckable(true);
    connect(searchItem, &QAction::triggered, this, [this] { mnusearch_Click(); });
    QAction* csv = popup_->addAction("Export To .csv");
    csv->setObjectName("mnu_csv");
    connect(csv, &QAction::triggered, this, [this] { mnu_csv_Click(); });
    popup_->addSeparator();
    QAction* trades = popup_->addAction("View Trades");
    trades->setObjectName("mnuviewtrades");
    connect(trades, &QAction::triggered, this, [this] { mnuviewtrades_Click(); });
    popup_->addSeparator();
    const gui::GridWindowMenus menus =
        gui::AddGridMenus(popup_, this, [this](bool family, int item) { fontChosen(family, item); });
    fontFamilyMenu_ = menus.fontFamily;
    fontSizeMenu_ = menus.fontSize;
    columnsMenu_ = menus.columns;

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    connect(timer_, &QTimer::timeout, this, [this] { tickStatistics(); });
    background_ = std::make_unique<gui::BackgroundRead>(this);

    // If grid_ is still null after these steps, a plain grid is created below, so the settings and
    // connections that follow always have one.
    Trapped(kForm, "Load", [&] {
        core::db::Connection& db = context_.db();
        gc::SqlGridFieldSource fields(db);
        gc::DbGuiValueStore store(db);
        gui::GridWindow parts = gui::OneGridWindow(kForm, this, layout, grid_, columnsMenu_);
        parts.formatSettings = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
        gui::SetupGridColumns(parts, fields, store, flags_);
        // The strategies, "ALL STRATEGIES" and the groups; Day.
        QVector<gui::StrategyFilterEntry> entries;
        for (const auto& e : gc::ReadStrategyFilter(db, kForm))
            entries.push_back({e.id, q(e.descr), q(e.group)});
        gui::FillStrategyFilter(strategies_, entries);
        units_[0]->setChecked(true);
        // The menu's tick follows the stored panel height: any height above 0 counts as open.
        searchItem->setChecked(store.number(kBoxes, "box0_height", 0).value_or(0) > 0);
        applyBoxHeight();
        gui::LoadWindowPosition(this, store);
    });
    if (!grid_) {
        grid_ = new gui::Grid(this);
        grid_->setObjectName("LV_1");
        layout->addWidget(grid_, 1);
    }
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setStyleSheet("QTableView { background: white; alternate-background-color: white; }");

    // A change of strategy or unit searches at once, once the window shows.
    connect(strategies_, &QComboBox::activated, this, [this](int) {
        // The isVisible check keeps choices made before the window shows from starting a search;
        // prepareToShow runs the first one.
        if (isVisible()) btn_Search_Click(0);
    });
    connect(unitGroup, &QButtonGroup::idClicked, this, [this](int) {
        if (isVisible()) btn_Search_Click(0);
    });
    connect(search, &QPushButton::clicked, this, [this] { btn_Search_Click(0); });
    connect(grid_, &gui::Grid::cellRightClick, this, [this](int, int, const QPoint& at) {
        preparePopup();
        popup_->popup(at);
    });
}

frm_Statistic::~frm_Statistic() = default;

void frm_Statistic::applyBoxHeight() {
    gc::DbGuiValueStore store(context_.db());
    // The panel's stored height in twips, or 630 when none is stored; a stored 0 hides the panel,
    // as the menu's Search item does when it is unticked.
    const int height = gc::TwipsToPixels(store.number(kBoxes, "box0_height", 630).value_or(630));
    picture1_->setFixedHeight(std::max(0, height));
    picture1_->setVisible(height > 0);
}

// ---- search and refresh

void frm_Statistic::btn_Search_Click(int index) {
    if (index == 0) {
        WaitCursor wait;
        // The unit, strategy id and group name are captured here and used by every later refresh
        // and tick until the next search, whatever the controls show in the meantime.
        unitTag_ = units_[2]->isChecked() ? 2 : units_[1]->isChecked() ? 1 : 0;
        const int chosen = strategies_->currentIndex();
        // The chosen index is also kept as the combo's tag property.
        strategies_->setProperty("tag", chosen);
        strategyTag_ = chosen >= 0 ? strategies_->itemData(chosen).toLongLong() : 0;
        groupTag_ = chosen >= 0
                        ? strategies_->itemData(chosen, gui::kStrategyGroupRole).toString().toStdString()
                        : std::string();
        searched_ = true;
        // For an item whose id is kStrategyGroupBase, the choices are stored but no read runs now;
        // the timer below still starts, so ticks read with them.
        if (strategyTag_ != gui::kStrategyGroupBase) {
            reload_all = 1;
            RefreshStatistics(1);
        }
    }
    // The timer is restarted on every call, also when index is not 0, with the current statistics
    // interval.
    SetTimer(timer_, core::startup::Global().RefreshStatisticsInterval);
}

void frm_Statistic::RefreshStatistics(int) {
    // Nothing is read before the first search has stored its choices.
    if (!searched_) return;
    // What a tick has in flight would be older than this.
    background_->forget();
    // Reads synchronously on the UI thread, unlike a tick; the timing started here is stopped in
    // applyStatistics.
    refreshStep([&] {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:statistic");
        applyStatistics(readStatistics(db));
    });
}

void frm_Statistic::tickStatistics() {
    // A tick is skipped while the previous background read is still running, so reads never pile
    // up.
    if (!searched_ || background_->busy()) return;
    refreshStep([&] {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:statistic");
        background_->start<std::vector<cr::StatisticRow>>(
            db,
            [query = StatisticQuery{unitTag_, strategyTag_, groupTag_}](core::db::Connection& c) {
                return query.read(c);
            },
            [this](std::vector<cr::StatisticRow>& rows) { refreshStep([&] { applyStatistics(rows); }); },
            [this](std::exception_ptr e) { refreshStep([&] { std::rethrow_exception(e); }); });
    });
}

std::vector<cr::StatisticRow> frm_Statistic::readStatistics(core::db::Connection& db) const {
    return StatisticQuery{unitTag_, strategyTag_, groupTag_}.read(db);
}

void frm_Statistic::applyStatistics(const std::vector<cr::StatisticRow>& rows) {
    core::db::Connection& db = context_.db();
    gui::VectorRecordSource source = records(rows);
    gui::KeyedRefreshOptions options;
    // Rows beyond kMaxRows are not kept, and new rows are appended at the bottom rather than the
    // top.
    options.rowLimit = kMaxRows;
    options.addAtTop = false;
    options.compareVisibleOnly = false;  // Date Start and Date End stay current for View Trades
    options.sourceByRstId = false;
    gui::KeyedGridRefresh refresh(*grid_, options);
    // reload_all is passed through to the refresh; a search through openOnStrategy sets it to 1,
    // and so does any search whose chosen id is not kStrategyGroupBase.
    refresh.run(source, reload_all);
    gui::GridModel* model = grid_->gridModel();
    const int dateCol = model->columnIndex("Date");
    if (dateCol >= 0) {
        // The Date header carries the row count, for example "Date (31)" for the days of a month;
        // it is rewritten only when the text differs.
        const QString header = QString("Date (%1)").arg(model->rowCount());
        if (model->headerData(dateCol, Qt::Horizontal, Qt::DisplayRole).toString() != header)
            model->setHeaderText(dateCol, header);
    }
    // The first successful refresh shows the window, and processEvents lets pending events run
    // before it appears.
    if (!isVisible()) {
        QCoreApplication::processEvents();
        show();
    }
    core::db::sp_TimingStop(db, "gui:statistic");
    // Clearing the last error lets the next failure be logged again even if it matches an earlier
    // one.
    lastRefreshError_.clear();
}

void frm_Statistic::refreshStep(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        // The rows already changed stay; the next tick starts afresh. A failure repeated at every
        // tick is logged once.
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_Statistic", e);
    }
}

void frm_Statistic::openOnStrategy(int64_t strategyId) {
    // If the strategy is not in the list, the current selection stays and that one is searched.
    const int i = strategies_->findData(QVariant::fromValue<qlonglong>(strategyId));
    if (i >= 0) strategies_->setCurrentIndex(i);
    reload_all = 1;
    btn_Search_Click(0);
}

void frm_Statistic::retarget(const gui::OpenArgs& args) {
    // An id of 0 leaves the window as it is.
    if (args.strategyId != 0) openOnStrategy(args.strategyId);
}

void frm_Statistic::prepareToShow() {
    // Clearing the Tag property means closeEvent saves the grid layout unless the property is set
    // to "[error]" again.
    setProperty("Tag", QString());
    btn_Search_Click(0);
}

void frm_Statistic::applyRefreshTimers() {
    SetTimerInterval(timer_, core::startup::Global().RefreshStatisticsInterval);
}

// ---- the menu

void frm_Statistic::preparePopup() {
    Trapped(kForm, "menu", [&] {
        gc::DbGuiValueStore store(context_.db());
        gui::TickFontMenus(store, kForm, 1, fontFamilyMenu_, fontSizeMenu_);
    });
    const QModelIndex current = grid_->currentIndex();
    // View Trades needs a current row, for its dates, and a registered Trades window.
    findChild<QAction*>("mnuviewtrades")
        ->setEnabled(current.isValid() && context_.registry.isRegistered("frm_Trades"));
}

void frm_Statistic::mnuviewtrades_Click() {
    const QModelIndex current = grid_->currentIndex();
    if (!current.isValid()) return;
    gui::GridModel* model = grid_->gridModel();
    // Both date columns must exist in the grid; without either of them nothing opens.
    const int from = model->columnIndex("Date Start"), to = model->columnIndex("Date End");
    if (from < 0 || to < 0) return;
    gui::OpenArgs args;
    // The chosen item's identifier as it stands: the Trades window selects the strategy it names,
    // and keeps its own selection for a group, which its list does not hold.
    args.strategyId = strategyTag_;
    args.raceId = 0;
    // The dates are passed as the row's text, so the Trades window receives exactly what the grid
    // holds.
    args.dateFrom = model->value(current.row(), from).toString();
    args.dateTo = model->value(current.row(), to).toString();
    Trapped(kForm, "View Trades", [&] { context_.registry.open("frm_Trades", args); });
}

void frm_Statistic::mnu_csv_Click() {
    // The export is stamped with today's date as yyyy-MM-dd, and numbers use the locale's decimal
    // separator.
    gui::ExportGridToCsv(this, *grid_, StatisticsCsvSettings(), StatisticsCsv_path(), CsvExportFolder(),
                         q(core::startup::Startup().DecimalSeparator),
                         QDate::currentDate().toString("yyyy-MM-dd"), context_.ask());
}

void frm_Statistic::mnusearch_Click() {
    QAction* search = findChild<QAction*>("mnusearch");
    Trapped(kForm, "Search", [&] {
        gc::DbGuiValueStore store(context_.db());
        // The click has already turned the tick: ticked opens the panel to its maximum height.
        if (search->isChecked())
            store.write(kBoxes, "box0_height", store.text(kBoxes, "box0_maxheight").value_or(""));
        else
            store.write(kBoxes, "box0_height", "0");
        // Applies the height just written, which shows or hides the panel.
        applyBoxHeight();
    });
    // Repaints the grid after the panel's height has changed.
    grid_->viewport()->update();
}

void frm_Statistic::fontChosen(bool family, int itemNumber) {
    // The font choice is stored first, so the reopened window loads it.
    Trapped(kForm, "font", [&] { gui::SaveGridFontChoice(context_.db(), kForm, family, itemNumber); });
    // Closed (placement and columns stored) and opened again through the tray's Statistic item.
    const WindowContext* context = &context_;
    // The callback reopens the window through the tray's Statistic item and reports false when
    // there is no tray window.
    gui::CloseAndReopen(this, context_.registry, kForm, [context] {
        service::frm_SysTray* tray = context->trayWindow();
        if (tray) tray->mStatistic_Click();
        return tray != nullptr;
    });
}

void frm_Statistic::closeEvent(QCloseEvent* event) {
    // The timer stops first, so no tick runs while the layout is saved or after the window is
    // gone.
    timer_->stop();
    // A window marked "[error]" closes without saving its layout.
    if (property("Tag").toString() != "[error]") {
        Trapped(kForm, "Unload",
                [&] { gui::SaveGridWindow(this, context_.db(), kForm, grid_, columnsMenu_, flags_); });
    }
    event->accept();
}

}  // namespace tarvolen::app::records
