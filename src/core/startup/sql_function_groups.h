#pragma once
// The SQL functions of the layers above the database: the price ladder, the
// expression and money functions of the engine, the strategy compiler's rule
// functions and the job routing trigger's hand-over (usp_QueueJob).

namespace tarvolen::core::startup {

// Sets SQLite up (db::InitSqlite) and adds them to the groups every new
// connection receives. Call before the first connection opens; calling again
// changes nothing. Thread-safe.
void RegisterProgramSqlFunctions();

}  // namespace tarvolen::core::startup
