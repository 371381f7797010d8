#include "core/db/sql_functions.h"

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db) {
    registerTsqlFunctions(db);
    registerTextHelpers(db);
    registerCfgFunctions(db);
    registerExpressionFunctions(db);
}

}  // namespace tarvolen::core::db
