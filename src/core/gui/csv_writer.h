#pragma once
// The CSV files the list windows export (the markets list, trades, statistics): unquoted fields
// joined by a separator that follows the locale's decimal separator, the separator inside a
// text replaced, CR LF after every line, the whole file written at once in Windows-1252 (UTF-8
// with a byte-order mark when a text holds a character Windows-1252 cannot carry).

#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::gui {

struct CsvDialect {
    char separator = ',';    // "," when the decimal separator is ".", else ";"
    char replacement = '.';  // what the separator becomes inside a field
};
CsvDialect CsvDialectFor(std::string_view decimalSeparator);

// One field as written: the separator replaced, and a line break (CR, LF or both) written as a
// blank so that a value never splits its row.
std::string CsvField(std::string_view value, const CsvDialect& dialect);
// The header line and one line per row, each ending in CR LF (an empty grid gives the header
// line alone).
std::string CsvText(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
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
