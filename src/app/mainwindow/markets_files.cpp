#include "app/mainwindow/markets_files.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/prompts.h"
#include "core/base/log.h"
#include "core/gui/csv_writer.h"
#include "core/mainwindow/markets_forecast_import.h"

namespace tarvolen::app::mainwindow {

namespace gc = tarvolen::core::gui;
namespace cm = tarvolen::core::mainwindow;

namespace {

// The hourglass while the file is built and written.
class BusyCursor final {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

std::string cellText(const QVariant& v, const QString& decimalSeparator) {
    if (v.isNull() || !v.isValid()) return {};
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            return QString::number(v.toDouble(), 'g', 15).replace('.', decimalSeparator).toStdString();
        default:
            return v.toString().toStdString();
    }
}

}  // namespace

GridTexts VisibleGridTexts(const gui::Grid& grid, const QString& decimalSeparator) {
    const gui::GridModel& model = *grid.gridModel();
    GridTexts t;
    std::vector<int> columns;
    for (int c = 0; c < model.columnCount(); ++c) {
        if (!grid.isColumnVisible(c)) continue;
        columns.push_back(c);
        t.header.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    }
    for (int r = 0; r < model.rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c : columns) row.push_back(cellText(model.value(r, c), decimalSeparator));
        t.rows.push_back(std::move(row));
    }
    return t;
}

bool ExportMarketsCsv(gui::Grid& grid, gui::Prompts& prompts, QWidget* owner, QString& folder,
                      const QString& exportFolder, const QString& decimalSeparator, const QString& today) {
    const QString title = "Export Races";
    try {
        gc::EnsureFolder(exportFolder.toStdString());
        if (folder.isEmpty()) folder = exportFolder;
        const QString chosen = prompts.saveFileName(owner, title, folder + "Races_" + today + ".csv",
                                                    "CSV Files (*.csv);;All files (*.*)");
        if (chosen.trimmed().isEmpty()) {
            folder = exportFolder;
            return false;
        }
        const QString path = QString::fromStdString(gc::CsvFileName(chosen.toStdString()));
        bool written = false;
        {
            BusyCursor busy;
            if (!QFileInfo::exists(path) ||
                prompts.askYesNo(owner, gui::Prompts::Icon::Warning, title,
                                 "The file already esists. Do you want to overwrite it?", false)) {
                const GridTexts texts = VisibleGridTexts(grid, decimalSeparator);
                const gc::CsvDialect dialect = gc::CsvDialectFor(decimalSeparator.toStdString());
                gc::WriteWholeFile(path.toStdString(),
                                   gc::CsvBytes(gc::CsvText(texts.header, texts.rows, dialect)));
                written = true;
            }
        }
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
        folder = programFolder;
        return false;
    }
    if (!QFileInfo::exists(chosen)) {
        prompts.message(owner, gui::Prompts::Icon::Warning, title, "File not found :\n" + chosen);
        folder = xmlFolder;
        return false;
    }
    try {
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
    try {
        cm::StoreForecastFolder(db, dir.toStdString());
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: Import Forecasts ") + e.what());
    }
    return true;
}

}  // namespace tarvolen::app::mainwindow
