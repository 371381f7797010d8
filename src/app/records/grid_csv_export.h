#pragma once
// "Export To .csv" of the Trades and Statistics windows: their dialog and message texts, the
// program's export folder and the folder each window's next export dialog starts in. The export
// itself is the shared one of the list grids (app/gui/grid_csv_export.h).

#include <QString>

#include "app/gui/grid_csv_export.h"

namespace tarvolen::app::records {

gui::GridCsvExport TradesCsvSettings();
gui::GridCsvExport StatisticsCsvSettings();

// The program's export folder for CSV files ("<program folder>/export/csv/", or the one start-up
// set), ending in "/".
QString CsvExportFolder();
// The remembered folders of the two windows for this run (the export folder at first).
QString& TradesCsv_path();
QString& StatisticsCsv_path();

}  // namespace tarvolen::app::records
