#pragma once
// The expression watcher's checklist: for one market, runner, strategy and (optionally) trade,
// the user's watched expressions with their values, then every check the betting engine makes
// before it places, replaces or cancels a bet, each with what it sees and whether it passes.
// Conditions, prices, stakes and liabilities come from the engine's own functions (the compiled
// rules and the installed price and stake rules), with the same arguments the engine passes for
// that step. The list only reads.
//
// Watched expressions live in tbl_ExpressionWatch, each compiled on its own: adding one compiles
// it alone (a text that does not compile is refused and stored nowhere), removing one forgets
// it; no strategy's rules are touched. A watched expression that fails when evaluated shows its
// error as its own row's value; the other rows are unaffected.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

struct ExpressionWatchRow {
    std::string description;           // the check's label, or the watched expression's text
    std::optional<std::string> value;  // what the check sees; empty when the data is missing
    int result = 1;                    // 1 passes (or only informs), 2 fails
    int64_t idExpression = 0;          // the watched expression's ID; 0 on check rows
};

// The result columns as the window reads them: Description, Value, Result, Remove, id_expression.
const std::vector<std::string>& ExpressionWatchColumns();

// The checklist of strategy `strategyId` for runner `horseId` of market `raceId`: the entry
// checks when `tradeId` is 0, else the update, delete and follow-up checks of that trade. A
// check whose rule fails at evaluation shows the error as its value and fails (Result 2).
std::vector<ExpressionWatchRow> fun_ExpressionWatch(db::Connection& db, int64_t raceId, int64_t horseId,
                                                    int64_t strategyId, int64_t tradeId, const Clock& clock);

struct AddWatchOutcome {
    bool added = false;
    int64_t id = 0;     // the new row's ID when added
    std::string error;  // why it was refused (the compiler's reason); "" when added or already there
};
// Adds a watched expression (the text as typed, without a leading SELECT). Nothing is added for
// an empty text or one already watched (compared ignoring case); a text that does not compile is
// refused with the reason.
AddWatchOutcome AddExpressionWatch(db::Connection& db, const std::string& text);
// Removes watched expression `id` (nothing for 0 or an unknown id).
void RemoveExpressionWatch(db::Connection& db, int64_t id);

}  // namespace tarvolen::core::records
