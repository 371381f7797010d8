#pragma once
// The bet panel's controls as state, with the rules that tie them together: the three
// persistence buttons, the price, stake and potential-win boxes with their masks, the five option
// boxes (Trail, Auto Size, SP Limit, Dutching Ratio, SP Order) and their labels, the tick and
// price-list buttons, the stake buttons and the place button; the fit to the market's status and
// flags (SetInputPersistence); and the place and cancel commands, which write for the market,
// runner, strategy and side the panel was opened for and for nothing else.
//
// Every change of a box's text runs the panel's Change rule and every change of an option runs
// that option's rule, as they would for a click; the window draws the state after each event.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/entry_check.h"
#include "core/mainwindow/bet_inputs.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

enum class PanelBox { Price = 0, Stake = 1, Win = 2 };
// In the order of their labels LabelInpOpt(0..4).
enum class PanelOption { Trail = 0, AutoSize = 1, SpLimit = 2, DutchingRatio = 3, SpOrder = 4 };

struct PanelBoxState {
    std::string text;
    bool enabled = true;
    bool locked = false;  // grey, no typing
    bool operator==(const PanelBoxState&) const = default;
};
struct PanelOptionState {
    bool on = false;
    bool enabled = true;
    bool labelEnabled = true;
    bool operator==(const PanelOptionState&) const = default;
};

// The market a panel follows: its status word and the two flags of the runners grid's header.
struct PanelMarketState {
    std::string status;                    // "Open", "In-Play", "Suspended", "Closed"
    std::string persistenceEnabled = "0";  // "1": the market allows persistence
    std::string spMarket = "0";            // "1": the market has a Starting Price
};

class InputPanelModel final {
  public:
    explicit InputPanelModel(UserNumberFormat format = {});

    const UserNumberFormat& format() const { return format_; }
    // The user's number format as the settings load read it.
    void setFormat(UserNumberFormat format) { format_ = std::move(format); }

    // ---- state ----
    const PanelBoxState& box(PanelBox b) const { return boxes_[static_cast<size_t>(b)]; }
    const PanelOptionState& option(PanelOption o) const { return options_[static_cast<size_t>(o)]; }
    BetPersistence persistence() const { return persistence_; }
    bool persistenceEnabled(BetPersistence p) const { return persistEnabled_[static_cast<size_t>(p)]; }
    bool priceMaskShown() const { return priceMask_; }
    bool winMaskShown() const { return winMask_; }
    bool ticksEnabled() const { return ticksEnabled_; }
    bool priceListEnabled() const { return priceListEnabled_; }
    bool stakeButtonsEnabled() const { return stakeButtonsEnabled_; }
    bool placeEnabled() const { return placeEnabled_; }
    const PanelMarketState& market() const { return market_; }
    bool marketStopped() const;  // "Suspended" or "Closed"

    // ---- events ----
    // A box's text changed (typed, pasted or written by code): the Change rule runs.
    void setText(PanelBox box, std::string text);
    // An option box turned on or off (by a click or by code): its rule runs when the state changes.
    void setOption(PanelOption option, bool on);
    // A click on an option's label: turns the box over, unless the label is disabled.
    void clickLabel(PanelOption option);
    // A click on a persistence button (VOID, SP, KEEP).
    void clickPersistence(BetPersistence choice);
    // Fits the panel to the market: inputs off while it is suspended or closed, back on with the
    // options as they were when it is open or in play, SP and KEEP only where the market has them.
    void setInputPersistence(const PanelMarketState& market);
    // One tick down (-1) or up (1) from the price box's text; an empty box counts as 1.
    void tick(int step);

    // The panel as the place and cancel commands read it, for a bet on `side`.
    BetPanelEntry entry(BetSide side) const;

  private:
    PanelBoxState& boxRef(PanelBox b) { return boxes_[static_cast<size_t>(b)]; }
    PanelOptionState& opt(PanelOption o) { return options_[static_cast<size_t>(o)]; }
    void runRule(PanelOption option);
    void changeRule();
    void spOrderRule();
    void spLimitRule();
    void autoSizeRule();
    void trailRule();
    void setPriceOpen(bool open);  // white and editable, or grey and locked

    UserNumberFormat format_;
    std::array<PanelBoxState, 3> boxes_;
    std::array<PanelOptionState, 5> options_;
    BetPersistence persistence_ = BetPersistence::Lapse;
    std::array<bool, 3> persistEnabled_{true, true, true};
    bool priceMask_ = false, winMask_ = false;
    bool ticksEnabled_ = true, priceListEnabled_ = true, stakeButtonsEnabled_ = true;
    bool placeEnabled_ = false;
    PanelMarketState market_;
    int changeDepth_ = 0;
};

// What the place and cancel commands write for: the market, runner and strategy the panel was
// opened for, and the side of its bet.
struct PanelTarget {
    RunnerStrategyKey key;
    BetSide side = BetSide::Back;
};

// The SP minimums of the account's currency, held since the settings load.
struct SpMinimums {
    double minimumStake = 2;  // whole number
    double minimumBspLayLiability = 10;
};

struct PanelCommandResult {
    bool written = false;
    // For the panel's message line: why nothing was written, or, after a place written without a
    // price its bet needs, why no bet follows it. Empty after any other write.
    std::string message;
    // The message said in full, where the line is too small for it (its tip); empty: the message.
    std::string detail;
    // A place the hour's transaction cap refused: the cap as it held.
    std::optional<engine::HourCapHeld> hourCap;
};
inline constexpr std::string_view kNoRunnerRowMessage = "NOT SAVED: no row for this runner and strategy";
// A place written with an empty price box: a bet at a price (SP Order off) or at an SP limit price
// (SP Order and SP Limit on) has none, so the engine places nothing.
inline constexpr std::string_view kNoPriceMessage = "No price, no bet. SP: tick SP Order";
inline constexpr std::string_view kNoLimitPriceMessage = "No price, no bet. Give the limit price";

// What the panel says of a bet the engine would not place (both empty when it would): which limit
// stops it, with its figure, and where it is changed, in a few words for the small message line and
// in full (the strategy named) for its tip. `until`: when the hour's count starts afresh ("15:00").
struct EntryRefusalText {
    std::string line, detail;
};
EntryRefusalText EntryRefusalMessage(const engine::EntryCheck& check, std::string_view strategyName,
                                     std::string_view until, const UserNumberFormat& format);

// The place command (cancel = false) or the cancel command: with SP Order on, a stake below the
// SP minimum is refused; cancel empties the price and stake boxes and writes them as NULL with
// the panel's persistence and SP flags; text that is no price or stake is refused; a runner
// without its row for the strategy writes nothing. The write raises the market's RaceTrigger.
// A place with an empty price box is written all the same (the price NULL), with the message that
// says why no bet follows, unless SP Order is on without SP Limit (an SP bet takes no price).
// A place that one of the program's own limits would stop at the engine (the hour's transaction
// cap, the strategy's money, a money limit of Options) writes nothing and says which limit and
// where it is changed: a bet left written would wait unseen and go out later, when the limit has
// passed, without the user knowing.
// While betting is slowed for want of funds a place is written as at any other time: the
// exchange's answer to the placement decides, as for a strategy's bet (a refusal shows its
// reason as the trade's status), and a placement it takes ends the slowing.
PanelCommandResult RunPanelCommand(db::Connection& db, InputPanelModel& panel, const PanelTarget& target,
                                   bool cancel, const SpMinimums& minimums);

// Whether the hour's cap that refused a place (`held`, PanelCommandResult::hourCap) no longer holds:
// the engine's own rule, by which it says betting goes on (the hour turned or the cap was raised,
// and the count is below it).
bool HourCapRefusalEnded(db::Connection& db, const engine::HourCapHeld& held);

// ---- the price pick list ----

struct PriceListPlacementInput {
    // Twips.
    int windowHeight = 0;
    int panelLeft = 0, panelTop = 0;    // the bet panel in the window
    int inputAreaLeft = 0;              // Picture5 in the panel
    int buttonLeft = 0, buttonTop = 0;  // the price-list button
};
struct PriceListPlacement {
    int left = 0, top = 0, height = 0;  // twips
    int shift = 0;                      // how far the list was pushed down to stay in the window
};
// Beside the price box, half its height above the button, 90% of the window high.
PriceListPlacement PlacePriceList(const PriceListPlacementInput& in);
// The list's scroll position (pixels) that puts the current row (its top at `rowTopPx` in the
// list) level with the price box.
int PriceListScroll(int rowTopPx, const PriceListPlacement& placement);

}  // namespace tarvolen::core::mainwindow
