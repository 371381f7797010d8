/*
 * Converts grid cells between types and builds the number texts the read functions share. CellText
 * and CellNumber read a Cell variant, and ReadResult::columnIndex finds a column by name. Cents
 * underlies MoneyText, so amounts that are compared and amounts that are shown round the same way.
 * WithDecimalSeparator is applied after formatting, since every formatter here writes "." as the
 * point.
 */
#include "core/mainwindow/runners_result.h"

#include <cstdio>
#include <cstdlib>

#include "core/base/decimal.h"
#include "core/base/text.h"

namespace tarvolen::core::mainwindow {

std::string CellText(const Cell& cell) {
    if (const auto* i = std::get_if<int64_t>(&cell)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&cell)) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", *d);
        return buf;
    }
    if (const auto* s = std::get_if<std::string>(&cell)) return *s;
    return {};
}

std::optional<double> CellNumber(const Cell& cell) {
    if (const auto* i = std::get_if<int64_t>(&cell)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&cell)) return *d;
    // A text counts as a number only if strtod consumes all of it: "2.5" gives 2.5, while "2.5x"
    // and "" give nullopt.
    if (const auto* s = std::get_if<std::string>(&cell)) {
        if (s->empty()) return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod(s->c_str(), &end);
        if (end && *end == '\0') return v;
    }
    return std::nullopt;
}

// Linear scan; with duplicate names the first one wins.
int ReadResult::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (equalsNoCase(columns[i], name)) return static_cast<int>(i);
    return -1;
}

int64_t Cents(double value) {
    return Decimal::fromDouble(value).round(2).micros() / 10000;
}

std::string MoneyText(double value) {
    // The sign comes from the rounded cents, so -0.004 prints "0.00" without a minus; -12.5 gives
    // -1250 cents, then 12 and 50, then "-12.50".
    const int64_t cents = Cents(value);
    const int64_t whole = std::llabs(cents) / 100;
    const int64_t frac = std::llabs(cents) % 100;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(whole),
                  static_cast<long long>(frac));
    return buf;
}

std::string FloatText(double value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}

std::string WithDecimalSeparator(std::string text, std::string_view separator) {
    if (separator == ".") return text;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '.')
            out += separator;
        else
            out += c;
    }
    return out;
}

}  // namespace tarvolen::core::mainwindow
