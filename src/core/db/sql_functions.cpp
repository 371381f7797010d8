#include "core/db/sql_functions.h"

#include "core/engine/expression_functions.h"
#include "core/engine/price_ladder.h"
#include "core/engine/price_variables.h"
#include "core/processor/routing.h"
#include "core/strategy/compiler/rule_functions.h"

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db) {
    registerTsqlFunctions(db);
    registerTextHelpers(db);
    registerCfgFunctions(db);
    engine::registerLadderFunctions(db);
    engine::registerExpressionFunctions(db);
    engine::registerMoneySqlFunctions(db);
    strategy::compiler::registerRuleFunctions(db);
    processor::RegisterQueueJobFunction(db);  // the job routing trigger's hand-over
}

}  // namespace tarvolen::core::db
