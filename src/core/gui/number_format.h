#pragma once
// Display formats of grid cells (the `sFmtString` of tbl_SysGridFields): the classic
// pattern language with "#" and "0" digit places, "," grouping, "." decimal point,
// "%" (value times 100), "&" text placeholders and "\" for a literal next character.
// The euro sign in a pattern stands for the account's currency symbol.

#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::gui {

struct FormatSettings {
    std::string currencySymbol = "\xE2\x82\xAC";  // what "€" in a pattern prints
    std::string decimalSeparator = ".";
    std::string groupSeparator = ",";
};

// Formats a number with a numeric pattern ("#,##0.00€", "#0%", "\@#,##0.00" ...).
// A pattern with no digit places is applied as a text pattern to the number's plain text.
std::string FormatNumber(double value, std::string_view pattern, const FormatSettings& settings);

// Formats a cell value given as text: numeric patterns apply when the text reads as a
// number ("." decimal point, as the database writes numbers), text patterns ("&", "\(&&&\)")
// place the text among the literals; an empty pattern or an unreadable number gives the text.
std::string FormatCellText(std::string_view text, std::string_view pattern, const FormatSettings& settings);

// True when the pattern has digit places ("#" or "0" outside a literal).
bool IsNumericPattern(std::string_view pattern);

// A number as the user types it: blanks around it, an optional sign, digits with
// at most one decimal separator (the locale's), at least one digit. Digit grouping
// and every other character make it no number.
std::optional<double> ParseUserNumber(std::string_view text, std::string_view decimalSeparator);
// A number as the windows show it: up to 15 significant digits, no trailing zeros,
// the locale's separator (0,5; 85,7142857142857).
std::string FormatUserNumber(double value, std::string_view decimalSeparator);

// The number in `text` ("." decimal point, optional sign and blanks around), or nullopt.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace tarvolen::core::gui
