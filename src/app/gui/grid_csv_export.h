#pragma once
// ExportGridToCsv: what a list grid shows, written to a CSV file the user names in a save
// dialog (the Trades and Statistics windows' "Export To .csv"). The visible columns in the order
// the window created them, the cells' raw values (numbers with the locale's decimal separator,
// no grouping), the separator "," or ";" by the decimal separator, CR LF after every line, the
// whole file written at once (core/gui/csv_writer). No message tells of success; a failure is
// logged and shown.

#include <QString>
#include <string>
#include <vector>

#include "core/gui/csv_writer.h"

class QWidget;

namespace tarvolen::app::gui {

class Grid;
class Prompts;

// The header and cell texts of the grid's visible columns (in column order) and rows (in their
// current order), numbers with the locale's decimal separator and no grouping (and marked as
// numbers).
struct GridTexts {
    std::vector<std::string> header;
    std::vector<std::vector<core::gui::CsvCell>> rows;
};
GridTexts VisibleGridTexts(const Grid& grid, const QString& decimalSeparator);

// Creates the export folder when missing and asks for the file to write, proposing
// <prefix><today>.csv in `folder` (the export folder when empty). The chosen name with ".csv"
// ensured, or "" when the user cancelled (then `folder` is the export folder again).
QString AskCsvPath(QWidget* owner, Prompts& prompts, const QString& title, const QString& prefix,
                   QString& folder, const QString& exportFolder, const QString& today);
// Writes the grid's visible texts to `path` at once, separated by the decimal separator's dialect.
void WriteGridCsv(const Grid& grid, const QString& path, const QString& decimalSeparator);

struct GridCsvExport {
    QString filePrefix;     // "Statistics_": the proposed name is the prefix, today and ".csv"
    QString dialogTitle;    // "Export Statistics"
    QString questionTitle;  // "Export statistics": the overwrite question's title
    QString errorTitle;     // "EXPORT STATISTICS ERROR"
};

// `folder` is the window's remembered folder: the dialog starts there, and it becomes the
// written file's folder (also when the user keeps an existing file), or `exportFolder` again
// after a cancelled dialog or a failure. `today` is "yyyy-mm-dd". True when a file was written.
bool ExportGridToCsv(QWidget* owner, const Grid& grid, const GridCsvExport& settings, QString& folder,
                     const QString& exportFolder, const QString& decimalSeparator, const QString& today,
                     Prompts& prompts);

}  // namespace tarvolen::app::gui
