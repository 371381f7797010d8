#pragma once
// A manual bet as the main window enters it: the runner's bet inputs under one
// strategy (price, signed stake, persistence word, SP Order and SP Limit), the
// direct save of a clicked price, the runner's input value (CustomValue3) and the
// five stake buttons. The engine turns the inputs into a bet at its next run.
//
// Texts typed or pasted into the panels are read here, in the user's number
// format, before anything is written: an empty box is no value (NULL), a price
// must be a number above 1 and a stake one above 0, and every other text is refused with the
// message the panel shows. Values reach the database as bound parameters, each
// write in one short transaction that also raises the market's RaceTrigger.
//
// A panel keeps the key it was opened for (market, runner, strategy), so a
// refresh that moves the grid's rows never sends a write to another runner.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// One row of tbl_Races_Horses_Strategies: market, runner and strategy (0 = all strategies).
struct RunnerStrategyKey {
    int64_t raceId = 0;
    int64_t horseId = 0;
    int64_t strategyId = 0;
};

enum class BetSide { Back, Lay };
enum class BetPersistence { Lapse, MarketOnClose, Persist };
// "lapse", "market_on_close" or "persist".
std::string_view PersistenceWord(BetPersistence persistence);

// The user's number format as the panels read and write it.
struct UserNumberFormat {
    std::string decimalSeparator = ".";
    std::string currencySymbol;  // user_currency_symbol
};

// What one box of a panel holds once read: a value, no value (an empty box), or a refusal.
struct PanelNumber {
    std::optional<double> value;  // nullopt: the box is empty
    std::string error;            // not empty: refused; the message for the panel's message line
    bool ok() const { return error.empty(); }
};
// Blanks around are ignored; digits with at most one of the locale's decimal separators, no sign,
// no grouping. The price must be above 1 and the stake above 0 (after rounding to cents): the
// place button takes no other. The stake may carry the currency symbol (and the euro sign),
// which is dropped. The runner's input value may be 0.
// Values are rounded half away from zero to 2 decimals, as the columns keep them.
PanelNumber ParsePanelPrice(std::string_view text, const UserNumberFormat& format);
PanelNumber ParsePanelStake(std::string_view text, const UserNumberFormat& format);
PanelNumber ParsePanelValue(std::string_view text, const UserNumberFormat& format);

// What the bet panel's place and cancel commands write.
struct BetInputs {
    std::optional<double> price;  // CustomValue1
    std::optional<double> stake;  // CustomValue1b: negative for a lay
    BetPersistence persistence = BetPersistence::Lapse;
    bool spOrder = false;  // CustomValue2
    bool spLimit = false;  // CustomValue2b
};

// The bet panel as the user left it.
struct BetPanelEntry {
    std::string priceText;
    std::string stakeText;  // the stake as typed, without sign
    BetSide side = BetSide::Back;
    BetPersistence persistence = BetPersistence::Lapse;
    bool spOrder = false;
    bool spLimit = false;
};
struct BetInputsRead {
    BetInputs inputs;
    std::string error;  // not empty: nothing may be written; the message to show
    bool ok() const { return error.empty(); }
};
// The place command's inputs.
BetInputsRead ReadBetPanel(const BetPanelEntry& entry, const UserNumberFormat& format);
// The cancel command's: no price and no stake, with the panel's persistence word and SP flags.
BetInputs CancelledBetInputs(const BetPanelEntry& entry);

// The SP minimum, checked only while SP Order is on: "Minimum SP LAY size is <min>" for a lay
// stake below the minimum SP lay liability, "Minimum SP BACK size is <whole min>" for a back stake
// below the minimum stake; "" when the stake passes or there is none.
std::string SpMinimumMessage(BetSide side, std::optional<double> stake, double minimumStake,
                             double minimumBspLayLiability, std::string_view decimalSeparator);

// Writes the runner's bet inputs and raises the market's RaceTrigger, in one transaction.
// False when the runner has no row for the strategy: then nothing is written and no trigger raised.
bool WriteBetInputs(db::Connection& db, const RunnerStrategyKey& key, const BetInputs& inputs);

// The price of a price cell: its first line (the lines are parted by carriage returns), read in the
// user's number format; nullopt when it holds no price.
std::optional<double> CellPrice(std::string_view cellText, const UserNumberFormat& format);
// Direct save of a clicked price: CustomValue1 the price, CustomValue1b 1 for a back or -1 for a lay
// (the other inputs stay), and the market's RaceTrigger, in one transaction. False when the runner
// has no row for the strategy (nothing written, no trigger).
bool WriteDirectSave(db::Connection& db, const RunnerStrategyKey& key, double price, BetSide side);

// The runner's input value (CustomValue3; nullopt writes NULL) and the RaceTrigger, in one
// transaction. False when the runner has no row for the strategy (nothing written, no trigger).
bool WriteCustomValue3(db::Connection& db, const RunnerStrategyKey& key, std::optional<double> value);

// The price one tick down (step -1) or up (1) on the exchange's ladder from the price box's text (an
// empty box counts as 1), in the user's format; nullopt when the text is no number.
std::optional<std::string> TickedPriceText(std::string_view priceText, int step,
                                           const UserNumberFormat& format);

// The bet panel's figures after a change of one of its boxes. With Auto Size the stake follows
// from the target in the potential-win box (target / (price - 1), or target / price with Dutching
// Ratio); without it the potential win follows from the stake (stake x (price - 1)). Results are
// rounded to cents and written as the shortest text in the user's format.
struct BetPanelFigures {
    std::optional<std::string> stakeText;         // set when the stake box is to change
    std::optional<std::string> potentialWinText;  // set when the potential-win box is to change
    // Whether the place button is enabled: both boxes hold numbers, price above 1, stake above 0.
    // nullopt when the computation could not be done (a price of 1 with Auto Size): everything
    // keeps its state.
    std::optional<bool> placeEnabled;
};
BetPanelFigures ComputeBetPanelFigures(std::string_view priceText, std::string_view stakeText,
                                       std::string_view potentialWinText, bool autoSize, bool dutchingRatio,
                                       const UserNumberFormat& format);

// ---- Stake buttons (btn_sizes; their captions at load are StakeButtons of main_state.h) ----

using StakeButtonTags = std::array<std::string, 5>;  // the amounts as stored ("." decimal point)

// The stake a button's caption puts into the stake box: the caption without the currency symbol.
std::string StakeFromCaption(std::string_view caption, const UserNumberFormat& format);
// The new amount of a button from the Edit Size answer, as stored ("2,5" gives "2.5"); nullopt when
// the answer is no stake (an empty or cancelled answer included), which changes no button. The
// button's caption is then the answer followed by the currency symbol.
std::optional<std::string> EditedStakeButton(std::string_view answer, const UserNumberFormat& format);
// Stores the five amounts, each followed by ";".
void SaveStakeButtons(db::Connection& db, const StakeButtonTags& tags);

}  // namespace tarvolen::core::mainwindow
