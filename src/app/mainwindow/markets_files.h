#pragma once
// The markets grid's "Export To .csv" and Tools > "Import Forecasts".

#include <QString>
#include <QStringList>
#include <vector>

#include "app/gui/grid_csv_export.h"

class QWidget;

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
class Prompts;
}  // namespace tarvolen::app::gui

namespace tarvolen::app::mainwindow {

// What the two commands ask of the desktop; tests answer in place of the dialogs.
struct FileDialogs {
    // A save or open dialog: the chosen path, "" when cancelled.
    std::function<QString(const QString&title, const QString&folder, const QString&proposedName,
                          const QString&filter)>
        saveFile, openFile;
    std::function<bool(const QString& title, const QString& text)> askYesNo;  // No by default
    std::function<void(const QString&title, const QString&text)> information, warning, critical;
};
// The standard dialogs, owned by `parent`.
FileDialogs StandardFileDialogs(QWidget* parent);

// The grid's visible texts, as the CSV exports write them.
using gui::GridTexts;
using gui::VisibleGridTexts;

// Export To .csv: asks for the file ("Races_<today>.csv" in `folder`), asks before replacing one,
// writes the grid at once and remembers the folder; a cancel or a failure offers the export
// folder again next time. The export folder is created when missing. Returns whether a file was
// written.
bool ExportMarketsCsv(gui::Grid& grid, gui::Prompts& prompts, QWidget* owner, QString& folder,
                      const QString& exportFolder, const QString& decimalSeparator, const QString& today);

// Import Forecasts: asks for the workbook in `folder`, replaces tbl_ImportBS with its rows and
// remembers its folder (in `folder` and importbs_path). A failure shows "IMPORT ERROR", writes the
// log line and changes nothing. Returns whether rows were imported.
bool ImportForecasts(core::db::Connection& db, gui::Prompts& prompts, QWidget* owner, QString& folder,
                     const QString& programFolder, const QString& xmlFolder);

}  // namespace tarvolen::app::mainwindow
