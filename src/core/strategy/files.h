#pragma once
// Strategy files: one document per ".xml" file, named after the strategy, by default in
// the program's strategies folder. Reading a text from a file or from the program's own
// resources, the names files get, writing a document, and the checks on an imported text.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::strategy {

// The text of a program resource ("r::" followed by its name: "r::STRATNEW" is the
// template of a new strategy, "r::XSD" the document's schema) or of a file. The empty
// text when neither exists, the file is empty or anything fails; never throws.
std::string LoadTextSource(std::string_view path);

// The strategies folder under the program folder, and the folder below it holding the
// strategies delivered with the program.
std::filesystem::path StrategiesFolder(const std::filesystem::path& programFolder);
std::filesystem::path DeliveredStrategiesFolder(const std::filesystem::path& programFolder);
inline constexpr std::string_view kManualStrategyFile = "Manual - Free Hand.xml";

// Where the next open or save dialog starts: the strategies folder at start-up, the last
// imported file after an import, the folder of the last exported file after an export,
// the strategies folder again after a cancelled dialog or a failed export.
std::filesystem::path StrategyFilePath();
void SetStrategyFilePath(std::filesystem::path path);

// The file name a strategy is exported under: its name and ".xml", with each of
// \ / : * ? " < > | (and any control character) replaced by "-".
std::string ExportFileName(std::string_view strategyName);

// The name of a copy of `name`: "<name> copy", then "<name> copy(2)", "copy(3)", ... the
// first that `taken` refuses; nullopt when every candidate up to copy(999998) is taken.
std::optional<std::string> CopyName(std::string_view name,
                                    const std::function<bool(const std::string&)>& taken);

// The path the user typed in the save dialog, with ".xml" appended unless it already
// ends so (any case).
std::filesystem::path WithXmlExtension(const std::filesystem::path& chosen);

// Writes the document (blanks at both ends removed, then CR LF) to `file`, replacing
// it whole or not at all. Throws std::runtime_error with the reason on failure.
void WriteStrategyFile(const std::filesystem::path& file, std::string_view document);

// The checks on a text to import, in order.
enum class ImportCheck {
    Empty,         // nothing read (a cancelled dialog, a missing or empty file): end silently
    NotAStrategy,  // no "<strategy" in it
    Incompatible,  // guiversion missing, malformed or below the oldest version still read
    Accepted,
};
ImportCheck CheckImportText(std::string_view text);
// The user's message for a refused import ("" for Empty and Accepted).
std::string ImportCheckMessage(ImportCheck check);

// Versions "major.minor" compared as numbers, part by part ("10.0" is newer than "3.0").
// Returns <0, 0 or >0; a text that is no version sorts before every version.
int CompareVersions(std::string_view a, std::string_view b);
// True for a guiversion this program reads: 3.0 or newer.
bool IsSupportedVersion(std::string_view guiversion);

}  // namespace tarvolen::core::strategy
