/*
 * Implements the grid cell pattern language and the number texts around it. FormatNumber reads a
 * numeric pattern once into prefix, digit layout and suffix, rounds the value to the shown
 * decimals and assembles the result; FormatCellText sends readable numeric text to FormatNumber
 * and places other text among a text pattern's literals. Both copy escaped and plain literals
 * through literalOf, one UTF-8 character at a time. ParseNumber reads stored numbers;
 * ParseUserNumber and FormatUserNumber convert between doubles and the text a user types or sees
 * with the locale's decimal separator.
 */
#include "core/gui/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/base/utf8.h"

namespace tarvolen::core::gui {

namespace {

constexpr std::string_view kEuro = "\xE2\x82\xAC";

// One token of a pattern: a literal text or a placeholder character.
struct Token {
    bool literal;
    std::string text;  // literal text, or the placeholder character
};

// Splits a pattern into literals and placeholders; the euro sign becomes the currency symbol.
std::string literalOf(std::string_view s, const FormatSettings& settings) {
    // Callers pass one whole UTF-8 character, so the three bytes of kEuro compare as one piece.
    if (s == kEuro) return settings.currencySymbol;
    return std::string(s);
}

std::string groupDigits(const std::string& digits, const std::string& sep) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // A separator goes before each digit that starts a group of three counted from the right:
        // "1234567" gives "1,234,567".
        if (i > 0 && (n - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    // Only blanks and tabs are trimmed; an empty or all-blank text is no number.
    if (b == e) return std::nullopt;
    std::string s(text.substr(b, e - b));
    // The character list keeps strtod from reading "inf", "nan" or hexadecimal forms; text like
    // "-" still fails because strtod then consumes nothing.
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    }
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // An out-of-range value such as "1e400" gives a non-finite result and is rejected.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

bool IsNumericPattern(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            // An escape skips only the first byte of the next character; the remaining bytes of a
            // multi-byte character are never '#' or '0'.
            ++i;
            continue;
        }
        if (pattern[i] == '#' || pattern[i] == '0') return true;
    }
    return false;
}

std::string FormatNumber(double value, std::string_view pattern, const FormatSettings& settings) {
    if (pattern.empty()) {
        char buf[64];
        // With no pattern the value shows with up to 15 significant digits, so 0.1 shows as "0.1".
        std::snprintf(buf, sizeof buf, "%.15g", value);
        return buf;
    }
    if (!IsNumericPattern(pattern)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.15g", value);
        // A pattern without digit places treats the number as text: 5 with "(&)" gives "(5)".
        return FormatCellText(buf, pattern, settings);
    }

    // Read the pattern: literals before the first digit place, the number part, literals after.
    std::string prefix, suffix;
    int intZeros = 0, decZeros = 0, decHashes = 0;
    bool grouping = false, seenPoint = false, seenDigit = false, percent = false;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // Literals before the first digit place build the prefix; once a digit place or the point
        // has been seen, every later literal, a "," after the point included, goes to the suffix.
        std::string* lit = seenDigit ? &suffix : &prefix;
        // An escaped character is copied as a literal even when it is '#', '0', ',' or '.'.
        if (c == '\\' && i + 1 < pattern.size()) {
            const size_t len = DecodeUtf8(pattern, i + 1).length;
            *lit += literalOf(pattern.substr(i + 1, len), settings);
            i += 1 + len;
            continue;
        }
        if (c == '#' || c == '0') {
            seenDigit = true;
            // In "#,##0.0#" the places give intZeros 1, decZeros 1 and decHashes 1; a '#' before
            // the point counts nothing.
            if (seenPoint)
                (c == '0' ? decZeros : decHashes)++;
            else if (c == '0')
                intZeros++;
            ++i;
            continue;
        }
        if (c == ',' && seenDigit && !seenPoint) {
            grouping = true;
            ++i;
            continue;
        }
        // A point is the decimal point only after a digit place or right before one, so in "Nr. #"
        // it stays a literal while ".00" gives two decimals and no integer places.
        if (c == '.' && !seenPoint &&
            (seenDigit || (i + 1 < pattern.size() && (pattern[i + 1] == '0' || pattern[i + 1] == '#')))) {
            seenPoint = true;
            seenDigit = true;
            ++i;
            continue;
        }
        // The percent sign multiplies the value once however often it appears, and is also copied
        // as a literal.
        if (c == '%') percent = true;
        const size_t len = DecodeUtf8(pattern, i).length;
        *lit += literalOf(pattern.substr(i, len), settings);
        i += len;
    }

    double v = percent ? value * 100.0 : value;
    const int decimals = decZeros + decHashes;
    // Round half away from zero at the shown scale (through the decimal text, so 2.675 stays 2.68 only
    // when the binary value says so; "%.*f" on the scaled magnitude keeps it predictable).
    const double scale = std::pow(10.0, decimals);
    double magnitude = std::fabs(v);
    // Rounding works on the magnitude, half away from zero, with a small nudge: 1.005 at two
    // decimals scales to 100.49999999999999 and rounds to 101, giving "1.01".
    double scaled = std::floor(magnitude * scale + 0.5 + 1e-9);
    // The sign is kept only when the rounded magnitude is not zero, so -0.001 with "0.00" shows
    // "0.00".
    const bool negative = v < 0 && scaled > 0;
    char buf[400];
    // The buffer is large enough for "%.0f" of the largest double, which has 309 digits.
    std::snprintf(buf, sizeof buf, "%.0f", scaled);
    std::string digits = buf;
    // Padding leaves at least one integer digit: scaled 5 with two decimals becomes "005", split
    // as "0" and "05".
    if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    std::string intPart = digits.substr(0, digits.size() - decimals);
    // With "0.0#" and 0.50 the decimal part "50" loses its trailing zero down to decZeros and
    // shows "0.5".
    std::string decPart = digits.substr(digits.size() - decimals);
    // Optional decimal places ("#") drop their trailing zeros.
    while (static_cast<int>(decPart.size()) > decZeros && !decPart.empty() && decPart.back() == '0')
        decPart.pop_back();
    // Leading zeros beyond the pattern's required integer places go away ("#.##" shows ".5").
    size_t firstNonZero = 0;
    while (firstNonZero < intPart.size() && intPart[firstNonZero] == '0') ++firstNonZero;
    intPart = intPart.substr(firstNonZero);
    // Required integer zeros come back after stripping: 0.5 gives ".5" with "#.##" and "0.5" with
    // "0.##".
    if (static_cast<int>(intPart.size()) < intZeros) intPart.insert(0, intZeros - intPart.size(), '0');
    // Grouping runs after padding, so required zeros are grouped as well.
    if (grouping) intPart = groupDigits(intPart, settings.groupSeparator);

    std::string out;
    // The minus sign goes before the prefix: -3 with "Nr 0" gives "-Nr 3".
    if (negative) out += '-';
    out += prefix;
    out += intPart;
    // The separator appears only when decimal digits remain, so 2.0 with "#.##" shows "2".
    if (!decPart.empty()) out += settings.decimalSeparator + decPart;
    out += suffix;
    return out;
}

std::string FormatCellText(std::string_view text, std::string_view pattern, const FormatSettings& settings) {
    if (pattern.empty()) return std::string(text);
    if (IsNumericPattern(pattern)) {
        // Text that is no number, such as "n/a", comes back unchanged under a numeric pattern.
        if (auto v = ParseNumber(text)) return FormatNumber(*v, pattern, settings);
        return std::string(text);
    }
    // Text pattern: literals stay, the placeholders ("&") together show the whole text once.
    std::string out;
    bool placed = false;
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const size_t len = DecodeUtf8(pattern, i + 1).length;
            out += literalOf(pattern.substr(i + 1, len), settings);
            i += 1 + len;
            continue;
        }
        // The first placeholder inserts the whole text and later ones add nothing: "abc" with
        // "\(&&&\)" gives "(abc)".
        if (c == '&' || c == '@') {
            if (!placed) out += text;
            placed = true;
            ++i;
            continue;
        }
        const size_t len = DecodeUtf8(pattern, i).length;
        out += literalOf(pattern.substr(i, len), settings);
        i += len;
    }
    // A pattern with no placeholder puts the text after its literals: "5" with "Nr " gives "Nr 5".
    if (!placed) out += text;
    return out;
}

std::optional<double> ParseUserNumber(std::string_view text, std::string_view decimalSeparator) {
    // An empty separator would match at every position without moving i, so the point is used
    // instead.
    if (decimalSeparator.empty()) decimalSeparator = ".";
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::string plain;
    size_t i = 0;
    // A sign is taken only as the first character; one anywhere else makes the text no number.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) plain += text[i++];
    int digits = 0;
    bool separator = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            plain += c;
            ++digits;
            ++i;
        } else if (!separator && text.substr(i, decimalSeparator.size()) == decimalSeparator) {
            plain += '.';
            separator = true;
            i += decimalSeparator.size();
        } else {
            return std::nullopt;
        }
    }
    // "-", "," or "" have no digit and are rejected, as is a text with more than 30 digits.
    if (digits == 0 || digits > 30) return std::nullopt;
    // from_chars reads no sign of its own accord and ignores the C library's locale.
    const bool negative = plain[0] == '-';
    // The sign is skipped here and applied afterwards: "-0,5" with "," becomes "-0.5", from_chars
    // reads 0.5 and the result is -0.5.
    const char* first = plain.data() + ((plain[0] == '-' || plain[0] == '+') ? 1 : 0);
    double v = 0;
    const auto [end, ec] = std::from_chars(first, plain.data() + plain.size(), v);
    if (ec != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
    return negative ? -v : v;
}

std::string FormatUserNumber(double value, std::string_view decimalSeparator) {
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value == 0 ? 0.0 : value, std::chars_format::general, 15);
    std::string out;
    // If to_chars fails, the loop never runs and the result is an empty string.
    for (const char* p = buf; p != end && ec == std::errc(); ++p) {
        if (*p == '.')
            out += decimalSeparator;
        else
            out += *p;
    }
    return out;
}

}  // namespace tarvolen::core::gui
