#pragma once
// The Options window's settings: 23 text boxes and 11 tick boxes, each bound to
// one key of tbl_SysCfg. A text box edits the key's number (ValueNum) or its text
// (value), as the key's Isnumeric says; a tick box edits the number (1 or 0).
//
// Numbers are typed in the user's format: the locale's decimal separator, no digit
// grouping. Every value reaches the database as a bound parameter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gui/number_format.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::options {

inline constexpr int kOptionTextBoxes = 23;
inline constexpr int kOptionTickBoxes = 11;
// The key each box edits, by the box's index.
extern const std::array<const char*, kOptionTextBoxes> kOptionTextKeys;
extern const std::array<const char*, kOptionTickBoxes> kOptionTickKeys;
// "Winning Event " and the "Winning Amount" box it enables.
inline constexpr int kWinningEventTick = 6;
inline constexpr int kWinningAmountBox = 14;
// The eight global numbers (@global_01 to @global_08).
inline constexpr int kFirstGlobalBox = 6, kLastGlobalBox = 13;

using OptionTexts = std::array<std::string, kOptionTextBoxes>;
using OptionTicks = std::array<bool, kOptionTickBoxes>;
using OptionNumericFlags = std::array<bool, kOptionTextBoxes>;

using gui::FormatUserNumber;
using gui::ParseUserNumber;

// What the window shows at load.
struct OptionValues {
    OptionTexts texts;
    OptionNumericFlags numeric{};  // the key's Isnumeric, per text box
    OptionTicks ticks{};
    std::string activeProfile;  // active_api_config
};
// Reads every bound key. Throws on the first key that has no row.
OptionValues LoadOptionValues(db::Connection& conn, std::string_view decimalSeparator);

// The check before Save: "OK" or the deciding message, the boxes to paint red,
// and whether the winning amount box is to read "0" (its sound is off).
struct OptionsCheck {
    std::string message;
    std::vector<int> failingBoxes;
    bool winningAmountToZero = false;
    bool ok() const { return message == "OK"; }
};
OptionsCheck ValidateOptions(const OptionTexts& texts, const OptionNumericFlags& numeric, bool winningEvent,
                             bool profileChosen, std::string_view decimalSeparator);

// Everything Save writes.
struct OptionsSave {
    OptionTexts texts;
    OptionTicks ticks{};
    std::string activeProfile;
    std::string decimalSeparator = ".";
    // Sports with a committed countries list when the window was loaded.
    int64_t committedSportsAtLoad = 0;
};
struct OptionsSaved {
    // Not 0 when the committed download scope changed.
    int64_t scopeChanged = 0;
    int marketsRemoved = 0;
    // Markets outside the new scope kept for their unbooked trades or unsettled bets.
    int marketsKept = 0;
};
// In one transaction: every bound setting, the active profile and the settings
// derived from it, the removal of the markets that leave the download scope, the
// commit of the staged scope, the reset of the main window's sport and country
// filters when the scope changed, and the replacement of the market-discovery jobs
// that have not started by one getMeetings job. Throws, with nothing written, when
// any step fails (a key without a row, a number that does not read, a profile that
// cannot be applied, a database error).
OptionsSaved SaveOptions(db::Connection& conn, const OptionsSave& save);

}  // namespace tarvolen::core::options
