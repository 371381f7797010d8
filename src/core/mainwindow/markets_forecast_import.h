#pragma once
// Tools > Import Forecasts: a spreadsheet of venues, runners to back and to lay and units texts
// (Excel 97-2003 workbook, sheet "Foglio1", no header row) replaces the rows of tbl_ImportBS,
// which the forecast variables of the strategies read. The program reads the workbook itself;
// the race date comes from the file's name.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// A workbook that cannot be read (missing, corrupt, no sheet "Foglio1"): what went wrong.
class ForecastImportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Columns A to E of one sheet row (nullopt for an empty cell).
struct ForecastSheetRow {
    std::array<std::optional<std::string>, 5> cells;
};

// The rows of sheet "Foglio1" whose column C or D is not empty, cells as text (whole numbers
// without a fraction, dates as yyyy-mm-dd). Throws ForecastImportError.
std::vector<ForecastSheetRow> ReadForecastWorkbook(const std::string& path);

// The race date of a forecast file (F6): the last 8 characters of its name before ".xls", or,
// when the name ends in ")" (a copy such as "forecast 15-03-21 (2).xls"), the 8 before its last
// blank. A path may be given.
std::string ForecastDateFromFileName(std::string_view path);

// Replaces every row of tbl_ImportBS with the sheet's rows in one transaction (trimmed; "(A.W)"
// removed from the venue; F6 the date), so the engine never sees the table empty or half
// filled and a failure changes nothing. Returns the number of rows stored.
size_t ReplaceForecasts(db::Connection& db, const std::vector<ForecastSheetRow>& rows,
                        const std::string& date);

// Remembers the folder of the last imported file (importbs_path).
void StoreForecastFolder(db::Connection& db, const std::string& folder);

}  // namespace tarvolen::core::mainwindow
