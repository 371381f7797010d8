/*
 * Implements two file commands of the markets grid. ExportMarketsCsv asks for a CSV path and
 * confirms before overwriting. It writes the grid and remembers the chosen folder in the caller's
 * folder; any exception resets that folder to the export folder and shows the error text.
 * ImportForecasts asks for a workbook and replaces the stored forecasts, dated from the file name,
 * with its rows. It then stores the workbook's folder.
 */
#include "app/mainwindow/markets_files.h"

#include <QFileInfo>

#include "app/gui/grid.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "core/base/log.h"
#include "core/gui/csv_writer.h"
#include "core/mainwindow/markets_forecast_import.h"

namespace tarvolen::app::mainwindow {

namespace gc = tarvolen::core::gui;
namespace cm = tarvolen::core::mainwindow;

bool ExportMarketsCsv(gui::Grid& grid, gui::Prompts& prompts, QWidget* owner, QString& folder,
                      const QString& exportFolder, const QString& decimalSeparator, const QString& today) {
    const QString title = "Export Races";
    try {
        const QString path = gui::AskCsvPath(owner, prompts, title, "Races_", folder, exportFolder, today);
        // A cancel returns false and leaves folder unchanged.
        if (path.isEmpty()) return false;
        bool written = false;
        {
            // The busy cursor ends with this block, before the folder is remembered.
            gui::BusyCursor busy;
            if (!QFileInfo::exists(path) ||
                prompts.askYesNo(owner, gui::Prompts::Icon::Warning, title,
                                 "The file already esists. Do you want to overwrite it?", false)) {
                gui::WriteGridCsv(grid, path, decimalSeparator);
                written = true;
            }
        }
        // The folder is remembered even when the user declined to overwrite.
        const QString dir = QString::fromStdString(gc::FolderOf(path.toStdString()));
        if (!dir.isEmpty()) folder = dir;
        grid.viewport()->update();
        return written;
    } catch (const std::exception& e) {
        folder = exportFolder;
        prompts.message(owner, gui::Prompts::Icon::Critical, title, QString::fromStdString(e.what()));
        return false;
    }
}

bool ImportForecasts(core::db::Connection& db, gui::Prompts& prompts, QWidget* owner, QString& folder,
                     const QString& programFolder, const QString& xmlFolder) {
    const QString title = "Import Forecasts";
    const QString chosen = prompts.openFileName(owner, title, folder, "Excel Files (*.xls);;All files (*.*)");
    if (chosen.isEmpty()) {
        // A cancelled dialog makes the program folder the next starting folder.
        folder = programFolder;
        return false;
    }
    if (!QFileInfo::exists(chosen)) {
        prompts.message(owner, gui::Prompts::Icon::Warning, title, "File not found :\n" + chosen);
        folder = xmlFolder;
        return false;
    }
    try {
        // The workbook is read in full before ReplaceForecasts runs, so a read failure leaves the
        // database untouched.
        const auto rows = cm::ReadForecastWorkbook(chosen.toStdString());
        cm::ReplaceForecasts(db, rows, cm::ForecastDateFromFileName(chosen.toStdString()));
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: Import Forecasts ") + e.what());
        prompts.message(owner, gui::Prompts::Icon::Critical, "IMPORT ERROR",
                        QString("The following error occurred :\n") + e.what());
        return false;
    }
    prompts.message(owner, gui::Prompts::Icon::Information, title, "Importation completed!");
    const QString dir = QString::fromStdString(gc::FolderOf(chosen.toStdString()));
    if (!dir.isEmpty()) folder = dir;
    // Failing to store the folder is only logged: the import has already succeeded and still
    // returns true.
    try {
        cm::StoreForecastFolder(db, dir.toStdString());
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: Import Forecasts ") + e.what());
    }
    return true;
}

}  // namespace tarvolen::app::mainwindow
