#pragma once
// The main window's frame reads and writes: the hot buttons' rows, the strategy selector's
// list, the downloaded markets' date range, the price list, the display toggles, the balance
// request and the focus flag. Values are bound, never spliced into the statements.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// ---- hot buttons ----
inline constexpr int64_t kButtonFaceColour = -1;  // the system's button colour
inline constexpr int64_t kLightGrey = 15790320;   // RGB(240, 240, 240), a row whose colour is NULL
struct HotButtonRow {
    int ord = 0;           // the button's index, 0 for "ALL"
    std::string caption;   // "" for a blank button
    int64_t strategy = 0;  // 0 for "ALL" and for a blank button
    int64_t colour = 0;    // the back colour (Windows colour value)
};
// The "ALL" row (ord 0, strategy 0, light grey) and one row per HOTBUTTONS setting, by ord. A
// row counts only while its strategy exists: otherwise it reads caption "", strategy 0, colour 0.
std::vector<HotButtonRow> ReadHotButtonRows(db::Connection& conn);

// What the loader makes of the rows: each button's look, the marked button, the enabled state
// of "ALL", the remembered button and the preset of the current strategy, and which button it
// presses.
struct HotButtonLook {
    bool assigned = false;  // a row gave it a look (else it keeps what it had)
    std::string tag = "0";  // strategy id as text
    std::string caption;
    std::optional<int64_t> colour;  // nullopt keeps the colour; kButtonFaceColour is the system's
};
struct HotButtonLoadPlan {
    std::array<HotButtonLook, 17> buttons;
    bool allEnabled = false;                    // HB(0)
    int btn = 0;                                // the remembered button after the load
    std::optional<std::string> presetStrategy;  // CurrentStrategy set before the press
    int press = 0;                              // the button pressed at the end
};
// `tags` are the buttons' Tags as they stand (a button without a row keeps its own).
HotButtonLoadPlan PlanHotButtonLoad(const std::vector<HotButtonRow>& rows,
                                    const std::array<std::string, 17>& tags, bool distinctEnable, int btn,
                                    int pressedButton);
// The button a press acts on: in one view a button carrying strategy 1 is button 1; per strategy
// a button carrying strategy 0 is button 0.
int RedirectHotButton(int index, int64_t tagStrategy, bool distinctEnable);

// ---- strategy selector ----
inline constexpr std::array<const char*, 11> kSelectorOptions = {"show_input_checks",
                                                                 "show_input_back",
                                                                 "show_input_lay",
                                                                 "show_input_3",
                                                                 "show_betting_frame_back",
                                                                 "show_betting_frame_lay",
                                                                 "show_betting_frame_3",
                                                                 "select_all",
                                                                 "market_check_presence",
                                                                 "price_direct_save",
                                                                 "price_direct_save_right_click"};
struct SelectorRow {
    int64_t code = 0;  // strategy id, 0 = ALL STRATEGIES
    int active = 0;
    std::string strategy;
    double profitAndLoss = 0, liability = 0;  // in the market, 0 when it has no row
    std::array<std::string, 11> options;      // "y"/"n" as stored, "n" when NULL
};
// "ALL STRATEGIES" and every strategy, by name ("ALL STRATEGIES" sorts as eighteen zeros), with
// the figures of market `raceId` (0: none, all zero). Without `distinctEnable` the ALL row is left out.
std::vector<SelectorRow> ReadStrategySelector(db::Connection& conn, int64_t raceId, bool distinctEnable);

// Whether the market is selected for the strategy (its row's Selected is not 0); nullopt when it
// has no row for the strategy.
std::optional<bool> ReadMarketPresence(db::Connection& conn, int64_t raceId, int64_t strategyId);

// ---- start-up reads ----
// The price ladder's prices, highest first.
std::vector<double> ReadPriceLadderDesc(db::Connection& conn);
// The key a price row carries: the price in its shortest form ("1000", "1.01").
std::string PriceKey(double price);

// ---- writes ----
// A display toggle or the depth kept in the settings store (ValueNum).
void WriteDisplaySetting(db::Connection& conn, std::string_view key, int value);
// Queues getAccountFunds (empty parameters, priority 0).
int64_t QueueAccountFunds(db::Connection& conn);
// No market is focused any longer.
void ClearRaceFocus(db::Connection& conn);

}  // namespace tarvolen::core::mainwindow
