#pragma once
// The version of the database schema this program installs. The installation
// script writes it into tbl_SysSchemaVersion; a later program compares the
// stored number with its own to migrate an existing file.

#include <optional>

namespace tarvolen::core::db {

class Connection;

inline constexpr int kSchemaVersion = 1;

// The stored schema version; nullopt when the database carries none.
std::optional<int> StoredSchemaVersion(Connection& db);

}  // namespace tarvolen::core::db
