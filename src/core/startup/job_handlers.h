#pragma once
// The job handlers the running program registers with the job processor: the
// account, session, image, service and cleaning jobs of the exchange session.
// They close their jobs themselves; the processor's own ping stays.

namespace tarvolen::core::startup {

// Registers them (again; a later registration replaces an earlier one).
void RegisterProgramJobHandlers();

}  // namespace tarvolen::core::startup
