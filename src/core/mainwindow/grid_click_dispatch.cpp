/*
 * Turns a mouse release on one of the three grids into a plan. PlanGridClick picks the left or
 * right table, which reads the grid, the column key and a few cell flags and returns an action
 * with a row-selection mode and dismiss flags. A PriceClick action leads on to PriceColumnOf and
 * PlanPriceClick. The helpers below decide the strategy fallback, where the panel's price and
 * stake come from, and its runner caption. The functions keep no state; the window reads the cells
 * and acts on the plan.
 */
#include "core/mainwindow/grid_click_dispatch.h"

#include <array>

#include "core/base/text.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::mainwindow {

namespace {

constexpr std::array<std::string_view, 5> kBackColumns = {"Back", "Back2", "Back3", "Back4", "Back5"};
constexpr std::array<std::string_view, 5> kLayColumns = {"Lay", "Lay2", "Lay3", "Lay4", "Lay5"};

template <size_t N>
bool isOneOf(std::string_view key, const std::array<std::string_view, N>& keys) {
    for (std::string_view k : keys)
        if (key == k) return true;
    return false;
}

BetSide other(BetSide side) {
    return side == BetSide::Back ? BetSide::Lay : BetSide::Back;
}

BetSide sideOf(PriceColumn column) {
    return column == PriceColumn::Back ? BetSide::Back : BetSide::Lay;
}

GridClickPlan plan(GridClickAction action, RowMode rowMode = RowMode::Keep, bool dismissAfter = false,
                   bool clearDoDefault = false) {
    return GridClickPlan{action, rowMode, dismissAfter, clearDoDefault};
}

GridClickPlan leftClick(const GridClick& c) {
    using A = GridClickAction;
    // A release outside any row or column dismisses the panels on every grid, before the grid is
    // looked at.
    if (c.row < 1 || c.col < 1) return plan(A::DismissPanels);
    const std::string_view key = c.columnKey;
    switch (c.grid) {
        case kMarketsGrid:
            return plan(A::None);
        case kRunnersGrid:
            // Row selection goes off for the panel and price columns, so the clicked cell stays
            // the selection; other runner columns turn it back on.
            if (key == "Input") return plan(A::CustomValuePanel, RowMode::Off);
            if (PriceColumnOf(key, ClickButton::Left) != PriceColumn::None)
                return plan(A::PriceClick, RowMode::Off);
            // Without stakes the hedge column does nothing, but it still turns row selection off.
            if (key == "Hedge P&L") return plan(c.runnerHasStake ? A::RunnerHedge : A::None, RowMode::Off);
            return plan(A::DismissPanels, RowMode::On);
        case kTradesGrid:
            if (key == "Cancel" && c.tradeCancellable) return plan(A::TradeCancel, RowMode::Keep, true);
            if (key == "P&L" && c.tradeHedgeable) return plan(A::TradeHedge, RowMode::Keep, true);
            return plan(A::DismissPanels);
        default:
            return plan(A::None);
    }
}

GridClickPlan rightClick(const GridClick& c) {
    using A = GridClickAction;
    // A right click outside every column matches no column key.
    const std::string_view key = c.col < 1 ? std::string_view() : c.columnKey;
    const bool hasRow = c.row >= 1;
    switch (c.grid) {
        case kMarketsGrid:
            return plan(A::BetPanelAndMenu);
        case kRunnersGrid:
            if (key == "Input") return hasRow ? plan(A::CustomValuePanel, RowMode::Off) : plan(A::None);
            if (PriceColumnOf(key, ClickButton::Right) != PriceColumn::None)
                return plan(A::PriceClick, RowMode::Off);
            if (key == "Hedge P&L") {
                if (!hasRow) return plan(A::None);
                return c.runnerHasStake ? plan(A::HedgePanel, RowMode::Off) : plan(A::HideHedgePanel);
            }
            return plan(A::Menu, RowMode::On);
        case kTradesGrid:
            // On the trades grid clearDoDefault is set for every right click, so the grid does
            // nothing of its own.
            if (key == "P&L") return plan(hasRow ? A::HedgePanel : A::None, RowMode::Keep, false, true);
            return plan(A::Menu, RowMode::Keep, false, true);
        default:
            return plan(A::None);
    }
}

}  // namespace

GridClickPlan PlanGridClick(const GridClick& click) {
    switch (click.button) {
        case ClickButton::Left:
            return leftClick(click);
        case ClickButton::Right:
            return rightClick(click);
        case ClickButton::Other:
            break;
    }
    // Any other button gets the default plan: None, with row selection kept.
    return {};
}

bool BetSizeShowsStake(std::string_view cellText) {
    return !trim(cellText, " \t\r\n").empty();
}

PriceColumn PriceColumnOf(std::string_view columnKey, ClickButton button) {
    if (isOneOf(columnKey, kBackColumns)) return PriceColumn::Back;
    if (isOneOf(columnKey, kLayColumns)) return PriceColumn::Lay;
    // "Input Lay" counts only for a right click; a left click on it is no price click.
    if (button == ClickButton::Right && columnKey == "Input Lay") return PriceColumn::Lay;
    return PriceColumn::None;
}

PriceClickPlan PlanPriceClick(ClickButton button, PriceColumn column, bool hasRow, bool allStrategies,
                              bool invertBackLay, const PriceClickStrategy& strategy) {
    PriceClickPlan p;
    if (column == PriceColumn::None || button == ClickButton::Other) return p;
    const BetSide clicked = sideOf(column);
    const bool left = button == ClickButton::Left;
    // A left click with direct save only saves, on the clicked column's side, and skips the
    // message line and the panel.
    if (left && strategy.directSave) {
        // The save goes by the clicked column; the panel's inversion never turns it round.
        p.directSave = clicked;
        p.endsAfterSave = true;
        return p;
    }
    // A right click may save too, on the opposite side, but only over a row; the click then goes
    // on to the message line and the panel.
    if (!left && strategy.directSave && strategy.directSaveRightClick && hasRow)
        p.directSave = other(clicked);
    p.setsMessageLine = true;
    p.inactive = !strategy.active;
    // A left click works on the clicked side, a right click on the opposite one; the gate goes by
    // the side worked on, the inversion only turns the panel round.
    const BetSide worked = left ? clicked : other(clicked);
    const bool gate = worked == BetSide::Back ? strategy.frameBack : strategy.frameLay;
    // Example: a right click on "Back" with frameLay set, a row under the pointer and a single
    // strategy works on Lay. It opens a lay panel, or a back panel when invertBackLay is set.
    if (gate && hasRow && !allStrategies) p.openPanel = invertBackLay ? other(worked) : worked;
    return p;
}

std::string_view InactiveStrategyLine(bool active) {
    return active ? std::string_view() : std::string_view("INACTIVE STRATEGY ");
}

std::optional<std::string> HotButtonFallback(std::string_view currentStrategy,
                                             std::string_view firstHotButtonTag) {
    // A strategy that does not read as a number counts as 0, so it takes the fallback too; "0"
    // with the tag " 3 " gives "3".
    if (gui::ParseNumber(currentStrategy).value_or(0) != 0) return std::nullopt;
    const auto tag = gui::ParseNumber(firstHotButtonTag);
    if (!tag || *tag <= 0) return std::nullopt;
    return std::string(trim(firstHotButtonTag));
}

PanelPrefill PlanPanelPrefill(BetSide side, std::string_view clickedColumn, bool inputBackVisible,
                              bool inputLayVisible, std::string_view inputCellValue) {
    const bool back = side == BetSide::Back;
    std::string input(inputCellValue);
    std::erase(input, '\r');
    // With both input columns shown and the side's input cell holding more than carriage returns,
    // the price comes from that input column and the stake box stays empty.
    if (inputBackVisible && inputLayVisible && !input.empty())
        return PanelPrefill{back ? "Input Back" : "Input Lay", false};
    const bool inputVisible = back ? inputBackVisible : inputLayVisible;
    // Otherwise the plain "Back" or "Lay" column is used when the side's input column shows, else
    // the clicked column, always with the default stake. A back click on "Back3" with only Input
    // Back shown gives {"Back", true}; with no input column shown it gives {"Back3", true}.
    return PanelPrefill{inputVisible ? (back ? "Back" : "Lay") : std::string(clickedColumn), true};
}

std::string_view FirstCellLine(std::string_view cellText) {
    return cellText.substr(0, cellText.find('\r'));
}

std::string RunnerCaption(std::string_view number, std::string_view runnerText) {
    const std::string_view n = trim(number);
    // The number is trimmed first, so " 0 " also gives the name alone; "7" and "Star" give "7 -
    // Star".
    if (n.empty() || n == "0") return std::string(runnerText);
    return std::string(n) + " - " + std::string(runnerText);
}

}  // namespace tarvolen::core::mainwindow
