#include "core/db/sql_functions.h"

#include "core/engine/price_ladder.h"
#include "core/strategy/compiler/rule_functions.h"

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db) {
    registerTsqlFunctions(db);
    registerTextHelpers(db);
    registerCfgFunctions(db);
    engine::registerLadderFunctions(db);
    strategy::compiler::registerRuleFunctions(db);
}

}  // namespace tarvolen::core::db
