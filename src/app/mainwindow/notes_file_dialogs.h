#pragma once
// Tools > "Flags && Notes": the export of every annotated runner to a horse notes file and its
// import into this database, with their file dialogs and messages.

#include <QString>

class QWidget;

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Prompts;
}

namespace tarvolen::app::mainwindow {

// Export: asks for the file ("Horses_<today>.xml" in `folder`; ".xml" appended when missing), asks
// before replacing one, writes it and remembers its folder; a cancel or a failure offers
// `exportFolder` next time. Returns whether a file was written.
bool ExportHorseNotesFile(core::db::Connection& db, gui::Prompts& prompts, QWidget* owner, QString& folder,
                          const QString& exportFolder, const QString& today);

// Import: asks for the file and loads it in one transaction ("The file is invalid." and any bad
// entry change nothing); remembers its folder on success, else offers `exportFolder` next time.
// Returns whether the file was imported.
bool ImportHorseNotesFile(core::db::Connection& db, gui::Prompts& prompts, QWidget* owner, QString& folder,
                          const QString& exportFolder);

}  // namespace tarvolen::app::mainwindow
