/*
 * Initialises SQLite, then adds five groups of SQL functions to the set each new connection
 * receives: the engine's ladder, expression and money functions, the strategy compiler's rule
 * functions and the job processor's queue hand-over. Connections opened before this call lack
 * them.
 */
#include "core/startup/sql_function_groups.h"

#include "core/db/connection.h"
#include "core/db/sql_functions.h"
#include "core/engine/expression_functions.h"
#include "core/engine/price_ladder.h"
#include "core/engine/price_variables.h"
#include "core/processor/routing.h"
#include "core/strategy/compiler/rule_functions.h"

namespace tarvolen::core::startup {

void RegisterProgramSqlFunctions() {
    db::InitSqlite();  // before anything else uses SQLite
    db::AddSqlFunctionGroup(engine::registerLadderFunctions);
    db::AddSqlFunctionGroup(engine::registerExpressionFunctions);
    db::AddSqlFunctionGroup(engine::registerMoneySqlFunctions);
    db::AddSqlFunctionGroup(strategy::compiler::registerRuleFunctions);
    db::AddSqlFunctionGroup(processor::RegisterQueueJobFunction);  // the job routing trigger's hand-over
}

}  // namespace tarvolen::core::startup
