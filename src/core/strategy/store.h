#pragma once
// The strategy documents in tbl_Strategies: reading a name or a document, the name test
// of the editor's validation, copies under a new name, and saving every strategy to files.
// Outside text (names, documents) is always bound as a parameter, never spliced into SQL.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/strategy/compiler_seam.h"

namespace tarvolen::core::strategy {

// nullopt when no row has that id (a NULL column reads as "").
std::optional<std::string> ReadStrategyName(db::Connection& db, int64_t strategyId);
std::optional<std::string> ReadStrategyDocument(db::Connection& db, int64_t strategyId);

// True when a stored strategy other than `idStrategy` (0 = a strategy not stored yet)
// carries `name` (case and trailing blanks ignored, as the database compares names).
bool IsStrategyNameTaken(db::Connection& db, std::string_view name, int64_t idStrategy);

// Copies a strategy under its copy name and compiles the copy with `parse`. The copy is
// inactive and has no market rows yet. Returns 1 (and the copy's id in `newId`), or 0 on
// failure, which is logged as "ERROR: <code> <description>" (a row stored before a
// failing compile stays, with its document and its name, so the user can open and fix it).
// The caller refreshes the windows that list strategies.
using LogFn = std::function<void(std::string_view line)>;
int CloneStrategy(db::Connection& db, int64_t strategyId, const StrategyParser& parse, const LogFn& log,
                  int64_t* newId = nullptr);

// Writes the strategy's document into `file` (replaced whole; the caller asks first).
// Throws std::runtime_error (no such strategy, or the file cannot be written).
void ExportStrategyToFile(db::Connection& db, int64_t strategyId, const std::filesystem::path& file);

// The file name the export dialog proposes for a strategy; nullopt when there is no such strategy.
std::optional<std::string> ProposedExportName(db::Connection& db, int64_t strategyId);

// Exports a strategy to the path the user chose in the save dialog: ".xml" is appended
// unless present; an existing file is replaced only when `confirmOverwrite` agrees. Either
// way the next dialog starts in that file's folder. Returns the file written, or nullopt
// when the user declined. Throws std::runtime_error on failure; the caller then reports it
// and lets the next dialog start in the strategies folder.
std::optional<std::filesystem::path> ExportStrategyFile(db::Connection& db, int64_t strategyId,
                                                        const std::filesystem::path& chosen,
                                                        const std::function<bool()>& confirmOverwrite);
// The question asked before an existing file is replaced (title "Export Strategies").
inline constexpr std::string_view kOverwriteQuestion =
    "The file already esists. Do you want to overwrite it?";

// Writes every strategy's document into `folder` under its export name; a file that
// exists already is left untouched (the strategy counts as saved: it is in the folder), and a
// strategy without a document is skipped. Throws on the first failure (what was written
// before stays).
struct SaveAllResult {
    int written = 0;
    int existing = 0;  // found in the folder already
    int skipped = 0;   // no document to write
};
SaveAllResult SaveAllStrategies(db::Connection& db, const std::filesystem::path& folder);
// The report for the user: "all saved" when every strategy is in the folder, a second Save All
// included; never when one was skipped.
std::string SaveAllMessage(const SaveAllResult& result);

}  // namespace tarvolen::core::strategy
