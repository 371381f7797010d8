#include "core/db/sql_functions.h"

#include "core/processor/routing.h"

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db) {
    registerTsqlFunctions(db);
    registerTextHelpers(db);
    registerCfgFunctions(db);
    processor::RegisterQueueJobFunction(db);  // the job routing trigger's hand-over
}

}  // namespace tarvolen::core::db
