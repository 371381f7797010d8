#pragma once
// What the strategy editor reads from and writes to the database: the strategies of its
// link list, the market types its list offers, the resident-strategy notice switch, and
// its Compile and Cancel (the strategy's row made, the document stored and compiled, the
// last working version put back, the strategy switched off when even that fails). Every
// value from the editor or the document is bound, never spliced into SQL.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/strategy/compiler_seam.h"

namespace tarvolen::core::strategy::editor {

// Every stored strategy by name: its id and "<id>) <name>".
struct StrategyEntry {
    int64_t id = 0;
    std::string text;
};
std::vector<StrategyEntry> ReadStrategyList(db::Connection& db);

// The codes of the market types whose parent sports hold one of `eventTypes` or "All".
std::vector<std::string> OfferedMarketTypes(db::Connection& db, const std::vector<std::string>& eventTypes);

// "Don't show this message again" of the resident strategy's notice.
void HideResidentNotice(db::Connection& db);

// The document's version stamp for a program version "major.minor[.revision]": its major
// and minor numbers as plain decimals joined by "." ("3.03" gives "3.3").
std::string GuiVersionStamp(std::string_view programVersion);

// Why a stored strategy may not be compiled now; nullopt when it may.
std::optional<std::string> CompileRefusal(db::Connection& db, int64_t strategyId);

// sp_Fill_Strategy for a new strategy (its rows for every market).
using FillStrategy = std::function<void(db::Connection& db, int64_t strategyId)>;

struct EditorCompile {
    std::string document;      // the working copy, version stamped
    std::string lastCompiled;  // "" when the strategy was never compiled
    int64_t strategyId = 0;    // 0: not stored yet
    std::string name;          // the name field, for a new row
};
struct CompileOutcome {
    bool compiled = false;
    int64_t strategyId = 0;                   // the row's id (a new row's own)
    std::string error;                        // the compiler's error
    std::optional<std::string> restoreError;  // the last working version did not compile either
};
// Compile and Compile and Close after the validation passed: a new strategy gets its row
// (inactive, named) and its market rows first; then the document is stored and compiled.
// On a compiler error the last compiled text is stored and compiled again; when that fails
// too the strategy and its steps are switched off. A strategy never compiled keeps the edited
// text stored, inactive and without rules (an empty text is never stored). Database errors
// before the compile throw.
CompileOutcome CompileFromEditor(db::Connection& db, const EditorCompile& request,
                                 const StrategyCompiler& compile, const FillStrategy& fill);

// Cancel: the last compiled text is stored and compiled again; "ok", or the compiler's error
// after the strategy and its steps have been switched off.
std::string RestoreLastCompiled(db::Connection& db, std::string_view lastCompiled, int64_t strategyId,
                                const StrategyCompiler& compile);

// active = 0 for the strategy and every one of its compiled steps.
void DeactivateStrategy(db::Connection& db, int64_t strategyId);

}  // namespace tarvolen::core::strategy::editor
