/*
 * Reads the Version in row 1 of tbl_SysSchemaVersion. It first checks sqlite_master that the table
 * exists, so a database without the table gives nullopt without being queried.
 */
#include "core/db/schema_version.h"

#include "core/db/connection.h"

namespace tarvolen::core::db {

std::optional<int> StoredSchemaVersion(Connection& db) {
    if (!db.queryInt("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'tbl_SysSchemaVersion'")) {
        return std::nullopt;
    }
    auto v = db.queryInt("SELECT Version FROM tbl_SysSchemaVersion WHERE ID = 1");
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace tarvolen::core::db
