/*
 * Imports a forecast workbook into tbl_ImportBS. ReadForecastWorkbook opens the .xls with FreeXL,
 * finds the sheet named by kSheet, and turns the first five cells of each row into optional text.
 * It keeps only rows with something in the third or fourth cell. ForecastDateFromFileName cuts a
 * date text from the file name. ReplaceForecasts then empties tbl_ImportBS and inserts every row
 * with that date, all in one transaction; the venue loses "(A.W)" and each cell is trimmed. Every
 * FreeXL failure becomes a ForecastImportError naming the file and the FreeXL code.
 */
#include "core/mainwindow/markets_forecast_import.h"

#include <freexl.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/sql_function_library.h"

namespace tarvolen::core::mainwindow {

namespace {

constexpr const char* kSheet = "Foglio1";

// The destructor closes the handle, so each throw after a successful open still releases the
// workbook.
struct Workbook {
    const void* handle = nullptr;
    ~Workbook() {
        if (handle) freexl_close(handle);
    }
};

[[noreturn]] void fail(const std::string& path, const char* what, int code) {
    throw ForecastImportError(std::string(what) + " " + path + " (FreeXL error " + std::to_string(code) +
                              ")");
}

std::optional<std::string> cellText(const FreeXL_CellValue& v) {
    switch (v.type) {
        case FREEXL_CELL_INT:
            return std::to_string(v.value.int_value);
        case FREEXL_CELL_DOUBLE: {
            char b[40];
            // Whole doubles below 1e15 print with no decimals, so 42.0 gives "42". Other values
            // print with 15 significant digits, so 2.5 gives "2.5".
            if (std::trunc(v.value.double_value) == v.value.double_value &&
                std::fabs(v.value.double_value) < 1e15)
                std::snprintf(b, sizeof b, "%.0f", v.value.double_value);
            else
                std::snprintf(b, sizeof b, "%.15g", v.value.double_value);
            return std::string(b);
        }
        case FREEXL_CELL_TEXT:
        case FREEXL_CELL_SST_TEXT:
        // Date and time cells are taken as the text FreeXL gives for them.
        case FREEXL_CELL_DATE:
        case FREEXL_CELL_DATETIME:
        case FREEXL_CELL_TIME:
            if (v.value.text_value == nullptr) return std::nullopt;
            return std::string(v.value.text_value);
        // Empty cells and any other cell type yield no value.
        default:
            return std::nullopt;
    }
}

bool present(const std::optional<std::string>& c) {
    // An empty string counts as absent.
    return c && !c->empty();
}

std::optional<std::string> trimmed(const std::optional<std::string>& c) {
    if (!c) return std::nullopt;
    return db::trimText(*c);
}

// Every "(A.W)" removed, whatever its letter case.
std::string withoutAllWeather(const std::string& venue) {
    static constexpr std::string_view kTag = "(A.W)";
    std::string out;
    size_t i = 0;
    while (i < venue.size()) {
        // Matched case-insensitively at every position: "Kempton (a.w)" becomes "Kempton ", and
        // the trailing blank is trimmed later.
        if (startsWithNoCase(std::string_view(venue).substr(i), kTag)) {
            i += kTag.size();
        } else {
            out += venue[i++];
        }
    }
    return out;
}

}  // namespace

std::vector<ForecastSheetRow> ReadForecastWorkbook(const std::string& path) {
    Workbook wb;
    int rc = freexl_open(path.c_str(), &wb.handle);
    // FreeXL may refuse a damaged file by answering OK without a handle.
    if (rc != FREEXL_OK || wb.handle == nullptr) fail(path, "Cannot read the workbook", rc);
    unsigned int sheets = 0;
    rc = freexl_get_info(wb.handle, FREEXL_BIFF_SHEET_COUNT, &sheets);
    if (rc != FREEXL_OK) fail(path, "Cannot read the sheets of", rc);
    int found = -1;
    // The first sheet whose name matches case-insensitively wins.
    for (unsigned int i = 0; i < sheets && found < 0; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(wb.handle, static_cast<unsigned short>(i), &name) == FREEXL_OK &&
            name && equalsNoCase(name, kSheet))
            found = static_cast<int>(i);
    }
    if (found < 0)
        throw ForecastImportError(std::string("The workbook has no sheet named ") + kSheet + ": " + path);
    rc = freexl_select_active_worksheet(wb.handle, static_cast<unsigned short>(found));
    if (rc != FREEXL_OK) fail(path, "Cannot open the sheet of", rc);
    unsigned int rows = 0;
    unsigned short columns = 0;
    rc = freexl_worksheet_dimensions(wb.handle, &rows, &columns);
    if (rc != FREEXL_OK) fail(path, "Cannot read the size of the sheet of", rc);
    std::vector<ForecastSheetRow> out;
    for (unsigned int r = 0; r < rows; ++r) {
        ForecastSheetRow row;
        // Columns past the fifth are ignored. When the sheet has fewer columns, the remaining
        // cells stay empty.
        for (unsigned short c = 0; c < 5 && c < columns; ++c) {
            FreeXL_CellValue v;
            rc = freexl_get_cell_value(wb.handle, r, c, &v);
            if (rc != FREEXL_OK) fail(path, "Cannot read a cell of", rc);
            row.cells[c] = cellText(v);
        }
        if (present(row.cells[2]) || present(row.cells[3])) out.push_back(std::move(row));
    }
    return out;
}

std::string ForecastDateFromFileName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The ".xls" ending is removed in any letter case.
    if (name.size() >= 4 && equalsNoCase(name.substr(name.size() - 4), ".xls")) name.remove_suffix(4);
    if (!name.empty() && name.back() == ')') {
        const size_t blank = name.find_last_of(' ');
        // A name ending in ")" loses everything from its last blank onward: "x 20210315 (1)"
        // becomes "x 20210315".
        if (blank != std::string_view::npos) name = name.substr(0, blank);
    }
    // Keeps the last eight characters, or the whole name when it is shorter.
    return std::string(name.size() > 8 ? name.substr(name.size() - 8) : name);
}

size_t ReplaceForecasts(db::Connection& db, const std::vector<ForecastSheetRow>& rows,
                        const std::string& date) {
    // The DELETE and all the inserts share one transaction, committed only after the last row.
    db::Transaction tx(db);
    db.exec("DELETE FROM tbl_ImportBS");
    auto& st = db.cached("INSERT INTO tbl_ImportBS (F1, F2, F3, F4, F5, F6) VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& r : rows) {
        std::optional<std::string> venue = r.cells[1];
        // The tag is removed before trimming, so blanks it leaves at either end are trimmed away
        // too.
        if (venue) venue = withoutAllWeather(*venue);
        st.bindAll(trimmed(r.cells[0]), trimmed(venue), trimmed(r.cells[2]), trimmed(r.cells[3]),
                   trimmed(r.cells[4]), date);
        st.run();
    }
    tx.commit();
    // Every row given is inserted, so this equals the number of rows written.
    return rows.size();
}

void StoreForecastFolder(db::Connection& db, const std::string& folder) {
    db::SetCfgStr(db, "importbs_path", folder);
}

}  // namespace tarvolen::core::mainwindow
