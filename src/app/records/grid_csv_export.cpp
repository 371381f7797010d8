/*
 * Supplies the Trades and Statistics windows' CSV export settings: their dialog and error texts,
 * the export folder taken from start-up or built under the program folder, and one remembered
 * export path per window, each kept in a function-local static for the whole run.
 */
#include "app/records/grid_csv_export.h"

#include "core/startup/ini.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::records {

gui::GridCsvExport TradesCsvSettings() {
    return {"Trades_", "Export Trades", "Export trades", "EXPORT TRADES ERROR"};
}

gui::GridCsvExport StatisticsCsvSettings() {
    return {"Statistics_", "Export Statistics", "Export statistics", "EXPORT STATISTICS ERROR"};
}

QString CsvExportFolder() {
    const std::string& set = core::startup::Startup().ExportCsvFolder;
    if (!set.empty()) return QString::fromStdString(set);
    // Reached only when start-up left ExportCsvFolder empty: the folder is built under the program
    // folder with a trailing "/" appended, so callers can append a file name. A configured folder
    // is returned exactly as set, with no separator added.
    return QString::fromStdString((core::startup::ProgramFolder() / "export" / "csv").string() + "/");
}

// Empty until the first export, which starts in the export folder of that moment.
QString& TradesCsv_path() {
    // A function-local static is created on the first call and lasts for the run. Callers read and
    // write it through the returned reference, so each window keeps its own folder between
    // exports.
    static QString path;
    return path;
}

QString& StatisticsCsv_path() {
    static QString path;
    return path;
}

}  // namespace tarvolen::app::records
