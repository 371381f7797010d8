/*
 * Runs the two file dialogs of the horse notes exchange: each asks for a path through Prompts,
 * hands it to the core export or import, reports the outcome in a message box and leaves `folder`
 * as the place the next dialog opens. A success stores the folder of the file used; a cancel or
 * any failure puts `exportFolder` back into `folder`. A std::exception from any step is logged
 * with an "ERROR: " prefix, shown as a critical message and turned into a false return.
 */
#include "app/mainwindow/notes_file_dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "core/base/log.h"
#include "core/gui/csv_writer.h"
#include "core/mainwindow/horse_notes_file.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using Icon = gui::Prompts::Icon;

namespace {

const QString kFilters = "XML Files (*.xml);;All files (*.*)";

using gui::BusyCursor;

// Leaves `folder` as it was when FolderOf yields no folder for the path.
void rememberFolder(QString& folder, const QString& path) {
    const QString dir = QString::fromStdString(gc::FolderOf(path.toStdString()));
    if (!dir.isEmpty()) folder = dir;
}

}  // namespace

bool ExportHorseNotesFile(core::db::Connection& db, gui::Prompts& prompts, QWidget* owner, QString& folder,
                          const QString& exportFolder, const QString& today) {
    const QString title = "Export Horses";
    try {
        gc::EnsureFolder(exportFolder.toStdString());
        if (folder.isEmpty()) folder = exportFolder;
        const QString proposed = QString::fromStdString(cm::DefaultHorseNotesFileName(today.toStdString()));
        // Trimmed, so a name made only of spaces counts as a cancel.
        const QString chosen = prompts.saveFileName(owner, title, folder + proposed, kFilters).trimmed();
        if (chosen.isEmpty()) {
            folder = exportFolder;
            return false;
        }
        // The existence check and the overwrite question below work on this normalised path, not
        // on the text typed.
        const QString path = QString::fromStdString(cm::HorseNotesFileName(chosen.toStdString()));
        bool written = false;
        {
            // The cursor is restored when this block ends, also when an exception leaves it, so
            // the error message never shows under a busy cursor.
            BusyCursor busy;
            // The question is asked only for an existing file; a "no" leaves `written` false, yet
            // the folder is still remembered below.
            if (!QFileInfo::exists(path) ||
                prompts.askYesNo(owner, Icon::Warning, title,
                                 "The file already esists. Do you want to overwrite it?", false)) {
                // A read-only file is replaced as well.
                if (QFileInfo::exists(path))
                    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
                // A failure here throws into the catch below.
                cm::ExportHorseNotes(db, path.toStdString());
                written = true;
            }
        }
        rememberFolder(folder, path);
        return written;
    } catch (const std::exception& e) {
        folder = exportFolder;
        core::WriteLog(std::string("ERROR: ") + e.what());
        prompts.message(owner, Icon::Critical, "EXPORT HORSES ERROR",
                        QString("The following error occurred :\r\n\r\n") + e.what());
        return false;
    }
}

bool ImportHorseNotesFile(core::db::Connection& db, gui::Prompts& prompts, QWidget* owner, QString& folder,
                          const QString& exportFolder) {
    const QString title = "Import Horses";
    try {
        if (folder.isEmpty()) folder = exportFolder;
        const QString chosen = prompts.openFileName(owner, title, folder, kFilters).trimmed();
        if (chosen.isEmpty()) {
            folder = exportFolder;
            return false;
        }
        // Checked before the busy cursor, so a missing file gives a warning and no import call.
        if (!QFileInfo::exists(chosen)) {
            prompts.message(owner, Icon::Warning, title, "File not found :\r\n" + chosen);
            folder = exportFolder;
            return false;
        }
        cm::HorseNotesImport result;
        {
            BusyCursor busy;
            result = cm::ImportHorseNotes(db, chosen.toStdString());
        }
        if (!result.ok) {
            // Nothing was changed: an invalid file or a bad entry.
            prompts.message(owner, Icon::Warning, title, QString::fromStdString(result.message));
            folder = exportFolder;
            return false;
        }
        // The success message is the core's own text as well.
        prompts.message(owner, Icon::Information, title, QString::fromStdString(result.message));
        rememberFolder(folder, chosen);
        return true;
    } catch (const std::exception& e) {
        folder = exportFolder;
        core::WriteLog(std::string("ERROR: ") + e.what());
        prompts.message(owner, Icon::Critical, "IMPORT HORSES ERROR",
                        QString("The following error occurred :\r\n\r\n") + e.what());
        return false;
    }
}

}  // namespace tarvolen::app::mainwindow
