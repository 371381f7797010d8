#include "app/records/grid_csv_export.h"

#include <QApplication>
#include <QFileInfo>

#include "app/gui/grid.h"
#include "app/gui/prompts.h"
#include "app/mainwindow/markets_files.h"
#include "core/base/log.h"
#include "core/gui/csv_writer.h"
#include "core/startup/ini.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::records {

namespace gc = core::gui;

namespace {

// The hourglass while the file is built and written.
class BusyCursor final {
  public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

CsvExportSettings TradesCsvSettings() {
    return {"Trades_", "Export Trades", "Export trades", "EXPORT TRADES ERROR"};
}

CsvExportSettings StatisticsCsvSettings() {
    return {"Statistics_", "Export Statistics", "Export statistics", "EXPORT STATISTICS ERROR"};
}

QString CsvExportFolder() {
    const std::string& set = core::startup::Startup().ExportCsvFolder;
    if (!set.empty()) return QString::fromStdString(set);
    return QString::fromStdString((core::startup::ProgramFolder() / "export" / "csv").string() + "/");
}

QString& TradesCsv_path() {
    static QString path = CsvExportFolder();
    return path;
}

QString& StatisticsCsv_path() {
    static QString path = CsvExportFolder();
    return path;
}

bool ExportGridToCsv(QWidget* owner, gui::Grid& grid, const CsvExportSettings& settings,
                     const CsvExportPlace& place, gui::Prompts& prompts) {
    try {
        gc::EnsureFolder(place.exportFolder.toStdString());
        if (place.folder.isEmpty()) place.folder = place.exportFolder;
        const QString chosen = prompts.saveFileName(owner, settings.dialogTitle,
                                                    place.folder + settings.prefix + place.today + ".csv",
                                                    "CSV Files (*.csv);;All files (*.*)");
        if (chosen.trimmed().isEmpty()) {
            place.folder = place.exportFolder;
            return false;
        }
        const QString path = QString::fromStdString(gc::CsvFileName(chosen.toStdString()));
        bool written = false;
        {
            BusyCursor busy;
            const bool replace =
                !QFileInfo::exists(path) ||
                prompts.askYesNo(owner, gui::Prompts::Icon::Warning, settings.questionTitle,
                                 "The file: \r\n" + path + "\r\nalready esists. Do you want to overwrite it?",
                                 false);
            if (replace) {
                const mainwindow::GridTexts texts =
                    mainwindow::VisibleGridTexts(grid, place.decimalSeparator);
                const gc::CsvDialect dialect = gc::CsvDialectFor(place.decimalSeparator.toStdString());
                gc::WriteWholeFile(path.toStdString(),
                                   gc::CsvBytes(gc::CsvText(texts.header, texts.rows, dialect)));
                written = true;
            }
        }
        const QString dir = QString::fromStdString(gc::FolderOf(path.toStdString()));
        place.folder = dir.isEmpty() ? path : dir;
        grid.viewport()->update();
        return written;
    } catch (const std::exception& e) {
        place.folder = place.exportFolder;
        core::WriteLog(std::string("ERROR: ") + settings.dialogTitle.toStdString() + " " + e.what());
        prompts.message(owner, gui::Prompts::Icon::Critical, settings.errorTitle,
                        QString("The following error occurred :\r\n\r\n") + QString::fromStdString(e.what()));
        return false;
    }
}

}  // namespace tarvolen::app::records
