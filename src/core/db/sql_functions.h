#pragma once
// Registration of every application-defined SQL function, collation and
// virtual table. Connection::open calls registerSqlFunctions on every
// connection: the database layer's own groups (one file each, listed here),
// then the groups the layers above added with AddSqlFunctionGroup (start-up adds
// the engine's, the strategy compiler's and the job routing's once, before the
// first connection opens).

struct sqlite3;

namespace tarvolen::core::db {

void registerSqlFunctions(sqlite3* db);

// A group registers its functions on one connection.
using SqlFunctionGroup = void (*)(sqlite3* db);

// Adds a group that every connection opened afterwards receives, after the
// groups added before it. Adding a group again changes nothing. Thread-safe.
void AddSqlFunctionGroup(SqlFunctionGroup group);

// The groups (one file each).
void registerTsqlFunctions(sqlite3* db);  // concat, len, charindex, getdate, dateadd, datediff, ...
void registerTextHelpers(sqlite3* db);    // fun_Split, fun_Clip, fun_Trim, fn_Global
void registerCfgFunctions(sqlite3* db);   // fun_GetCfgStr, fun_GetCfgInt, fun_GetCfgDbl

}  // namespace tarvolen::core::db
