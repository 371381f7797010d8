#pragma once
// The schema version a database carries in tbl_SysSchemaVersion: 1 from the
// installation script, raised by each upgrade step (startup/database_upgrade.h,
// which also knows the program's own version).

#include <optional>

namespace tarvolen::core::db {

class Connection;

// The stored schema version; nullopt when the database carries none.
std::optional<int> StoredSchemaVersion(Connection& db);

}  // namespace tarvolen::core::db
