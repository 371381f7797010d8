#pragma once
// What a release of a mouse button over one of the main window's three grids does, as tables
// of the button, the grid, the column under the pointer and the few cells they read; and the
// price clicks of the runners grid: the direct save of the clicked price, the inactive-strategy
// line, the side of the bet panel, the strategy taken from the first hot button, and where the
// panel's price and stake come from. The window reads the cells and acts on the plan.

#include <optional>
#include <string>
#include <string_view>

#include "core/mainwindow/bet_inputs.h"

namespace tarvolen::core::mainwindow {

inline constexpr int kMarketsGrid = 1;
inline constexpr int kRunnersGrid = 2;
inline constexpr int kTradesGrid = 3;

enum class ClickButton { Left, Right, Other };

// A release as the dispatcher sees it. Rows and columns count from 1; below 1 means none.
struct GridClick {
    int grid = 0;
    ClickButton button = ClickButton::Left;
    int row = 0;
    int col = 0;
    std::string_view columnKey;  // "" when no column is under the pointer
    // Runners: the row has stakes (its "Bet Size" cell holds more than a lone line break).
    bool runnerHasStake = false;
    // Trades: the clicked "Cancel" cell holds 1; the row's "Hedge" cell holds 1.
    bool tradeCancellable = false;
    bool tradeHedgeable = false;
};

enum class GridClickAction {
    None,
    DismissPanels,     // bet panel back and hidden; price list, hedge and custom-value panels hidden
    CustomValuePanel,  // the custom-value panel for the clicked runner
    PriceClick,        // the price-click rules (PlanPriceClick); the clicked cell is the selection
    RunnerHedge,       // hedge the clicked runner at once
    TradeCancel,       // cancel the clicked trade's unmatched bets
    TradeHedge,        // hedge the clicked trade at once
    BetPanelAndMenu,   // bet panel back and hidden, then the grid's menu
    HedgePanel,        // the hedge panel for the clicked runner or trade
    HideHedgePanel,
    Menu,  // the grid's right-click menu
};
enum class RowMode { Keep, Off, On };  // the runners grid's whole-row selection

struct GridClickPlan {
    GridClickAction action = GridClickAction::None;
    RowMode rowMode = RowMode::Keep;
    bool dismissAfter = false;    // the panels are dismissed after the command
    bool clearDoDefault = false;  // the grid does nothing of its own for this release
    bool operator==(const GridClickPlan&) const = default;
};

GridClickPlan PlanGridClick(const GridClick& click);

// True when a "Bet Size" cell shows a stake: anything beyond line breaks and blanks.
bool BetSizeShowsStake(std::string_view cellText);

// ---- price clicks ----

enum class PriceColumn { None, Back, Lay };
// "Back" to "Back5" are back columns, "Lay" to "Lay5" lay columns; for a right click "Input Lay"
// is a lay column too. Case counts, as the grid's keys are fixed.
PriceColumn PriceColumnOf(std::string_view columnKey, ClickButton button);

// The strategy row of the selector as a price click reads it.
struct PriceClickStrategy {
    bool active = false;
    bool frameBack = false;             // show_betting_frame_back
    bool frameLay = false;              // show_betting_frame_lay
    bool directSave = false;            // price_direct_save
    bool directSaveRightClick = false;  // price_direct_save_right_click
};

struct PriceClickPlan {
    std::optional<BetSide> directSave;  // save the clicked price at once, for this side
    bool endsAfterSave = false;         // a left-click save is all the click does
    bool setsMessageLine = false;       // the bet panel's message line is written
    bool inactive = false;              // ... with "INACTIVE STRATEGY "
    std::optional<BetSide> openPanel;   // open the bet panel on this side
    bool operator==(const PriceClickPlan&) const = default;
};
// `hasRow`: a row is under the pointer; `allStrategies`: the current strategy is 0.
PriceClickPlan PlanPriceClick(ClickButton button, PriceColumn column, bool hasRow, bool allStrategies,
                              bool invertBackLay, const PriceClickStrategy& strategy);

// The message line's text for a strategy's active flag.
std::string_view InactiveStrategyLine(bool active);

// The hot-button fallback: with all strategies chosen ("0") a price click takes the strategy on
// the first hot button when its tag is a number above 0. nullopt: the click keeps its strategy.
std::optional<std::string> HotButtonFallback(std::string_view currentStrategy,
                                             std::string_view firstHotButtonTag);

// Where the opened panel's price and stake come from.
struct PanelPrefill {
    std::string priceColumn;    // the column whose cell gives the price (its first line)
    bool defaultStake = false;  // the stake box gets the default bet size; else it stays empty
    bool operator==(const PanelPrefill&) const = default;
};
// `inputCellValue` is the row's "Input Back" cell for a back panel, "Input Lay" for a lay one.
PanelPrefill PlanPanelPrefill(BetSide side, std::string_view clickedColumn, bool inputBackVisible,
                              bool inputLayVisible, std::string_view inputCellValue);

// The first line of a grid cell (lines are parted by carriage returns).
std::string_view FirstCellLine(std::string_view cellText);

// The caption of a panel's runner: "7 - Name", or the name alone when the number is empty or "0".
std::string RunnerCaption(std::string_view number, std::string_view runnerText);

}  // namespace tarvolen::core::mainwindow
