#pragma once
// The job handlers the running program registers with the job processor: the
// clock procedure, the engine and its resets (with the strategy fill), the market
// data, the orders, and the account, session, image, service and cleaning jobs of the exchange
// session (the processor's own ping stays); also the strategies' price and stake
// variables.

namespace tarvolen::core::startup {

// Registers them (again; a later registration replaces an earlier one).
void RegisterProgramJobHandlers();

// The engine's part alone: the trigbet dispatch and the strategy reset jobs.
void RegisterEngineHandlers();

}  // namespace tarvolen::core::startup
