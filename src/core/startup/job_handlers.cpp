#include "core/startup/job_handlers.h"

#include "core/exchange/session_jobs.h"

namespace tarvolen::core::startup {

void RegisterProgramJobHandlers() {
    exchange::RegisterSessionJobHandlers();
}

}  // namespace tarvolen::core::startup
