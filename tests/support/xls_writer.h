#pragma once
// Writes small Excel 97-2003 workbooks (BIFF8 inside a compound document) for the tests of the
// forecast import: one sheet of text cells, written by this code, never taken from elsewhere.

#include <optional>
#include <string>
#include <vector>

namespace tarvolen::test {

// Rows of cells, all text (UTF-8); nullopt (or a row shorter than the widest) leaves the cell
// empty. A cell never holds "" (a workbook has no empty text cells; FreeXL refuses one).
struct XlsSheet {
    std::string name = "Foglio1";
    std::vector<std::vector<std::optional<std::string>>> rows;
};

// The bytes of a workbook holding the sheet.
std::string XlsWorkbookBytes(const XlsSheet& sheet);
// Writes them to `path`.
void WriteXlsWorkbook(const std::string& path, const XlsSheet& sheet);

}  // namespace tarvolen::test
