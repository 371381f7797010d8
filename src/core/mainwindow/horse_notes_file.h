#pragma once
// The horse notes file: every annotated runner (notes or a flag) as marked-up
// text that another database can load. One record of seven lines per runner,
// every line ending with CR LF:
//
//   <horses>
//   <horse>
//   <selectionid>12345</selectionid>
//   <name>Blue Fox</name>
//   <year>2019</year>
//   <notes>...</notes>          (a note may span several lines)
//   <flag>1</flag>
//   </horse>
//   ...
//   </horses>
//
// Names and notes have "&", "<" and ">" escaped (&amp; &lt; &gt;), so a note can
// never end its element early; the import turns them back (files that escaped
// only "<" included). The import is one transaction: a bad entry changes nothing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The whole file's text for the runners that have notes or a flag, by id.
std::string HorseNotesText(db::Connection& db);

// The path the export writes: ".xml" appended unless the name ends with it (any case); a name of
// fewer than five characters always gets it.
std::string HorseNotesFileName(std::string_view path);
// "Horses_YYYY-MM-DD.xml" for a local date 'YYYY-MM-DD...'.
std::string DefaultHorseNotesFileName(std::string_view localDate);

// Writes the file (replacing one that is there) in one write; throws std::runtime_error with the
// reason when it cannot. The text is read from the database before the file is touched.
void ExportHorseNotes(db::Connection& db, const std::filesystem::path& file);

struct HorseNotesImport {
    bool ok = false;
    std::string message;  // the message box text, on success as on failure
    int added = 0;        // runners the database did not have
    int updated = 0;      // entries applied (the added ones included)
};
// Loads the text: names, years, notes and flags of the runners by their selection id (matched as
// text), new runners added, each runner's flag and notes copied onto its row of every market, and the
// markets' flags recomputed. Nothing changes when the text is invalid or any entry is bad.
HorseNotesImport ImportHorseNotesText(db::Connection& db, std::string_view text);
// The same from a file ("File not found :" when there is none). A file that is not valid UTF-8 is read
// as Windows-1252, the code page older files were written in.
HorseNotesImport ImportHorseNotes(db::Connection& db, const std::filesystem::path& file);

inline constexpr const char* kHorseNotesImported = "Notes and flags of all horses successfully imported";
inline constexpr const char* kHorseNotesInvalid = "The file is invalid.";

}  // namespace tarvolen::core::mainwindow
