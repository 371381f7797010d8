#include "core/db/sql_functions.h"

#include "core/engine/staking.h"

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db) {
    registerTsqlFunctions(db);
    registerTextHelpers(db);
    registerCfgFunctions(db);
    engine::registerStakingFunctions(db);
}

}  // namespace tarvolen::core::db
