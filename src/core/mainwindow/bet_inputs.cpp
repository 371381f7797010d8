/*
 * Reads the bet panel's boxes in the user's number format and writes the results to the runner's
 * row of tbl_Races_Horses_Strategies. Parsing runs from readBox through unsignedNumber to the
 * shared number parser, refusing signs, non-finite values and amounts at or above kLargest, and
 * rounding to cents. The three write functions share updateRunnerRow, which binds their values,
 * then the key, and raises RaceTrigger in the same transaction only when a row changed. The figure
 * and stake-button helpers only compute texts; SaveStakeButtons alone writes the buttons.
 */
#include "core/mainwindow/bet_inputs.h"

#include <cmath>
#include <stdexcept>

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/engine/price_ladder.h"
#include "core/engine/throttle.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::mainwindow {

namespace {

constexpr std::string_view kEuro = "\xE2\x82\xAC";
// Above this a number is no amount a panel could mean (the columns keep 18 digits with 2 decimals).
constexpr double kLargest = 1e15;

void removeAll(std::string& text, std::string_view part) {
    // An empty part would be found at every position and the loop would never end.
    if (part.empty()) return;
    // The search resumes at the point of the erase, since the text after it has moved there.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

// Digits with at most one decimal separator, no sign: what the panels' key filters let through.
std::optional<double> unsignedNumber(std::string_view text, std::string_view separator) {
    text = trim(text, kSpaceTab);
    // A leading sign is refused here whatever the parser would do; e.g. "-2" gives no value, which
    // readBox turns into its refusal.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto v = gui::ParseUserNumber(text, separator.empty() ? "." : separator);
    // The bound and the finiteness check come before round2, so only amounts the columns can hold
    // are rounded.
    if (!v || !std::isfinite(*v) || *v >= kLargest) return std::nullopt;
    // Rounded before the caller's lower bound is checked, so a stake of 0.004 becomes 0 and is
    // refused as not above 0.
    return round2(*v);
}

// `above`: the value must be greater than this; nullopt: any value (0 included).
PanelNumber readBox(std::string_view text, std::string_view separator, std::optional<double> above,
                    const char* refusal) {
    PanelNumber n;
    // A blank box gives no value and no error, which writes NULL.
    if (trim(text, kSpaceTab).empty()) return n;
    const auto v = unsignedNumber(text, separator);
    // A text that is no number and a number at or below `above` give the same refusal message.
    if (!v || (above && *v <= *above)) {
        n.error = refusal;
        return n;
    }
    n.value = *v;
    return n;
}

// A number of a box in the user's format, as the figures read it.
std::optional<Decimal> boxNumber(std::string_view text, std::string_view separator) {
    const auto v = gui::ParseUserNumber(text, separator.empty() ? "." : separator);
    // Unlike unsignedNumber, a sign is accepted here and the bound applies to the absolute value;
    // nothing is rounded yet.
    if (!v || !std::isfinite(*v) || std::abs(*v) >= kLargest) return std::nullopt;
    return Decimal::fromDouble(*v);
}

std::string shortest(Decimal value, std::string_view separator) {
    // Rounded to cents first, so the text never shows more than two decimals.
    return gui::FormatUserNumber(value.round(2).toDouble(), separator);
}

// The runner's row of the strategy is updated by `sql` (bound with `bind`, then the key as the last
// three parameters); the RaceTrigger follows in the same transaction when the row was there.
template <class Bind>
bool updateRunnerRow(db::Connection& db, const RunnerStrategyKey& key, std::string_view sql, Bind bind) {
    // Opened before the update so the update and the trigger commit together.
    db::Transaction tx(db);
    auto& st = db.cached(sql);
    // bind returns the next free parameter number, so the key always takes the last three; e.g.
    // WriteDirectSave returns 3 and the key binds to 3, 4 and 5.
    const int next = bind(st);
    st.bind(next, key.raceId).bind(next + 1, key.horseId).bind(next + 2, key.strategyId);
    st.run();
    if (db.changes() == 0) return false;  // rolled back: nothing to undo, no trigger
    // Raised only after a row changed, inside the still-open transaction.
    engine::RaceTrigger(db, key.raceId);
    tx.commit();
    return true;
}

}  // namespace

std::string_view PersistenceWord(BetPersistence persistence) {
    switch (persistence) {
        case BetPersistence::Persist:
            return "persist";
        case BetPersistence::MarketOnClose:
            return "market_on_close";
        case BetPersistence::Lapse:
            break;
    }
    // Lapse, and any value outside the enum, reach this return.
    return "lapse";
}

PanelNumber ParsePanelPrice(std::string_view text, const UserNumberFormat& format) {
    // The exchange takes no price of 1 or below: such a price would only make a refused bet.
    return readBox(text, format.decimalSeparator, 1.0, "Invalid price");
}

PanelNumber ParsePanelStake(std::string_view text, const UserNumberFormat& format) {
    std::string plain(text);
    removeAll(plain, format.currencySymbol);
    removeAll(plain, kEuro);
    // Both the user's symbol and kEuro are removed wherever they appear before the text is read.
    return readBox(plain, format.decimalSeparator, 0.0, "Invalid size");
}

PanelNumber ParsePanelValue(std::string_view text, const UserNumberFormat& format) {
    // No lower bound: 0 is accepted.
    return readBox(text, format.decimalSeparator, std::nullopt, "Invalid value");
}

BetInputsRead ReadBetPanel(const BetPanelEntry& entry, const UserNumberFormat& format) {
    BetInputsRead r;
    // Starts from the cancel inputs so that even a refusal returns the panel's persistence and SP
    // flags, with no price or stake.
    r.inputs = CancelledBetInputs(entry);
    const PanelNumber price = ParsePanelPrice(entry.priceText, format);
    // The price is checked first, so its message wins when both boxes are refused.
    if (!price.ok()) {
        r.error = price.error;
        return r;
    }
    const PanelNumber stake = ParsePanelStake(entry.stakeText, format);
    if (!stake.ok()) {
        r.error = stake.error;
        return r;
    }
    r.inputs.price = price.value;
    // The typed stake has no sign; a lay stores it negated, e.g. 10 for a lay becomes -10. An
    // empty stake box stays nullopt.
    if (stake.value) r.inputs.stake = entry.side == BetSide::Lay ? -*stake.value : *stake.value;
    return r;
}

BetInputs CancelledBetInputs(const BetPanelEntry& entry) {
    BetInputs in;
    in.persistence = entry.persistence;
    in.spOrder = entry.spOrder;
    in.spLimit = entry.spLimit;
    return in;
}

std::string SpMinimumMessage(BetSide side, std::optional<double> stake, double minimumStake,
                             double minimumBspLayLiability, std::string_view decimalSeparator) {
    // Without a stake there is nothing to check.
    if (!stake) return {};
    // The absolute value lets a negated lay stake compare by size.
    const double s = std::abs(*stake);
    if (side == BetSide::Lay) {
        if (s < minimumBspLayLiability)
            return "Minimum SP LAY size is " +
                   gui::FormatUserNumber(minimumBspLayLiability, decimalSeparator);
        return {};
    }
    // The back minimum is held as a whole number.
    const double whole = std::nearbyint(minimumStake);
    if (s < whole) return "Minimum SP BACK size is " + gui::FormatUserNumber(whole, decimalSeparator);
    return {};
}

bool WriteBetInputs(db::Connection& db, const RunnerStrategyKey& key, const BetInputs& inputs) {
    return updateRunnerRow(db, key,
                           "UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = ?, CustomValue1b = ?, "
                           "CustomValue1c = ?, CustomValue2 = ?, CustomValue2b = ? "
                           "WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?",
                           [&](db::Statement& st) {
                               st.bind(1, inputs.price).bind(2, inputs.stake);
                               // Persistence is stored as its word, and the SP flags below as 1 or
                               // 0.
                               st.bind(3, PersistenceWord(inputs.persistence));
                               st.bind(4, inputs.spOrder ? 1 : 0).bind(5, inputs.spLimit ? 1 : 0);
                               return 6;
                           });
}

std::optional<double> CellPrice(std::string_view cellText, const UserNumberFormat& format) {
    // With no line break this is npos, and substr then takes the whole text.
    const size_t cr = cellText.find_first_of("\r\n");
    const PanelNumber n = ParsePanelPrice(cellText.substr(0, cr), format);
    if (!n.ok()) return std::nullopt;
    return n.value;
}

bool WriteDirectSave(db::Connection& db, const RunnerStrategyKey& key, double price, BetSide side) {
    return updateRunnerRow(db, key,
                           "UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = ?, CustomValue1b = ? "
                           "WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?",
                           [&](db::Statement& st) {
                               // The price is rounded to cents like a parsed one; the side is
                               // stored as the stake's sign only.
                               st.bind(1, round2(price)).bind(2, side == BetSide::Lay ? -1 : 1);
                               return 3;
                           });
}

bool WriteCustomValue3(db::Connection& db, const RunnerStrategyKey& key, std::optional<double> value) {
    // Rounded before binding; nullopt passes through unchanged.
    if (value) value = round2(*value);
    return updateRunnerRow(db, key,
                           "UPDATE tbl_Races_Horses_Strategies SET CustomValue3 = ? "
                           "WHERE ID_Race = ? AND ID_Horse = ? AND ID_Strategy = ?",
                           [&](db::Statement& st) {
                               st.bind(1, value);
                               return 2;
                           });
}

std::optional<std::string> TickedPriceText(std::string_view priceText, int step,
                                           const UserNumberFormat& format) {
    // An empty box counts as a price of 1.
    double price = 1;
    if (!trim(priceText, kSpaceTab).empty()) {
        const auto n = boxNumber(priceText, format.decimalSeparator);
        // A text that is no number gives no price rather than a tick from 1.
        if (!n) return std::nullopt;
        price = n->toDouble();
    }
    return gui::FormatUserNumber(engine::fn_TickAdd(price, step), format.decimalSeparator);
}

BetPanelFigures ComputeBetPanelFigures(std::string_view priceText, std::string_view stakeText,
                                       std::string_view potentialWinText, bool autoSize, bool dutchingRatio,
                                       const UserNumberFormat& format) {
    const std::string_view sep = format.decimalSeparator;
    BetPanelFigures f;
    const auto price = boxNumber(priceText, sep);
    auto stake = boxNumber(stakeText, sep);
    // With Auto Size the stake is derived and the potential-win box is left alone; without it the
    // reverse.
    if (autoSize) {
        const auto target = boxNumber(potentialWinText, sep);
        if (target && price) {
            // Dutching Ratio divides by the price itself, otherwise by price - 1; e.g. target 10
            // at price 3 gives a stake of 5, or 3.33 with Dutching Ratio.
            const Decimal divisor = *price - (dutchingRatio ? Decimal() : Decimal::fromInt(1));
            if (divisor == Decimal()) return f;  // the rule ends; everything keeps its state
            const Decimal s = (*target / divisor).round(2);
            f.stakeText = shortest(s, sep);
            // The derived stake replaces the typed one for the place button check below.
            stake = s;
        }
    } else if (stake && price) {
        // E.g. stake 10 at price 2.5 gives a potential win of 15.
        f.potentialWinText = shortest(*stake * (*price - Decimal::fromInt(1)), sep);
    }
    // A box that is empty or holds no number gives false here, not nullopt.
    f.placeEnabled = price && stake && *price > Decimal::fromInt(1) && *stake > Decimal();
    return f;
}

std::string StakeFromCaption(std::string_view caption, const UserNumberFormat& format) {
    std::string stake(caption);
    // Only the user's symbol is removed here, not kEuro.
    removeAll(stake, format.currencySymbol);
    return stake;
}

std::optional<std::string> EditedStakeButton(std::string_view answer, const UserNumberFormat& format) {
    const PanelNumber n = ParsePanelStake(answer, format);
    // A refused answer and a blank one (no value) both leave the button unchanged.
    if (!n.ok() || !n.value) return std::nullopt;
    std::string tag(trim(answer, kSpaceTab));
    removeAll(tag, format.currencySymbol);
    removeAll(tag, kEuro);
    // Trimmed again so blanks left between the number and a removed symbol go too.
    tag = std::string(trim(tag, kSpaceTab));
    if (!format.decimalSeparator.empty() && format.decimalSeparator != ".") {
        // Searching on from at+1 skips the "." just written; e.g. with separator "," the answer
        // "2,5" becomes "2.5".
        for (size_t at = tag.find(format.decimalSeparator); at != std::string::npos;
             at = tag.find(format.decimalSeparator, at + 1))
            tag.replace(at, format.decimalSeparator.size(), ".");
    }
    return tag;
}

void SaveStakeButtons(db::Connection& db, const StakeButtonTags& tags) {
    std::string joined;
    // Every tag, empty ones too, is followed by ";", e.g. "1;2;5;10;20;".
    for (const auto& t : tags) joined += t + ";";
    db::Transaction tx(db);
    db::SetCfgStr(db, "btn_sizes", joined);
    tx.commit();
}

}  // namespace tarvolen::core::mainwindow
