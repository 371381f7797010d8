#pragma once
// The result of the main window's read functions (runners and trades): named
// columns and rows of cells, read whole into memory so that no statement stays
// open while the window works with the rows. A cell is null, a whole number, a
// real number or a text; the texts the grid shows are composed in C++.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvolen::core::mainwindow {

using Cell = std::variant<std::monostate, int64_t, double, std::string>;

// The cell as text: "" for null, whole numbers plainly, reals with up to 15
// significant digits and "." as decimal point.
std::string CellText(const Cell& cell);
// The cell as a number: numbers as they are, a text that reads as a number, else nullopt.
std::optional<double> CellNumber(const Cell& cell);

struct ReadResult {
    std::span<const std::string_view> columns;  // result column names, in order
    std::vector<std::vector<Cell>> rows;        // each row holds one cell per column

    // The position of a column by name, ignoring case; -1 when there is none.
    int columnIndex(std::string_view name) const;
    const Cell& at(std::size_t row, int column) const { return rows.at(row).at(column); }
    std::string text(std::size_t row, int column) const { return CellText(at(row, column)); }
};

// Texts shared by the read functions.
// A money amount with two decimals ("4.00", "-12.50"), rounded half away from zero.
std::string MoneyText(double value);
// A price as the database's default text of a floating-point number: up to 6
// significant digits ("2.5", "10", "1000", "1.01").
std::string FloatText(double value);
// `text` with every "." replaced by `separator`.
std::string WithDecimalSeparator(std::string text, std::string_view separator);
// Amounts compared at cent precision: the amount in whole cents, half away from zero.
int64_t Cents(double value);

}  // namespace tarvolen::core::mainwindow
