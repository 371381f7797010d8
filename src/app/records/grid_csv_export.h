#pragma once
// "Export To .csv" of a list window's grid (the Trades and the Statistics windows): the save
// dialog on the window's remembered folder with "<prefix><today>.csv" proposed, ".csv" added to
// a name without it, a question before replacing a file, the visible columns in the order the
// window created them and the rows in their current order, written at once; the remembered
// folder follows the file (the export folder again after a cancel or a failure).

#include <QString>

class QWidget;

namespace tarvolen::app::gui {
class Grid;
class Prompts;
}  // namespace tarvolen::app::gui

namespace tarvolen::app::records {

struct CsvExportSettings {
    QString prefix;         // "Trades_"
    QString dialogTitle;    // "Export Trades"
    QString questionTitle;  // "Export trades"
    QString errorTitle;     // "EXPORT TRADES ERROR"
};
CsvExportSettings TradesCsvSettings();
CsvExportSettings StatisticsCsvSettings();

// The program's export folder for CSV files ("<program folder>/export/csv/", or the one start-up
// set), ending in "/".
QString CsvExportFolder();
// The remembered folders of the two windows for this run (the export folder at first).
QString& TradesCsv_path();
QString& StatisticsCsv_path();

struct CsvExportPlace {
    QString& folder;           // the window's remembered folder
    QString exportFolder;      // where a cancel or a failure sends it back
    QString decimalSeparator;  // the locale's: "." gives "," between fields, else ";"
    QString today;             // "yyyy-MM-dd"
};

// Returns whether a file was written. Nothing is shown on success; a failure is logged and shown.
bool ExportGridToCsv(QWidget* owner, gui::Grid& grid, const CsvExportSettings& settings,
                     const CsvExportPlace& place, gui::Prompts& prompts);

}  // namespace tarvolen::app::records
