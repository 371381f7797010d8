#pragma once
// Registration of every application-defined SQL function, collation and
// virtual table. Connection::open calls registerSqlFunctions on every
// connection; each group lives in its own file and is listed here once.

struct sqlite3;

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db);

// The groups (one file each).
void registerTsqlFunctions(sqlite3* db);  // concat, len, charindex, getdate, dateadd, datediff, ...
void registerTextHelpers(sqlite3* db);    // fun_Split, fun_Clip, fun_Trim, fn_Global
void registerCfgFunctions(sqlite3* db);   // fun_GetCfgStr, fun_GetCfgInt, fun_GetCfgDbl

}  // namespace tarvolen::core::db
