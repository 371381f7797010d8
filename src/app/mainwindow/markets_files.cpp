#include "app/mainwindow/markets_files.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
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

FileDialogs StandardFileDialogs(QWidget* parent) {
    FileDialogs d;
    d.saveFile = [parent](const QString& title, const QString& folder, const QString& name,
                          const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, folder + name, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    d.openFile = [parent](const QString& title, const QString& folder, const QString&,
                          const QString& filter) {
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    };
    d.askYesNo = [parent](const QString& title, const QString& text) {
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::No) == QMessageBox::Yes;
    };
    d.information = [parent](const QString& t, const QString& x) { QMessageBox::information(parent, t, x); };
    d.warning = [parent](const QString& t, const QString& x) { QMessageBox::warning(parent, t, x); };
    d.critical = [parent](const QString& t, const QString& x) { QMessageBox::critical(parent, t, x); };
    return d;
}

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

bool ExportMarketsCsv(gui::Grid& grid, const FileDialogs& dialogs, QString& folder,
                      const QString& exportFolder, const QString& decimalSeparator, const QString& today) {
    const QString title = "Export Races";
    try {
        gc::EnsureFolder(exportFolder.toStdString());
        if (folder.isEmpty()) folder = exportFolder;
        const QString chosen =
            dialogs.saveFile(title, folder, "Races_" + today + ".csv", "CSV Files (*.csv);;All files (*.*)");
        if (chosen.trimmed().isEmpty()) {
            folder = exportFolder;
            return false;
        }
        const QString path = QString::fromStdString(gc::CsvFileName(chosen.toStdString()));
        bool written = false;
        {
            BusyCursor busy;
            if (!QFileInfo::exists(path) ||
                dialogs.askYesNo(title, "The file already esists. Do you want to overwrite it?")) {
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
        if (dialogs.critical) dialogs.critical(title, QString::fromStdString(e.what()));
        return false;
    }
}

bool ImportForecasts(core::db::Connection& db, const FileDialogs& dialogs, QString& folder,
                     const QString& programFolder, const QString& xmlFolder) {
    const QString title = "Import Forecasts";
    const QString chosen = dialogs.openFile(title, folder, QString(), "Excel Files (*.xls);;All files (*.*)");
    if (chosen.isEmpty()) {
        folder = programFolder;
        return false;
    }
    if (!QFileInfo::exists(chosen)) {
        dialogs.warning(title, "File not found :\n" + chosen);
        folder = xmlFolder;
        return false;
    }
    try {
        const auto rows = cm::ReadForecastWorkbook(chosen.toStdString());
        cm::ReplaceForecasts(db, rows, cm::ForecastDateFromFileName(chosen.toStdString()));
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: Import Forecasts ") + e.what());
        dialogs.critical("IMPORT ERROR", QString("The following error occurred :\n") + e.what());
        return false;
    }
    dialogs.information(title, "Importation completed!");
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
