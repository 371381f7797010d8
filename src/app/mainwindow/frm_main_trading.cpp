// The main window's trading commands: the hedge panel beside a runner or trade, the grids'
// right-click menu and its market, runner and trade commands, the hedge-all button, the
// chart-and-notes panel following the runners grid, and the horse notes file.
#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/prompts.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/chart_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/frm_main.h"
#include "app/mainwindow/grid_context_menu.h"
#include "app/mainwindow/hedge_panel.h"
#include "app/mainwindow/main_error_trap.h"
#include "app/mainwindow/notes_file_dialogs.h"
#include "core/db/connection.h"
#include "core/mainwindow/flags.h"
#include "core/mainwindow/market_commands.h"
#include "core/mainwindow/runner_commands.h"
#include "core/mainwindow/trade_commands.h"
#include "core/startup/ini.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
using cm::MenuItem;
using core::startup::Global;
using Icon = gui::Prompts::Icon;

namespace {

// Gives the stored value as text, not the displayed one (see shown). An unknown column or an
// out-of-range row gives an empty string, so callers need no checks of their own.
QString cell(gui::GridModel* model, int row, const char* key) {
    const int c = model->columnIndex(key);
    return c >= 0 && row >= 0 && row < model->rowCount() ? model->value(row, c).toString() : QString();
}

// The text the grid shows in a cell.
QString shown(gui::GridModel* model, int row, const char* key) {
    const int c = model->columnIndex(key);
    return c >= 0 && row >= 0 && row < model->rowCount()
               ? model->data(model->index(row, c), Qt::DisplayRole).toString()
               : QString();
}

// The fields are filled in the order market id, selection id, runner name, pedigree and note; any
// missing column leaves its field empty.
ChartPanel::Runner chartRunner(gui::GridModel* model, int row) {
    return {cell(model, row, "bfmarketid_w_j"), cell(model, row, "bfselectionid"), cell(model, row, "Runner"),
            cell(model, row, "Pedigree_hidden"), cell(model, row, "note_hidden")};
}

// The exchange's page about its charges, opened by a click on the day's fees.
constexpr const char* kChargesPage = "https://www.betfair.com/aboutUs/Betfair.Charges/";

// Runs `clicked` on a press of the left mouse button over the watched widget.
class ClickFilter final : public QObject {
  public:
    // The filter is given a parent, so it is deleted together with that parent.
    ClickFilter(QObject* parent, std::function<void()> clicked)
        : QObject(parent), clicked_(std::move(clicked)) {}
    // The event is passed on to the base filter and its result is returned, so the press is not
    // consumed and the widget still receives it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            clicked_();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> clicked_;
};

// The configured folder is used as it stands; otherwise the path is export/xml under the program
// folder, with a trailing slash added.
QString xmlExportFolder() {
    const std::string& folder = core::startup::Startup().ExportXmlFolder;
    if (!folder.empty()) return QString::fromStdString(folder);
    return QString::fromStdString((core::startup::ProgramFolder() / "export" / "xml").string() + "/");
}

}  // namespace

// Gives the key of the grid's current row as a number. It gives nullopt when the grid is missing,
// there is no valid current index, the row is past the model's end, or the key does not parse as
// an integer. Every menu command here uses it to pick the selected market, runner or trade.
std::optional<int64_t> frm_Main::currentRowKey(int grid) const {
    gui::Grid* g = LV(grid);
    if (!g) return std::nullopt;
    const QModelIndex i = g->currentIndex();
    if (!i.isValid() || i.row() >= g->gridModel()->rowCount()) return std::nullopt;
    bool ok = false;
    const qlonglong key = g->gridModel()->rowKey(i.row()).toLongLong(&ok);
    return ok ? std::optional<int64_t>(key) : std::nullopt;
}

// Every menu command runs through MainWindowCommand with the window's prompts, so they all share
// one form of handling.
void frm_Main::guiCommand(const std::function<void()>& command) {
    MainWindowCommand(prompts(), this, command);
}

// ---- building ----

void frm_Main::buildTrading() {
    // The "mnugrid" submenu is used without a null check, so the popup must contain it before this
    // runs.
    auto* gridMenu = mRightPopup_->findChild<QMenu*>("mnugrid");
    contextMenu_ = std::make_unique<GridContextMenu>(mRightPopup_, mnuExportRaces_, mnuTradeDetails_,
                                                     gridMenu->menuAction());
    // Connects one menu item to a command, which is moved into the slot and runs through
    // guiCommand each time the item is triggered.
    auto on = [this](MenuItem item, std::function<void()> command) {
        connect(contextMenu_->action(item), &QAction::triggered, this,
                [this, command = std::move(command)] { guiCommand(command); });
    };
    // Markets.
    auto market = [this](std::function<void(core::db::Connection&, int64_t)> command) {
        return [this, command = std::move(command)] {
            if (const auto key = currentRowKey(1)) command(db(), *key);
        };
    };
    on(MenuItem::AbandonRace, market([](auto& db, int64_t id) { cm::AbandonEvent(db, id); }));
    on(MenuItem::AbandonMeeting, market([](auto& db, int64_t id) { cm::AbandonMeeting(db, id); }));
    on(MenuItem::Exclude, market([](auto& db, int64_t id) { cm::ExcludeEvent(db, id); }));
    on(MenuItem::RecalcReturns, market([](auto& db, int64_t id) { cm::RecalcReturns(db, id); }));
    on(MenuItem::RefreshPrices, market([](auto& db, int64_t id) { cm::RefreshMarket(db, id); }));
    // Runners.
    connect(contextMenu_->action(MenuItem::RunnerHedge), &QAction::triggered, this,
            &frm_Main::mnu_runner_hedge_Click);
    // Each flag item sets the matching flag value on the current runner.
    const std::pair<MenuItem, int> flags[] = {{MenuItem::FlagRed, cm::kFlagRed},
                                              {MenuItem::FlagBlack, cm::kFlagBlack},
                                              {MenuItem::FlagNone, cm::kFlagNone}};
    for (const auto& [item, flag] : flags) {
        // The init-capture copies the structured binding into the lambda, since the binding itself
        // is a loop local.
        on(item, [this, flag = flag] {
            if (const auto key = currentRowKey(2)) cm::SetRunnerFlag(db(), *key, flag);
            // The runners grid shows the flag at once, also when there was no runner.
            RefreshMainGrid(2);
        });
    }
    connect(contextMenu_->action(MenuItem::EditHorseNote), &QAction::triggered, this,
            &frm_Main::mnu_edit_horse_note_Click);
    // Trades.
    const std::pair<MenuItem, cm::BetPersistence> persistence[] = {
        {MenuItem::PersistenceVoid, cm::BetPersistence::Lapse},
        {MenuItem::PersistenceSp, cm::BetPersistence::MarketOnClose},
        {MenuItem::PersistenceKeep, cm::BetPersistence::Persist}};
    // Each persistence item acts only on a trade with a positive key.
    for (const auto& [item, p] : persistence) {
        on(item, [this, item = item, p = p] {
            const auto key = currentRowKey(3);
            if (!key || *key <= 0) return;
            // An SP bet of the trade gets no change (the exchange refuses one): say so, as Cancel does.
            std::string refused;
            cm::SetTradePersistence(db(), *key, p, &refused);
            if (!refused.empty()) {
                // The warning's title is the menu item's caption from the item table.
                const std::string_view caption = cm::ContextMenuItem(item).caption;
                prompts().message(this, Icon::Warning,
                                  QString::fromUtf8(caption.data(), qsizetype(caption.size())),
                                  QString::fromStdString(refused));
            }
        });
    }
    connect(contextMenu_->action(MenuItem::Hedge), &QAction::triggered, this, &frm_Main::mnu_hedge_Click);
    connect(contextMenu_->action(MenuItem::DeleteUnmatched), &QAction::triggered, this,
            &frm_Main::mnu_delete_unmatched_Click);
    // Close accepts any parsed key, whereas recheck, persistence and cancel all require one above
    // zero.
    on(MenuItem::CloseTrade, [this] {
        if (const auto key = currentRowKey(3)) cm::CloseTrade(db(), *key);
    });
    on(MenuItem::RecheckTrade, [this] {
        if (const auto key = currentRowKey(3); key && *key > 0) cm::RecheckTrade(db(), *key);
    });
    // The preset comes in the user's number format, and the answer is parsed in the same format.
    // No preset means no prompt. A warning appears only when the edit was not done and there is a
    // message to show.
    on(MenuItem::EditPnl, [this] {
        const auto key = currentRowKey(3);
        if (!key) return;
        const cm::UserNumberFormat format = userFormat();
        const auto preset = cm::TradePnlPreset(db(), *key, format);
        if (!preset) return;
        const QString answer = prompts().inputText(this, "Edit trade P&L", "Insert net P&L result",
                                                   QString::fromStdString(*preset));
        const cm::CommandResult r = cm::EditTradePnl(db(), *key, answer.toStdString(), format);
        if (!r.done && !r.message.empty())
            prompts().message(this, Icon::Warning, "Edit trade P&L", QString::fromStdString(r.message));
    });
    // The hedge-all button runs pl_btn_Click; hedgeButtonCheck later enables it again.
    connect(plBtn_, &QPushButton::clicked, this, &frm_Main::pl_btn_Click);
    // The day's fees: the exchange's page about its charges (the balance asks for fresh funds).
    lblMoney_[3]->installEventFilter(new ClickFilter(
        lblMoney_[3], [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kChargesPage))); }));
}

// ---- the grids' menu ----

void frm_Main::ShowGridPopupMenu(int grid) {
    // All floating panels are hidden first, so none of them stays over the grid behind the menu.
    lsPrices_->hide();
    picHedge_->hide();
    picCustomValue_->hide();
    picHedge_->lower();
    const std::optional<int64_t> key = currentRowKey(grid);
    cm::ContextMenuRow row;
    // hasRow is set before the read, so even if the read fails the menu still knows whether a row
    // is selected.
    row.hasRow = key.has_value();
    // A failed read leaves the facts unknown; the menu pops up in any case.
    trapped([&] { row = cm::ReadContextMenuRow(db(), grid, key); });
    // The previous state goes in as well. Trade details stays enabled only if the computed state
    // allows it and the frm_Bets window exists.
    cm::ContextMenuState state = cm::ComputeContextMenu(grid, row, contextMenu_->state());
    // The trade's log only where its window is part of the program.
    state[MenuItem::TradeDetails].enabled =
        state[MenuItem::TradeDetails].enabled && windowAvailable("frm_Bets");
    contextMenu_->apply(state);
    showAnalysisItems(grid);
    trapped([&] { gui::TickFontMenus(store(), cm::kMainForm, grid, mnuFontFamily_, mnuFontSize_); });
    // The menu opens at the mouse position without blocking.
    mRightPopup_->popup(QCursor::pos());
}

// ---- hedges ----

void frm_Main::ShowHedgePanel(int grid, int row, int col, double, double) {
    // Works only for the runners grid (2) and the trades grid (3), for a row inside the model, and
    // for a key that parses as a number; the two trailing numbers are not used.
    gui::Grid* g = LV(grid);
    if (!g || (grid != 2 && grid != 3)) return;
    gui::GridModel* model = g->gridModel();
    if (row < 0 || row >= model->rowCount()) return;
    bool ok = false;
    const int64_t key = model->rowKey(row).toLongLong(&ok);
    if (!ok) return;

    HedgePanel::Opening o;
    o.grid = grid;
    o.marketStatus = crLbl_[4] ? crLbl_[4]->Caption : QString();
    const QString number = cell(model, row, "Num").trimmed();
    // A Num of " 7 " gives the prefix "7 - "; an empty Num or "0" gives no prefix.
    const QString prefix = number.isEmpty() || number == "0" ? QString() : number + " - ";
    if (grid == 2) {
        // Only the text before the first '|' of the runner's displayed name goes into the caption.
        o.caption = prefix + shown(model, row, "Runner").section('|', 0, 0);
        const int64_t strategy = CurrentStrategy().toLongLong();
        o.target.raceId = FocusedRaceId;
        o.target.horseId = key;
        o.target.strategyId = cm::HedgeStrategy(strategy, Global().StrategyDistinctEnable == 1);
    } else {
        o.caption = prefix + shown(model, row, "Trade");
        o.target.tradeId = key;
        // Reads a numeric column and gives 0 when the column is missing or the value is not
        // numeric. nothingMatched is true only when both matched sizes are zero.
        auto matched = [&](const char* column) {
            const int c = model->columnIndex(column);
            return c >= 0 ? gui::GridModel::toNumber(model->value(row, c)).value_or(0) : 0.0;
        };
        o.nothingMatched = matched("Matched Back Size") == 0 && matched("Matched Lay Size") == 0;
    }
    // Both read the persists label: its "Tag" property of "1" marks an SP market, and its text of
    // "1" enables persistence.
    o.spMarket = lblPersists_->property("Tag").toString() == "1";
    o.persistenceEnabled = lblPersists_->text() == "1";
    // With strategy "0" the panel is always treated as active.
    o.strategyActive = CurrentStrategy() == "0" || strategyActive();
    // The panel is opened with its data first, then placed beside the cell; the other panels are
    // hidden before it is shown.
    picHedge_->open(o);
    picHedge_->place(placementBeside(picHedge_, grid, row, col));
    picInput_->lower();
    picInput_->hide();
    lsPrices_->hide();
    picCustomValue_->hide();
    picHedge_->showPanel();
}

// Hedges the current runner in the focused race under the current strategy. Any result that is not
// done is reported as information.
void frm_Main::mnu_runner_hedge_Click() {
    guiCommand([this] {
        const auto key = currentRowKey(2);
        if (!key) return;
        const cm::CommandResult r = cm::HedgeRunner(db(), FocusedRaceId, *key, CurrentStrategy().toLongLong(),
                                                    Global().StrategyDistinctEnable == 1);
        if (!r.done) prompts().message(this, Icon::Information, "Hedge", QString::fromStdString(r.message));
    });
}

// Requests a hedge for the current trade, reporting a result that is not done.
void frm_Main::mnu_hedge_Click() {
    guiCommand([this] {
        const auto key = currentRowKey(3);
        if (!key) return;
        const cm::CommandResult r = cm::RequestTradeHedge(db(), *key);
        if (!r.done) prompts().message(this, Icon::Information, "Hedge", QString::fromStdString(r.message));
    });
}

// Cancels the unmatched bets of a trade with a positive key, and shows any refusal text under the
// title "Cancel".
void frm_Main::mnu_delete_unmatched_Click() {
    guiCommand([this] {
        const auto key = currentRowKey(3);
        if (!key || *key <= 0) return;
        std::string refused;
        cm::CancelTradeBets(db(), *key, &refused);
        if (!refused.empty())
            prompts().message(this, Icon::Warning, "Cancel", QString::fromStdString(refused));
    });
}

// The button stays disabled when no race is focused. The floating panels are hidden after the
// command, whatever its outcome.
void frm_Main::pl_btn_Click() {
    // Enabled again by the runners refresh once the request is taken up: no second click meanwhile.
    plBtn_->setEnabled(false);
    guiCommand([this] {
        if (FocusedRaceId <= 0) return;
        const cm::CommandResult r = cm::HedgeAllRunners(db(), FocusedRaceId, CurrentStrategy().toLongLong(),
                                                        Global().StrategyDistinctEnable == 1);
        if (!r.done) prompts().message(this, Icon::Information, "Hedge", QString::fromStdString(r.message));
    });
    picInput_->lower();
    picInput_->hide();
    lsPrices_->hide();
    picHedge_->lower();
    picHedge_->hide();
    picCustomValue_->hide();
}

// ---- the chart and notes ----

void frm_Main::mnu_edit_horse_note_Click() {
    // Acts only while the chart panel is hidden and the runners grid has a current row.
    guiCommand([this] {
        gui::Grid* runners = LV(2);
        if (!runners || !runners->currentIndex().isValid() || !picGraph_->isHidden()) return;
        const ChartPanel::Runner runner = chartRunner(runners->gridModel(), runners->currentIndex().row());
        picGraph_->open(runner);
        // The key is the selection id followed by the market id, joined as text.
        lastChartKey_ = runner.selectionId + runner.marketId;
    });
}

// Points the chart panel at the given runners row; the cell-change host calls this.
void frm_Main::chartFollowRow(int row) {
    if (gui::Grid* runners = LV(2)) picGraph_->follow(chartRunner(runners->gridModel(), row));
}

// Refreshes the panel with the current runner only while it is visible.
void frm_Main::chartAndNotes() {
    gui::Grid* runners = LV(2);
    if (picGraph_->isHidden() || !runners || !runners->currentIndex().isValid()) return;
    picGraph_->display(chartRunner(runners->gridModel(), runners->currentIndex().row()));
}

// ---- the horse notes file ----

void frm_Main::mnuExportHorses_Click() {
    // The file is stamped with today's date as yyyy-MM-dd.
    ExportHorseNotesFile(db(), prompts(), this, xmlFolder_, xmlExportFolder(),
                         now().date().toString("yyyy-MM-dd"));
}

void frm_Main::mnuImportHorses_Click() {
    // The runners grid is refreshed only when the import reports success.
    if (ImportHorseNotesFile(db(), prompts(), this, xmlFolder_, xmlExportFolder())) RefreshMainGrid(2);
}

}  // namespace tarvolen::app::mainwindow
