#pragma once
// The CSV files the list windows export (the markets list, trades, statistics): unquoted fields
// joined by a separator that follows the locale's decimal separator, the separator inside a
// text replaced, CR LF after every line, the whole file written at once in Windows-1252 (UTF-8
// with a byte-order mark when a text holds a character Windows-1252 cannot carry).
//
// Texts come from outside (event and runner names from the exchange, what the user types): a
// text a spreadsheet would run as a formula is written with a leading ' so that it opens as text.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvolen::core::gui {

struct CsvDialect {
    char separator = ',';    // "," when the decimal separator is ".", else ";"
    char replacement = '.';  // what the separator becomes inside a field
};
CsvDialect CsvDialectFor(std::string_view decimalSeparator);

// One value to write: its text and whether it is a number (a number cell is written as it
// stands, its sign included).
struct CsvCell {
    CsvCell(std::string value, bool isNumber = false) : text(std::move(value)), number(isNumber) {}
    CsvCell(const char* value) : text(value) {}
    std::string text;
    bool number = false;
};

// One field as written: the separator replaced, and a line break (CR, LF or both) written as a
// blank so that a value never splits its row. A text that begins with =, +, - or @ (also after
// leading blanks, tabs, line breaks and double quotes, which a spreadsheet drops), or with a tab
// or a carriage return, gets a leading ' (a spreadsheet would run it), unless it is a plain
// number ("-5.00", "-5,00"); a number cell never does.
std::string CsvField(std::string_view value, const CsvDialect& dialect, bool number = false);
// The header line and one line per row, each ending in CR LF (an empty grid gives the header
// line alone).
std::string CsvText(const std::vector<std::string>& header, const std::vector<std::vector<CsvCell>>& rows,
                    const CsvDialect& dialect);
// The bytes of the file.
std::string CsvBytes(std::string_view utf8Text);

// The path with ".csv" appended unless it already ends in it (in any case); a path of fewer than
// 5 characters always gets it. NULs and surrounding blanks are dropped first.
std::string CsvFileName(std::string_view path);
// Creates the folder (and its parents) when missing; throws std::runtime_error when it cannot.
void EnsureFolder(const std::string& folder);
// Writes the bytes in one write, replacing the file (also a read-only one). Throws
// std::runtime_error with the path and the reason.
void WriteWholeFile(const std::string& path, std::string_view bytes);
// The folder part of a path, up to and including its last "/" (or "\"); "" when it has none.
std::string FolderOf(std::string_view path);

}  // namespace tarvolen::core::gui
