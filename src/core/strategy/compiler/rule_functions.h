#pragma once
// fun_SqlCond and fun_SqlExpr as SQL functions, so that the engine's set-based
// queries and the expression watcher can call the compiled rules from SQL.

struct sqlite3;

namespace tarvolen::core::strategy::compiler {

void registerRuleFunctions(sqlite3* db);

}  // namespace tarvolen::core::strategy::compiler
