// The main window's menus, toolbar and header-label commands, the full reload, the search
// request, the day strip and the market arrows.
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/help_viewer.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/frm_main.h"
#include "app/service/frm_systray.h"
#include "core/gui/strategy_lists.h"
#include "core/gui/twips.h"
#include "core/mainwindow/help_file.h"
#include "core/mainwindow/main_state.h"
#include "core/service/maintenance.h"
#include "core/startup/ini.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using core::startup::Global;

// MainRefresh clears this at its start.
bool RefreshEventsRequested = false;

namespace {
// The window a command opens, on its action or button; the command is offered only while that
// window is part of the program.
constexpr const char* kWindowProperty = "opensWindow";
// Commands that go through the tray window.
constexpr const char* kTrayProperty = "needsTray";
// Commands whose work is not part of the program yet.
constexpr const char* kPendingProperty = "notWired";
}  // namespace

// ---- menus ----

QAction* frm_Main::addMenuItem(QMenu* menu, const char* name, const QString& caption,
                               const QKeySequence& shortcut, void (frm_Main::*handler)()) {
    // An empty shortcut leaves the action without one. A null handler leaves the connection to the
    // caller, as the View items below use.
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    if (handler) connect(a, &QAction::triggered, this, handler);
    return a;
}

// Creates the menu bar menus and the popups. The object names set here are what later lookups by
// name rely on, such as buildAnalysisItems finding "mnugrid" on mRightPopup_, so this must run
// before them.
void frm_Main::buildMenus() {
    QMenu* view = menuBar()->addMenu("View");
    view->setObjectName("mnuView");
    // The View items get no handler here; they are connected below through findChild by the names
    // given here.
    addMenuItem(view, "mnuViewStrategies", "Strategies", Qt::Key_F3, nullptr)
        ->setProperty(kWindowProperty, "frm_Strategies");
    addMenuItem(view, "mnuViewTrades", "Trades", Qt::Key_F5, nullptr)
        ->setProperty(kWindowProperty, "frm_Trades");
    addMenuItem(view, "mnuViewStatistics", "Statistics", Qt::Key_F7, nullptr)
        ->setProperty(kWindowProperty, "frm_Statistic");
    view->addSeparator();
    addMenuItem(view, "mnuExit", "Exit Tarvolen", {}, nullptr)->setProperty(kTrayProperty, true);
    // findChild returns the first child with that name, so these names must stay unique among the
    // window's children.
    connect(findChild<QAction*>("mnuViewStrategies"), &QAction::triggered, this,
            [this] { runTrayCommand(&service::frm_SysTray::mStrategies_Click, "frm_Strategies"); });
    connect(findChild<QAction*>("mnuViewTrades"), &QAction::triggered, this,
            [this] { runTrayCommand(&service::frm_SysTray::mBets_Click, "frm_Trades"); });
    connect(findChild<QAction*>("mnuViewStatistics"), &QAction::triggered, this,
            [this] { runTrayCommand(&service::frm_SysTray::mStatistic_Click, "frm_Statistic"); });
    connect(findChild<QAction*>("mnuExit"), &QAction::triggered, this, [this] {
        // The shut-down closes this window: it runs once the menu's handler has returned.
        QPointer<service::frm_SysTray> t = env_.tray ? env_.tray() : nullptr;
        // The QPointer is null if the tray is gone before the lambda is queued. Using the tray as
        // the singleShot context drops the call if the tray is destroyed before it fires.
        if (t) QTimer::singleShot(0, t, [t] { t->mExit_Click(); });
    });

    QMenu* tools = menuBar()->addMenu("Tools");
    tools->setObjectName("mnuTools");
    addMenuItem(tools, "mnuTracer", "System Monitor", Qt::Key_F8, &frm_Main::mnuTracer_Click)
        ->setProperty(kWindowProperty, "frm_Monitor");
    tools->addSeparator();
    addMenuItem(tools, "mnuMasaniello", "Masaniello Calculator", {}, &frm_Main::mnuMasaniello_Click)
        ->setProperty(kWindowProperty, "frm_Masaniello");
    tools->addSeparator();
    addMenuItem(tools, "mnuDbCommand", "Database Command", {}, &frm_Main::mnuDbCommand_Click)
        ->setProperty(kWindowProperty, "frm_DbCommand");
    addMenuItem(tools, "mnu_shirnk_db", "Compact Database", {}, &frm_Main::mnu_shirnk_db_Click)
        ->setProperty(kTrayProperty, true);
    addMenuItem(tools, "mnu_reset_db", "Reset", {}, &frm_Main::mnu_reset_db_Click)
        ->setProperty(kTrayProperty, true);
    tools->addSeparator();
    // Import Forecasts has no window or tray property, so refreshCommandStates never changes its
    // enabled state.
    addMenuItem(tools, "mnuImportBS", "Import Forecasts", {}, &frm_Main::mnuImportBS_Click);
    tools->addSeparator();
    // In a Qt menu caption "&&" shows a literal ampersand instead of marking a shortcut letter.
    QMenu* notes = tools->addMenu("Flags && Notes");
    notes->setObjectName("mnurunnernotesandflags");
    addMenuItem(notes, "mnuImportHorses", "Import", {}, &frm_Main::mnuImportHorses_Click);
    addMenuItem(notes, "mnuExportHorses", "Export", {}, &frm_Main::mnuExportHorses_Click);
    tools->addSeparator();
    addMenuItem(tools, "mnuOptions", "Options", Qt::Key_F9, &frm_Main::mnuOptions_Click)
        ->setProperty(kWindowProperty, "frm_Options");

    QMenu* window = menuBar()->addMenu("Window");
    window->setObjectName("mnuWindow");
    // A checkable item flips its own mark when triggered; the handlers flip it themselves (start-up
    // replays them), so the automatic flip is undone first.
    auto strip = [this, window](const char* name, const QString& caption, const QKeySequence& key,
                                void (frm_Main::*handler)()) {
        QAction* a = addMenuItem(window, name, caption, key, nullptr);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, a, handler] {
            // For example, an unchecked item clicked is checked by Qt, set back to unchecked here,
            // and then left to the handler to check.
            a->setChecked(!a->isChecked());
            (this->*handler)();
        });
        return a;
    };
    mnuShowTotals_ =
        strip("mnu_show_totals", "Show Header", QKeySequence("Ctrl+H"), &frm_Main::mnu_show_totals_Click);
    mnuSearch_ = strip("mnu_search", "Show Search", QKeySequence("Ctrl+S"), &frm_Main::mnu_search_Click);
    mnuShowHotButtons_ = strip("mnuShowHotButtons", "Show Hot Buttons", QKeySequence("Ctrl+B"),
                               &frm_Main::mnuShowHotButtons_Click);
    mnuShowFooter_ =
        strip("mnu_show_footer", "Show Footer", QKeySequence("Ctrl+F"), &frm_Main::mnu_show_footer_Click);

    QMenu* help = menuBar()->addMenu("Help");
    help->setObjectName("mnuHelp");
    addMenuItem(help, "mnuHelpOnline", "Help", {}, &frm_Main::mnuHelpOnline_Click);
    help->addSeparator();
    addMenuItem(help, "mnuAbout", "About", {}, &frm_Main::mnuAbout_Click)
        ->setProperty(kWindowProperty, "frm_About");

    // Every menu re-evaluates which commands are enabled each time it opens, so the states follow
    // registry and tray changes.
    for (QMenu* m : {view, tools, window, help})
        connect(m, &QMenu::aboutToShow, this, &frm_Main::refreshCommandStates);

    // Popups: the grids' menu with its font menus, the hot buttons' menu and the column menus.
    mRightPopup_ = new QMenu(this);
    mRightPopup_->setObjectName("mRightPopup");
    mnuExportRaces_ = mRightPopup_->addAction("Export To .csv");
    mnuExportRaces_->setObjectName("mnuExportRaces");
    connect(mnuExportRaces_, &QAction::triggered, this, &frm_Main::mnuExportRaces_Click);
    mnuTradeDetails_ = mRightPopup_->addAction("View Log");
    mnuTradeDetails_->setObjectName("mnu_trade_details");
    connect(mnuTradeDetails_, &QAction::triggered, this, &frm_Main::mnu_trade_details_Click);
    QMenu* grid = mRightPopup_->addMenu("Grid");
    grid->setObjectName("mnugrid");
    mnuFontFamily_ = grid->addMenu("Font Family");
    mnuFontFamily_->setObjectName("mnufontfamily");
    mnuFontSize_ = grid->addMenu("Font Size");
    mnuFontSize_->setObjectName("mnu_fontsize");
    ddmstrategies_ = new QMenu("Strategies", this);
    ddmstrategies_->setObjectName("ddmstrategies");
    QAction* remove = ddmstrategies_->addAction("Remove");
    remove->setObjectName("mnudisable");
    ddmstrategies_->addSeparator()->setObjectName("trat200000");
    QAction* colour = ddmstrategies_->addAction("Back Color");
    colour->setObjectName("mnuBackgroundColor");
    ddmstrategies_->addSeparator()->setObjectName("tratclear");
    // One connection on the menu covers every action in it, including the strategy entries
    // FillStrategiesMenu adds later.
    connect(ddmstrategies_, &QMenu::triggered, this, &frm_Main::hotButtonMenuTriggered);
    for (size_t i = 0; i < mnuColumns_.size(); ++i) {
        mnuColumns_[i] = new QMenu(this);
        // The first column menu is "mnu_columns" and the others take a number one above their
        // index; for example, index 1 gives "mnu_columns2".
        mnuColumns_[i]->setObjectName(i == 0 ? QString("mnu_columns") : QString("mnu_columns%1").arg(i + 1));
    }
}

// Without a registry no window counts as available.
bool frm_Main::windowAvailable(const QString& name) const {
    return env_.registry && env_.registry->isRegistered(name);
}

// Checks every QAction below this window, including those in the popups parented to it. A pending
// flag disables an action first, then a window property decides, then a tray flag; actions with
// none of these keep their state.
void frm_Main::refreshCommandStates() {
    const bool hasTray = env_.tray && env_.tray();
    for (QAction* a : findChildren<QAction*>()) {
        if (a->property(kPendingProperty).toBool())
            a->setEnabled(false);
        else if (a->property(kWindowProperty).isValid())
            a->setEnabled(windowAvailable(a->property(kWindowProperty).toString()));
        else if (a->property(kTrayProperty).toBool())
            a->setEnabled(hasTray);
    }
    // The order matches toolb_Click's cases 0 to 4, so toolbar button i depends on the same window
    // its click opens.
    const char* toolWindows[5] = {"frm_Strategies", "frm_Statistic", "frm_Trades", "frm_Options",
                                  "frm_Monitor"};
    for (int i = 0; i < 5; ++i) toolb_[size_t(i)]->setEnabled(windowAvailable(toolWindows[i]));
}

// Returns null when the window is not registered or the registry hands back none. Otherwise it
// prepares and shows the window, restores it if minimised and brings it to the front.
QWidget* frm_Main::openRegistered(const QString& name) {
    if (!windowAvailable(name)) return nullptr;
    QWidget* w = env_.registry->get(name);
    if (!w) return nullptr;
    gui::WindowRegistry::prepare(w);
    w->show();
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
    return w;
}

// Registration is checked first, even when the tray will do the work, so an unregistered window is
// never opened through the tray. Without a tray the window is opened directly.
void frm_Main::runTrayCommand(void (service::frm_SysTray::*command)(), const QString& window) {
    if (!windowAvailable(window)) return;
    if (service::frm_SysTray* t = env_.tray ? env_.tray() : nullptr)
        (t->*command)();
    else
        openRegistered(window);
}

// ---- header labels ----

void frm_Main::cr_Lbl_Click(int index) {
    // Handles clicks on the header labels: 0 queues an account-funds request, 12 to 14 toggle
    // display settings and refresh the affected grid, and 19 to 23 choose how many best prices to
    // show.
    auto& g = Global();
    // Turns a setting on when it is 0 and off otherwise, so any nonzero value becomes 0. For
    // example, 0 becomes 1, the label turns blue, and 1 is written to the database.
    auto toggle = [&](int64_t& setting, const char* key, int label) {
        const bool on = setting == 0;
        crLbl_[size_t(label)]->setLabel(on ? cm::kStripBlue : cm::kOffGrey, QString());
        setting = on ? 1 : 0;
        trapped([&] { cm::WriteDisplaySetting(db(), key, on ? 1 : 0); });
    };
    switch (index) {
        case 0:
            trapped([&] { cm::QueueAccountFunds(db()); });
            break;
        case 12:
            toggle(g.RetiredVisible, "retired_visible", 12);
            CloseFloatingPanels();
            RefreshGridNow(2, true);
            laspricedownload = "0";
            break;
        case 13:
            toggle(g.RunnersOrder, "Runners_Order", 13);
            reload_all_runners = 1;
            CloseFloatingPanels();
            RefreshGridNow(2, false);
            laspricedownload = "0";
            break;
        case 14:
            toggle(g.ShowCancelledTrades, "show_cancelled_trades", 14);
            reload_all_trades = 1;
            RefreshGridNow(3, false);
            break;
        case 19:
        case 20:
        case 21:
        case 22:
        case 23: {
            // Labels 19 to 23 give depths 1 to 5; for example, label 21 gives 3.
            const int depth = index - 18;
            g.ShowBestPrices = depth;
            // Only the depth field is filled; the other fields stay 0, and only labels 20 to 23
            // are recoloured.
            const cm::DisplaySettings s{0, 0, 0, depth};
            for (int i = 20; i <= 23; ++i)
                crLbl_[size_t(i)]->setLabel(cm::HeaderLabelColour(i, s), QString());
            ShowBestPriceColumns(depth);
            picInput_->lower();
            picInput_->hide();
            lsPrices_->hide();
            trapped([&] { cm::WriteDisplaySetting(db(), "show_best_prices", depth); });
            picHedge_->hide();
            picCustomValue_->hide();
            picHedge_->lower();
            break;
        }
        default:
            break;
    }
}

// ---- toolbar and menu commands ----

void frm_Main::toolb_Click(int index) {
    // Focus moves to the search button before the command runs.
    btnSearch_->setFocus();
    trapped([&] {
        switch (index) {
            case 0:
                runTrayCommand(&service::frm_SysTray::mStrategies_Click, "frm_Strategies");
                break;
            case 1:
                runTrayCommand(&service::frm_SysTray::mStatistic_Click, "frm_Statistic");
                break;
            case 2:
                runTrayCommand(&service::frm_SysTray::mBets_Click, "frm_Trades");
                break;
            case 3:
                runTrayCommand(&service::frm_SysTray::mOptions_Click, "frm_Options");
                break;
            case 4:
                mnuTracer_Click();
                break;
            default:
                break;
        }
    });
    // The floating panels and drop-downs close after every toolbar click, whatever the index.
    CloseFloatingPanels();
    closeDropDowns();
}

void frm_Main::mnuTracer_Click() {
    runTrayCommand(&service::frm_SysTray::mnu_service_monitor_Click, "frm_Monitor");
}

void frm_Main::mnuMasaniello_Click() {
    openRegistered("frm_Masaniello");
}

// The database window is made application-modal and shown directly, without
// WindowRegistry::prepare.
void frm_Main::mnuDbCommand_Click() {
    if (!windowAvailable("frm_DbCommand")) return;
    QWidget* w = env_.registry->get("frm_DbCommand");
    if (!w) return;
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->raise();
    w->activateWindow();
}

void frm_Main::mnu_shirnk_db_Click() {
    // The compaction closes this window: it runs once the handler has returned. The tray asks
    // for confirmation itself.
    QPointer<service::frm_SysTray> t = env_.tray ? env_.tray() : nullptr;
    if (t) QTimer::singleShot(0, t, [t] { t->askAndShrink(); });
}

void frm_Main::mnu_reset_db_Click() {
    // The reset deletes the bets, not the orders they hold on the exchange: the user is told how
    // many are live there (as the books know them; no window calls the exchange) before answering.
    const QString text =
        "All markets data, trades and bets will be deleted.\r\n"
        "Strategies and options will be kept unchanged.\r\n" +
        QString::fromStdString(core::service::LiveOrdersSentence(db())) +
        "\r\n"
        "Do you want to continue?";
    if (!prompts().askYesNo(this, gui::Prompts::Icon::Warning, "Reset", text, false)) return;
    // The three grids are emptied at once, before the queued reset runs.
    for (int g = 1; g <= 3; ++g)
        if (LV(g)) LV(g)->gridModel()->clearRows();
    firstMarketDate_ = lastMarketDate_ = "2000-01-01";
    crCalIndex = -1;
    // The reset closes and reopens this window: it runs once the handler has returned.
    QPointer<service::frm_SysTray> t = env_.tray ? env_.tray() : nullptr;
    if (t) QTimer::singleShot(0, t, [t] { t->resetTarvolen(); });
}

void frm_Main::mnuOptions_Click() {
    runTrayCommand(&service::frm_SysTray::mOptions_Click, "frm_Options");
}

void frm_Main::mnuAbout_Click() {
    if (!windowAvailable("frm_About")) return;
    // Refresh is paused before the window is fetched and resumed here only when no window comes
    // back; this method does not resume it after showing.
    Global().GuiRefreshPaused = true;
    QWidget* w = env_.registry->get("frm_About");
    if (!w) {
        Global().GuiRefreshPaused = false;
        return;
    }
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    w->raise();
}

void frm_Main::mnuHelpOnline_Click() {
    // A help-file provider in env_ takes precedence over the path built from the start-up
    // settings.
    const QString file =
        env_.helpFile ? env_.helpFile()
                      : QString::fromStdString(
                            cm::HelpFilePath(core::startup::Startup().chmPath, core::startup::ProgramFolder(),
                                             QCoreApplication::applicationDirPath().toStdString())
                                .string());
    // isFile is false both for a missing path and for a directory.
    if (!QFileInfo(file).isFile()) {
        prompts().message(this, gui::Prompts::Icon::Information, "Help",
                          "The help file " + file + " was not found.");
        return;
    }
    gui::ShowHelpWindow(file);
}

// ---- the full reload ----

void frm_Main::MainRefresh(bool refresh_events) {
    // Disables the runners grid and hot buttons and shows the wait picture at once, then queues
    // the reload. Calls made before it runs are merged into one reload.
    CloseFloatingPanels();
    RefreshEventsRequested = false;
    crLbl_[11]->hide();
    if (LV(2)) LV(2)->setEnabled(false);
    for (QPushButton* b : hb_)
        if (b) b->setEnabled(false);
    if (LV(2)) {
        const cm::Rect runners = twipsRect(LV(2));
        // The wait picture is centred over the runners grid, 600 twips below its top.
        moveTwips(picReload_, runners.left + (runners.width - twipsRect(picReload_).width) / 2,
                  runners.top + 600);
    }
    picReload_->raise();
    picReload_->show();
    // The reload runs once the wait picture is painted; calls meanwhile join it.
    mainRefreshEvents_ = mainRefreshEvents_ || refresh_events;
    if (mainRefreshQueued_) return;
    mainRefreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { mainRefreshRest(mainRefreshEvents_); });
}

void frm_Main::mainRefreshRest(bool refresh_events) {
    // The flags are cleared before the work, so a MainRefresh made during it queues a fresh
    // reload.
    mainRefreshQueued_ = false;
    mainRefreshEvents_ = false;
    // Each step runs in its own trapped call, so the later steps and the re-enabling below are not
    // inside an earlier step's call.
    trapped([&] {
        QVector<gui::StrategyFilterEntry> strategies;
        for (const auto& s : gc::ReadHotButtonStrategies(db()))
            strategies.push_back({s.id, QString::fromStdString(s.descr)});
        gui::FillStrategiesMenu(ddmstrategies_, strategies);
    });
    trapped([&] { LoadStrategiesGrid(0); });
    trapped([&] { LoadHotButtons(btn, false); });
    trapped([&] { layoutSearchStrip(twipsRect(picTool_[1]).left); });
    if (refresh_events) trapped([&] { btn_Search_Click(0); });
    picReload_->hide();
    if (LV(2)) LV(2)->setEnabled(true);
    for (int i = 1; i <= 16; ++i)
        if (hb_[size_t(i)]) hb_[size_t(i)]->setEnabled(true);
    // "ALL" is offered only while the window works per strategy.
    hb_[0]->setEnabled(Global().StrategyDistinctEnable == 1);
    crLbl_[11]->show();
}

// ---- search ----

// ---- day strip ----

void frm_Main::crCalOne_Click() {
    // Toggles the day strip and, when it is shown, places it under the day button: 15 twips left
    // of the button and 15 below its bottom, measured from the header's corner.
    QWidget* days = picTool_[2];
    days->setVisible(days->isHidden());
    if (days->isHidden()) return;
    days->raise();
    const cm::Rect one = twipsRect(crCalOne_);
    const cm::Rect header = twipsRect(picTool_[0]);
    moveTwips(days, header.left + one.left - 15, header.top + one.bottom() + 15);
}

void frm_Main::cmd_CloseCal_Click() {
    picTool_[2]->hide();
    if (LV(1)) LV(1)->setFocus();
}

// ---- market arrows ----

void frm_Main::btn_NextRace_Click(int index) {
    // Index 0 moves to the previous market and 1 to the next, staying put at either end; the
    // current column is kept, and -1 becomes 0. With no current row, index 1 moves to row 0
    // because -1 + 1 is below the count.
    if (gui::Grid* markets = LV(1)) {
        const int row = markets->currentIndex().row();
        const int col = std::max(0, markets->currentIndex().column());
        const int count = markets->gridModel()->rowCount();
        if (index == 0 && row > 0) markets->setCurrentIndex(markets->gridModel()->index(row - 1, col));
        if (index == 1 && row + 1 < count)
            markets->setCurrentIndex(markets->gridModel()->index(row + 1, col));
    }
    CloseFloatingPanels();
}

}  // namespace tarvolen::app::mainwindow
