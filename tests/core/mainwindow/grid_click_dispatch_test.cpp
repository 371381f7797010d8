// The grids' click dispatch as tables: what each release does, the price clicks (direct save,
// the message line, the panel's side), the hot-button fallback, where the panel's price and stake
// come from, and where the price list opens.

#include "core/mainwindow/grid_click_dispatch.h"

#include <gtest/gtest.h>

#include "core/mainwindow/input_panel_model.h"

namespace tarvolen::core::mainwindow {
namespace {

using A = GridClickAction;
using B = ClickButton;

TEST(GridClickDispatch, EachReleaseFindsItsRow) {
    // Each case pairs a click with its expected plan. The click gives the grid, the button, the
    // row, the column and the column key, plus optional flags. The plan gives the action, the row
    // mode and its own flags. Row 0 or column 0 means nothing is under the pointer.
    struct Case {
        GridClick click;
        GridClickPlan plan;
    } cases[] = {
        // Left button.
        {{kRunnersGrid, B::Left, 0, 3, "Back"}, {A::DismissPanels}},  // no row under the pointer
        {{kTradesGrid, B::Left, 2, 0, ""}, {A::DismissPanels}},
        {{kMarketsGrid, B::Left, 2, 3, "Timer"}, {A::None}},
        {{kRunnersGrid, B::Left, 2, 3, "Input"}, {A::CustomValuePanel, RowMode::Off}},
        {{kRunnersGrid, B::Left, 2, 3, "Back3"}, {A::PriceClick, RowMode::Off}},
        {{kRunnersGrid, B::Left, 2, 3, "Lay5"}, {A::PriceClick, RowMode::Off}},
        {{kRunnersGrid, B::Left, 2, 3, "Hedge P&L", true}, {A::RunnerHedge, RowMode::Off}},
        {{kRunnersGrid, B::Left, 2, 3, "Hedge P&L", false}, {A::None, RowMode::Off}},
        {{kRunnersGrid, B::Left, 2, 3, "Input Back"}, {A::DismissPanels, RowMode::On}},
        {{kRunnersGrid, B::Left, 2, 3, "Input Lay"}, {A::DismissPanels, RowMode::On}},
        {{kRunnersGrid, B::Left, 2, 3, "Runner"}, {A::DismissPanels, RowMode::On}},
        {{kTradesGrid, B::Left, 2, 3, "Cancel", false, true}, {A::TradeCancel, RowMode::Keep, true}},
        {{kTradesGrid, B::Left, 2, 3, "Cancel", false, false}, {A::DismissPanels}},
        {{kTradesGrid, B::Left, 2, 3, "P&L", false, false, true}, {A::TradeHedge, RowMode::Keep, true}},
        {{kTradesGrid, B::Left, 2, 3, "P&L", false, true, false}, {A::DismissPanels}},
        // Right button.
        {{kMarketsGrid, B::Right, 0, 0, ""}, {A::BetPanelAndMenu}},
        {{kRunnersGrid, B::Right, 2, 3, "Input"}, {A::CustomValuePanel, RowMode::Off}},
        {{kRunnersGrid, B::Right, 0, 3, "Input"}, {A::None}},
        {{kRunnersGrid, B::Right, 2, 3, "Input Lay"}, {A::PriceClick, RowMode::Off}},
        {{kRunnersGrid, B::Right, 0, 3, "Back"},
         {A::PriceClick, RowMode::Off}},                                   // the price rules test the row
        {{kRunnersGrid, B::Right, 2, 0, "Back"}, {A::Menu, RowMode::On}},  // no column: no key
        {{kRunnersGrid, B::Right, 2, 3, "Input Back"}, {A::Menu, RowMode::On}},
        {{kRunnersGrid, B::Right, 2, 3, "Hedge P&L", true}, {A::HedgePanel, RowMode::Off}},
        {{kRunnersGrid, B::Right, 2, 3, "Hedge P&L", false}, {A::HideHedgePanel}},
        {{kRunnersGrid, B::Right, 0, 3, "Hedge P&L", true}, {A::None}},
        {{kTradesGrid, B::Right, 2, 3, "P&L"}, {A::HedgePanel, RowMode::Keep, false, true}},
        {{kTradesGrid, B::Right, 0, 3, "P&L"}, {A::None, RowMode::Keep, false, true}},
        {{kTradesGrid, B::Right, 2, 3, "Trade"}, {A::Menu, RowMode::Keep, false, true}},
        // Any other button.
        {{kRunnersGrid, B::Other, 2, 3, "Back"}, {A::None}},
    };
    // Streams the case's fields so that a failing row can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(PlanGridClick(c.click), c.plan)
            << "grid " << c.click.grid << " button " << int(c.click.button) << " row " << c.click.row << " "
            << c.click.columnKey;

    // A bare "\r" means no stake. Any text after the "\r" means a stake is shown.
    EXPECT_FALSE(BetSizeShowsStake("\r"));
    EXPECT_TRUE(BetSizeShowsStake("\r4,00\xC2\xA3"));
}

TEST(GridClickDispatch, PriceClicks) {
    const auto back = BetSide::Back, lay = BetSide::Lay;
    // Each variant below copies this one and changes one attribute, so every case differs from its
    // neighbour by a single switch.
    PriceClickStrategy panels;  // both frames, active
    panels.active = panels.frameBack = panels.frameLay = true;
    PriceClickStrategy backOnly = panels;
    backOnly.frameLay = false;
    PriceClickStrategy direct = panels;
    direct.directSave = true;
    PriceClickStrategy bothDirect = direct;
    bothDirect.directSaveRightClick = true;
    PriceClickStrategy inactive = backOnly;
    inactive.active = false;
    // A default-constructed strategy has every attribute off, including active.
    const PriceClickStrategy all;  // ALL STRATEGIES: every attribute "n"

    // A plan's positional fields are the side saved directly, whether the click ends there, the
    // third flag, the fourth flag and the side of the panel to open. The fourth flag is set only
    // in the two cases whose strategy is not active.
    struct Case {
        const char* what;
        B button;
        PriceColumn column;
        bool hasRow, allStrategies, invert;
        PriceClickStrategy strategy;
        PriceClickPlan plan;
    } cases[] = {
        {"left back opens a back panel",
         B::Left,
         PriceColumn::Back,
         true,
         false,
         false,
         panels,
         {std::nullopt, false, true, false, back}},
        {"left lay without the lay frame",
         B::Left,
         PriceColumn::Lay,
         true,
         false,
         false,
         backOnly,
         {std::nullopt, false, true, false, std::nullopt}},
        {"right back works on the lay side",
         B::Right,
         PriceColumn::Back,
         true,
         false,
         false,
         panels,
         {std::nullopt, false, true, false, lay}},
        {"right lay needs the back frame",
         B::Right,
         PriceColumn::Lay,
         true,
         false,
         false,
         backOnly,
         {std::nullopt, false, true, false, back}},
        {"inverted back click opens a lay panel",
         B::Left,
         PriceColumn::Back,
         true,
         false,
         true,
         backOnly,
         {std::nullopt, false, true, false, lay}},
        {"all strategies open nothing",
         B::Left,
         PriceColumn::Back,
         true,
         true,
         false,
         all,
         {std::nullopt, false, true, true, std::nullopt}},
        {"all strategies, even with a frame",
         B::Left,
         PriceColumn::Back,
         true,
         true,
         false,
         panels,
         {std::nullopt, false, true, false, std::nullopt}},
        {"inactive strategy still opens",
         B::Left,
         PriceColumn::Back,
         true,
         false,
         false,
         inactive,
         {std::nullopt, false, true, true, back}},
        {"left direct save ends the click",
         B::Left,
         PriceColumn::Lay,
         true,
         false,
         true,
         direct,
         {lay, true, false, false, std::nullopt}},
        {"right click saves only with both attributes",
         B::Right,
         PriceColumn::Back,
         true,
         false,
         false,
         direct,
         {std::nullopt, false, true, false, lay}},
        {"right back saves a lay, then opens",
         B::Right,
         PriceColumn::Back,
         true,
         false,
         false,
         bothDirect,
         {lay, false, true, false, lay}},
        {"a save is never inverted",
         B::Right,
         PriceColumn::Lay,
         true,
         false,
         true,
         bothDirect,
         {back, false, true, false, lay}},
        {"right click without a row",
         B::Right,
         PriceColumn::Back,
         false,
         false,
         false,
         bothDirect,
         {std::nullopt, false, true, false, std::nullopt}},
    };
    // Every case's arguments feed PlanPriceClick, and the case description is streamed when a plan
    // differs.
    for (const Case& c : cases)
        EXPECT_EQ(PlanPriceClick(c.button, c.column, c.hasRow, c.allStrategies, c.invert, c.strategy), c.plan)
            << c.what;

    // "Input Lay" counts as a lay price only for the right button, and "Input Back" never counts.
    // Keys are matched with their capitals, so "back" is no price column.
    EXPECT_EQ(PriceColumnOf("Input Lay", B::Right), PriceColumn::Lay);
    EXPECT_EQ(PriceColumnOf("Input Lay", B::Left), PriceColumn::None);
    EXPECT_EQ(PriceColumnOf("Input Back", B::Right), PriceColumn::None);
    EXPECT_EQ(PriceColumnOf("back", B::Left), PriceColumn::None);
    // The false case gives the marker text with a trailing space.
    EXPECT_EQ(InactiveStrategyLine(false), "INACTIVE STRATEGY ");
}

TEST(GridClickDispatch, HotButtonFallbackAndPrefill) {
    // The hot button's strategy is used only when the current one is "0", and only if it is
    // neither "0" nor empty.
    EXPECT_EQ(HotButtonFallback("0", "7"), "7");
    EXPECT_EQ(HotButtonFallback("0", "0"), std::nullopt);
    EXPECT_EQ(HotButtonFallback("0", ""), std::nullopt);
    EXPECT_EQ(HotButtonFallback("3", "7"), std::nullopt);  // a chosen strategy stays

    // Each case gives the bet side, the clicked key, whether the input back and input lay columns
    // are present, the input cell's text, and the expected key and flag for the panel.
    struct Case {
        BetSide side;
        const char* clicked;
        bool inputBack, inputLay;
        const char* inputCell;
        PanelPrefill prefill;
    } cases[] = {
        {BetSide::Back, "Back4", false, false, "", {"Back4", true}},
        {BetSide::Back, "Back3", true, false, "0", {"Back", true}},
        {BetSide::Lay, "Lay2", true, false, "0", {"Lay2", true}},
        {BetSide::Lay, "Back3", false, true, "0", {"Lay", true}},  // an inverted click
        {BetSide::Back, "Back3", true, true, "0", {"Input Back", false}},
        {BetSide::Lay, "Lay", true, true, "\r", {"Lay", true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlanPanelPrefill(c.side, c.clicked, c.inputBack, c.inputLay, c.inputCell), c.prefill)
            << c.clicked;

    // Only the text before the first "\r" is kept.
    EXPECT_EQ(FirstCellLine("4,5\r12\xC2\xA3"), "4,5");
    // The number is prefixed with " - " unless it is "0" or empty.
    EXPECT_EQ(RunnerCaption("7", "Alpha"), "7 - Alpha");
    EXPECT_EQ(RunnerCaption("0", "Alpha"), "Alpha");
    EXPECT_EQ(RunnerCaption("", "Alpha"), "Alpha");
}

TEST(PriceListPlacement, LevelWithThePriceBoxAndInsideTheWindow) {
    PriceListPlacementInput in;
    in.windowHeight = 10000;
    in.panelLeft = 6000;
    in.panelTop = 6000;
    in.inputAreaLeft = 105;
    in.buttonLeft = 1425;
    in.buttonTop = 525;
    // Window height 10000 gives a list height of 9000. The top is 6000+525-4500+150+15 = 2190,
    // which is level with the price box. The left is 6000+105+1425+210 = 7740.
    PriceListPlacement p = PlacePriceList(in);
    EXPECT_EQ(p.height, 9000);
    EXPECT_EQ(p.top, 6000 + 525 - 4500 + 150 + 15);
    EXPECT_EQ(p.shift, 0);
    EXPECT_EQ(p.left, 6000 + 105 + 1425 + 210);
    // With no shift, the scroll is the value less 310: 1000 gives 690.
    EXPECT_EQ(PriceListScroll(1000, p), 1000 - (300 + 10));

    // The raw top would be 600+525-4500+165 = -3210, so it is clamped to 15. The shift records the
    // 4500-150-600-525 = 3225 lost units.
    in.panelTop = 600;  // near the top: pushed down, the scroll makes up for it
    p = PlacePriceList(in);
    EXPECT_EQ(p.top, 15);
    EXPECT_EQ(p.shift, 4500 - 150 - 600 - 525);
    // The shift, divided by 15, gives back 215 scroll steps: 1000-(310-215) = 905.
    EXPECT_EQ(PriceListScroll(1000, p), 1000 - (300 + 10 - p.shift / 15));
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
