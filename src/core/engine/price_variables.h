#pragma once
// The strategy variables `bet_price` and `bet_size`: a step's price and stake as
// the engine would compute them (fun_StrategyPrice, fun_StrategySize), offered
// to the compiled rules as program-computed variables.

struct sqlite3;

namespace tarvolen::core::engine {

// Registers the two variable providers with the rule compiler (idempotent).
void RegisterPriceAndStakeVariables();

// Everything of the engine's money that SQL reaches, for every connection: the
// staking plans as SQL functions, and (once per process) the two variables.
void registerMoneySqlFunctions(sqlite3* db);

}  // namespace tarvolen::core::engine
