// The grids' click dispatcher: every release of a mouse button over the three grids, the price
// clicks of the runners grid (the bet panel beside the cell, or the direct save of the clicked
// price), the custom-value panel, and where the floating panels open.
#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <stdexcept>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/frm_main.h"
#include "app/mainwindow/price_list.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/number_format.h"
#include "core/gui/twips.h"
#include "core/startup/settings_load.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using core::startup::Global;

namespace {

// Qt's left and right buttons map to the planner's own values; the middle button and every other
// button become Other.
cm::ClickButton clickButton(Qt::MouseButton b) {
    return b == Qt::LeftButton    ? cm::ClickButton::Left
           : b == Qt::RightButton ? cm::ClickButton::Right
                                  : cm::ClickButton::Other;
}

// Reads the model's stored value for the column named by key as text. An unknown column or a row
// outside the model gives an empty string, so callers may pass the -1 row of a click that missed
// every row.
QString cellText(gui::GridModel* model, int row, const QString& key) {
    const int c = model->columnIndex(key);
    return c >= 0 && row >= 0 && row < model->rowCount() ? model->value(row, c).toString() : QString();
}

// The text the grid shows in a cell (the paint hooks applied).
QString shownText(gui::GridModel* model, int row, const QString& key) {
    // It applies the same bounds checks as cellText but goes through data() with DisplayRole
    // rather than the stored value.
    const int c = model->columnIndex(key);
    return c >= 0 && row >= 0 && row < model->rowCount()
               ? model->data(model->index(row, c), Qt::DisplayRole).toString()
               : QString();
}

// Converts to the UTF-8 std::string that the core planners take.
std::string str(const QString& s) {
    return s.toStdString();
}

}  // namespace

// ---- the dispatcher ----

bool frm_Main::LV_MouseUp(int index, Qt::MouseButton button, const QPoint& pos) {
    // Describes the release as a GridClick, lets PlanGridClick decide what it means, then carries
    // out that plan. It returns false when the grid does not exist; otherwise it returns the
    // plan's clearDoDefault.
    gui::Grid* grid = LV(index);
    if (!grid) return false;
    gui::GridModel* model = grid->gridModel();
    // rowAt and columnAt return -1 outside the rows and columns, and a missed column leaves key
    // empty.
    const int row = grid->rowAt(pos.y());
    const int col = grid->columnAt(pos.x());
    const QString key = col >= 0 ? model->column(col).key : QString();

    cm::GridClick click;
    click.grid = index;
    click.button = clickButton(button);
    // The planner counts rows and columns from 1, so a miss arrives as 0. For example, a click
    // below the last row gives row -1 and click.row 0.
    click.row = row + 1;
    click.col = col + 1;
    // The key is kept in a named local because it is passed again to PriceColumnOf when the plan
    // is a price click.
    const std::string keyText = str(key);
    click.columnKey = keyText;
    if (index == cm::kRunnersGrid && row >= 0) {
        // A left click reads the cell's value, a right click the text it shows; both keep the
        // runner's stakes apart by a line break.
        click.runnerHasStake = cm::BetSizeShowsStake(str(
            button == Qt::LeftButton ? cellText(model, row, "Bet Size") : shownText(model, row, "Bet Size")));
    }
    if (index == cm::kTradesGrid && row >= 0) {
        // The click can cancel only on the Cancel column, and only when that cell reads as the
        // number 1. A value that does not read as a number compares unequal to 1.0 and gives
        // false.
        click.tradeCancellable = key == "Cancel" && gui::GridModel::toNumber(model->value(row, col)) == 1.0;
        click.tradeHedgeable =
            gui::GridModel::toNumber(model->value(row, model->columnIndex("Hedge"))) == 1.0;
    }
    // The plan is worked out before the try block, so the value returned below comes from it even
    // when carrying it out throws.
    const cm::GridClickPlan plan = cm::PlanGridClick(click);

    try {
        // The row mode concerns only the runners grid; Keep leaves its selection behaviour as it
        // is.
        if (index == cm::kRunnersGrid && plan.rowMode != cm::RowMode::Keep)
            setRunnersRowMode(plan.rowMode == cm::RowMode::On, row, col);
        switch (plan.action) {
            case cm::GridClickAction::None:
                break;
            case cm::GridClickAction::DismissPanels:
                CloseFloatingPanels();
                break;
            case cm::GridClickAction::CustomValuePanel:
                ShowCustomValuePanel(index, col, row);
                break;
            case cm::GridClickAction::PriceClick:
                priceClick(click.button, cm::PriceColumnOf(keyText, click.button), row, col);
                break;
            case cm::GridClickAction::RunnerHedge:
                mnu_runner_hedge_Click();
                break;
            case cm::GridClickAction::TradeCancel:
                mnu_delete_unmatched_Click();
                break;
            case cm::GridClickAction::TradeHedge:
                mnu_hedge_Click();
                break;
            case cm::GridClickAction::BetPanelAndMenu:
                // The bet panel is lowered and hidden before the menu opens, so the menu never
                // shows beside an open panel.
                picInput_->lower();
                picInput_->hide();
                ShowGridPopupMenu(index);
                break;
            case cm::GridClickAction::HedgePanel:
                ShowHedgePanel(index, row, col, pos.x(), pos.y());
                break;
            case cm::GridClickAction::HideHedgePanel:
                picHedge_->hide();
                break;
            case cm::GridClickAction::Menu:
                ShowGridPopupMenu(index);
                break;
        }
        // dismissAfter runs after whichever action the plan chose, including the menu actions.
        if (plan.dismissAfter) CloseFloatingPanels();
    } catch (const std::exception& e) {
        // The rest of the click is abandoned; what was done stays.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: LV_MouseUp: (frm_Main) ") + e.what());
    }
    return plan.clearDoDefault;
}

// Switches the runners grid between whole-row and single-cell selection. When the click missed a
// row or a column, only the behaviour changes and the selection stays as it was.
void frm_Main::setRunnersRowMode(bool on, int row, int col) {
    gui::Grid* runners = LV(2);
    if (!runners) return;
    runners->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    if (row < 0 || col < 0) return;
    // The clicked cell (or its whole row) is the selection from now on.
    const QModelIndex cell = runners->gridModel()->index(row, col);
    // NoUpdate adds no flag, so single-cell mode is a plain ClearAndSelect of the one cell.
    const auto flags = QItemSelectionModel::ClearAndSelect |
                       (on ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate);
    runners->selectionModel()->setCurrentIndex(cell, flags);
}

// ---- price clicks ----

void frm_Main::priceClick(cm::ClickButton button, cm::PriceColumn column, int row, int col) {
    // Resolves the strategy the click works for, reads that strategy's price-click options from
    // the strategies grid, and carries out the PlanPriceClick result: a direct save, the message
    // line and/or the bet panel.
    gui::GridModel* ls = ls_->gridModel();
    // With all strategies chosen a price click takes the first hot button's strategy.
    if (const auto fallback =
            cm::HotButtonFallback(str(CurrentStrategy()), str(hb_[1]->property("Tag").toString()))) {
        // The fallback strategy becomes label 11's Tag, and the label's caption is taken from the
        // strategies grid's Strategy column. The hot buttons are then shown as if button 1 had
        // been pressed.
        const QString strategy = QString::fromStdString(*fallback);
        crLbl_[11]->setProperty("Tag", strategy);
        const int r = ls->rowIndex(strategy);
        if (r >= 0) crLbl_[11]->setLabel(-1, ls->value(r, ls->columnIndex("Strategy")).toString());
        // This clears the bold style on all 17 hot buttons, 0 to 16, before button 1 is set bold.
        for (int k = 0; k <= 16; ++k) setHotButtonBold(k, false);
        setHotButtonBold(1, true);
        placeHalo(1);
        picHalo_->lower();
    }
    // A strategy the selector does not hold (gone meanwhile) gets nothing saved and no panel.
    const int r = ls->rowIndex(CurrentStrategy());
    // CurrentStrategy() is read again here, after any fallback above has changed label 11.
    if (r < 0) return;
    // A flag column counts as on only when it holds exactly "y"; any other text, including an
    // empty cell, is off.
    auto yes = [&](const char* key) { return ls->value(r, ls->columnIndex(key)).toString() == "y"; };
    cm::PriceClickStrategy strategy;
    // A missing or non-numeric Active value reads as 0, so the strategy counts as inactive.
    strategy.active = gui::GridModel::toNumber(ls->value(r, ls->columnIndex("Active"))).value_or(0) == 1;
    strategy.frameBack = yes("show_betting_frame_back");
    strategy.frameLay = yes("show_betting_frame_lay");
    strategy.directSave = yes("price_direct_save");
    strategy.directSaveRightClick = yes("price_direct_save_right_click");
    // Any current strategy that does not parse as a number, or parses as 0, counts as all
    // strategies.
    const bool allStrategies = gc::ParseNumber(str(CurrentStrategy())).value_or(0) == 0;
    const cm::PriceClickPlan plan = cm::PlanPriceClick(button, column, row >= 0, allStrategies,
                                                       Global().InvertBackLayFrame != 0, strategy);
    // The save comes before the endsAfterSave check, so one plan can both save the price and go on
    // to open the panel.
    if (plan.directSave) directSave(row, col, *plan.directSave);
    if (plan.endsAfterSave) return;
    if (plan.setsMessageLine)
        picInput_->setMessageLine(
            QString::fromUtf8(cm::InactiveStrategyLine(strategy.active).data(),
                              qsizetype(cm::InactiveStrategyLine(strategy.active).size())));
    if (plan.openPanel) openBetPanel(row, col, *plan.openPanel);
}

// Writes the clicked cell's price as the runner's direct save for the focused market, the current
// strategy and the given side.
void frm_Main::directSave(int row, int col, cm::BetSide side) {
    gui::GridModel* model = LV(2)->gridModel();
    if (row < 0 || row >= model->rowCount() || col < 0) return;
    // No price in the cell (or none that reads as one): nothing is saved, no trigger.
    const auto price = cm::CellPrice(str(model->value(row, col).toString()), userFormat());
    if (!price) return;
    const cm::RunnerStrategyKey key{FocusedRaceId, model->rowKey(row).toLongLong(),
                                    CurrentStrategy().toLongLong()};
    trapped([&] { cm::WriteDirectSave(db(), key, *price, side); });
}

// Builds the caption from the stored Num value and the displayed Runner text; rows out of range
// give empty parts.
QString frm_Main::runnerCaption(int row) const {
    gui::GridModel* model = LV(2)->gridModel();
    return QString::fromStdString(
        cm::RunnerCaption(str(cellText(model, row, "Num")), str(shownText(model, row, "Runner"))));
}

// Fills a BetPanel::Opening for the runner on the given row, opens and places the panel beside the
// clicked cell of the runners grid, then hides the other floating panels and the price list.
void frm_Main::openBetPanel(int row, int col, cm::BetSide side) {
    gui::Grid* runners = LV(2);
    gui::GridModel* model = runners->gridModel();
    if (row < 0 || row >= model->rowCount()) return;
    const bool back = side == cm::BetSide::Back;
    // A column counts as visible only if it exists and the grid does not hide it.
    auto visible = [&](const char* key) {
        const int c = model->columnIndex(key);
        return c >= 0 && runners->isColumnVisible(c);
    };
    const cm::PanelPrefill prefill =
        cm::PlanPanelPrefill(side, str(model->column(col).key), visible("Input Back"), visible("Input Lay"),
                             str(cellText(model, row, back ? "Input Back" : "Input Lay")));

    BetPanel::Opening o;
    o.target = {{FocusedRaceId, model->rowKey(row).toLongLong(), CurrentStrategy().toLongLong()}, side};
    o.strategyName = crLbl_[11]->Caption;
    o.runnerCaption = runnerCaption(row);
    const std::string sep = userFormat().decimalSeparator;
    // The default stake is formatted with the user's decimal separator, so the panel shows it as
    // the user would type it.
    if (prefill.defaultStake)
        o.stake = QString::fromStdString(gc::FormatUserNumber(Global().DefaultBetSize, sep));
    // Only the first line of the price cell is used, because a cell can hold more than one line.
    o.price = QString::fromStdString(std::string(
        cm::FirstCellLine(str(cellText(model, row, QString::fromStdString(prefill.priceColumn))))));
    o.market = {str(crLbl_[4]->Caption), str(lblPersists_->text()),
                str(lblPersists_->property("Tag").toString())};
    // The panel is opened before it is placed, so placementBeside reads its size only after open
    // has filled it.
    picInput_->open(o);
    picInput_->place(placementBeside(picInput_, 2, row, col));
    lsPrices_->hide();
    picInput_->showPanel();
    picHedge_->hide();
    picCustomValue_->hide();
    picHedge_->lower();
}

void frm_Main::SetInputPersistence(const QString& marketStatus, const QString& persistenceEnabled,
                                   const QString& spMarket) {
    // A closed panel only records the status; there is no open target to compare with the focused
    // market.
    if (!picInput_->isOpen()) {
        picInput_->SetInputPersistence(marketStatus, persistenceEnabled, spMarket);
        return;
    }
    // An open panel writes for the market it was opened for: once the runners grid shows another
    // market, that market's status says nothing of the panel's, and the panel closes.
    if (picInput_->target().key.raceId != FocusedRaceId) {
        CloseFloatingPanels();
        return;
    }
    picInput_->SetInputPersistence(marketStatus, persistenceEnabled, spMarket);
}

// ---- the custom-value panel ----

void frm_Main::ShowCustomValuePanel(int grid, int col, int row) {
    // Opens the custom-value panel for the clicked row of any grid. The current strategy's Active
    // flag is passed on, and a strategy missing from the selector counts as inactive.
    gui::GridModel* model = LV(grid)->gridModel();
    if (row < 0 || row >= model->rowCount()) return;
    gui::GridModel* ls = ls_->gridModel();
    const int r = ls->rowIndex(CurrentStrategy());
    const bool active =
        r >= 0 && gui::GridModel::toNumber(ls->value(r, ls->columnIndex("Active"))).value_or(0) == 1;
    const cm::RunnerStrategyKey key{FocusedRaceId, model->rowKey(row).toLongLong(),
                                    CurrentStrategy().toLongLong()};
    // The panel starts from the row's stored Input value.
    picCustomValue_->open(key, runnerCaption(row), cellText(model, row, "Input"), active);
    picCustomValue_->place(placementBeside(picCustomValue_, grid, row, col));
    picCustomValue_->showPanel();
    // The bet panel is lowered and hidden, and the price list hidden, so only the custom-value
    // panel stays up.
    picInput_->lower();
    picInput_->hide();
    lsPrices_->hide();
}

// ---- placement ----

cm::PanelPlacement frm_Main::placementBeside(const FloatingPanel* panel, int grid, int row, int col) const {
    // Gathers the window and panel sizes in twips, together with the target cell's position and
    // the scroll offsets, and leaves the arithmetic to PlacePanel.
    gui::Grid* g = LV(grid);
    cm::PanelPlacementInput in;
    in.windowWidth = gc::PixelsToTwips(width());
    in.windowHeight = gc::PixelsToTwips(height());
    in.betPanelWidth = BetPanel::kWidth;
    in.panelWidth = gc::PixelsToTwips(panel->width());
    in.panelHeight = gc::PixelsToTwips(panel->height());
    // The left edge and the horizontal scroll always come from the runners grid, even when the
    // panel is for another grid; the top and the vertical values come from that grid.
    in.runnersGridLeft = twipsRect(LV(2)).left;
    in.gridTop = twipsRect(g).top;
    // Column and row positions and sizes are passed as the headers report them, without the
    // PixelsToTwips conversion applied to the window and panel sizes.
    in.columnLeft = g->horizontalHeader()->sectionPosition(col);
    in.columnWidth = g->columnWidth(col);
    in.horizontalScroll = LV(2)->horizontalHeader()->offset();
    // A hidden header counts as 0 height, so rows are measured from the grid's top.
    in.headerHeight = g->horizontalHeader()->isHidden() ? 0 : g->horizontalHeader()->height();
    in.rowTop = g->verticalHeader()->sectionPosition(row);
    in.rowHeight = g->rowHeight(row);
    in.verticalScroll = g->verticalHeader()->offset();
    return cm::PlacePanel(in);
}

}  // namespace tarvolen::app::mainwindow
