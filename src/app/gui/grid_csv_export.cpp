/*
 * Collects what a grid shows and writes it as a CSV file the user picks. VisibleGridTexts reads
 * the model column by column, skipping hidden columns, and turns each value into a raw cell.
 * AskCsvPath proposes a name in the remembered folder. ExportGridToCsv ties these together with an
 * overwrite question, a busy cursor, the folder update, and logging plus a message when a standard
 * exception is thrown.
 */
#include "app/gui/grid_csv_export.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <string>
#include <vector>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "core/base/log.h"
#include "core/gui/csv_writer.h"

namespace tarvolen::app::gui {

namespace gc = core::gui;

namespace {

// A cell's raw value: numbers with the locale's decimal separator and no grouping, marked as
// numbers so that the writer never takes a negative one for a formula.
gc::CsvCell rawCell(const QVariant& v, const QString& decimalSeparator) {
    // A null or invalid value becomes an empty, non-numeric cell.
    if (v.isNull() || !v.isValid()) return {std::string()};
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
            // Fifteen significant digits, then the point swapped for the separator; 1234.5 with
            // "," becomes "1234,5". Very large or small values keep the exponent form that 'g'
            // produces.
            return {QString::number(v.toDouble(), 'g', 15).replace('.', decimalSeparator).toStdString(),
                    true};
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return {v.toString().toStdString(), true};
        default:
            // Every other type is plain text and not marked as a number.
            return {v.toString().toStdString()};
    }
}

}  // namespace

GridTexts VisibleGridTexts(const Grid& grid, const QString& decimalSeparator) {
    const GridModel& model = *grid.gridModel();
    GridTexts t;
    std::vector<int> columns;
    for (int c = 0; c < model.columnCount(); ++c) {
        // Hidden columns are left out of both header and rows, so each row lines up with the
        // header entry at the same place.
        if (!grid.isColumnVisible(c)) continue;
        columns.push_back(c);
        t.header.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    }
    t.rows.reserve(size_t(model.rowCount()));
    for (int r = 0; r < model.rowCount(); ++r) {
        std::vector<gc::CsvCell> row;
        for (int c : columns) row.push_back(rawCell(model.value(r, c), decimalSeparator));
        t.rows.push_back(std::move(row));
    }
    return t;
}

QString AskCsvPath(QWidget* owner, Prompts& prompts, const QString& title, const QString& prefix,
                   QString& folder, const QString& exportFolder, const QString& today) {
    gc::EnsureFolder(exportFolder.toStdString());
    if (folder.isEmpty()) folder = exportFolder;
    // The proposed path is folder, prefix, today and ".csv" joined with nothing in between, so
    // folder must already end with a path separator.
    const QString chosen = prompts.saveFileName(owner, title, folder + prefix + today + ".csv",
                                                "CSV Files (*.csv);;All files (*.*)");
    // A name of only whitespace counts as a cancel.
    if (chosen.trimmed().isEmpty()) {
        folder = exportFolder;
        return {};
    }
    // CsvFileName adds ".csv" when the name lacks it.
    return QString::fromStdString(gc::CsvFileName(chosen.toStdString()));
}

void WriteGridCsv(const Grid& grid, const QString& path, const QString& decimalSeparator) {
    const GridTexts texts = VisibleGridTexts(grid, decimalSeparator);
    const gc::CsvDialect dialect = gc::CsvDialectFor(decimalSeparator.toStdString());
    gc::WriteWholeFile(path.toStdString(), gc::CsvBytes(gc::CsvText(texts.header, texts.rows, dialect)));
}

bool ExportGridToCsv(QWidget* owner, const Grid& grid, const GridCsvExport& settings, QString& folder,
                     const QString& exportFolder, const QString& decimalSeparator, const QString& today,
                     Prompts& prompts) {
    try {
        const QString path = AskCsvPath(owner, prompts, settings.dialogTitle, settings.filePrefix, folder,
                                        exportFolder, today);
        if (path.isEmpty()) return false;
        bool written = false;
        {
            // The busy cursor covers both the overwrite question and the write and ends when this
            // block closes.
            BusyCursor busy;
            if (!QFileInfo::exists(path) ||
                prompts.askYesNo(owner, Prompts::Icon::Warning, settings.questionTitle,
                                 "The file: \r\n" + path + "\r\nalready esists. Do you want to overwrite it?",
                                 false)) {
                WriteGridCsv(grid, path, decimalSeparator);
                written = true;
            }
        }
        const QString dir = QString::fromStdString(gc::FolderOf(path.toStdString()));
        // The folder moves to the chosen file's folder even when the user declined the overwrite;
        // when FolderOf gives nothing, the whole path is kept instead.
        folder = dir.isEmpty() ? path : dir;
        grid.viewport()->update();
        return written;
    } catch (const std::exception& e) {
        folder = exportFolder;
        core::WriteLog("ERROR: " + settings.dialogTitle.toStdString() + " " + e.what());
        prompts.message(owner, Prompts::Icon::Critical, settings.errorTitle,
                        "The following error occurred :\r\n\r\n" + QString::fromStdString(e.what()));
        return false;
    }
}

}  // namespace tarvolen::app::gui
