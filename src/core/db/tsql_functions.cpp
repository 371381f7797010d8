#include "core/db/sql_functions.h"

namespace tarvolen::core::db {

// Not written yet.
void registerTsqlFunctions(sqlite3*) {}

}  // namespace tarvolen::core::db
