#include "core/startup/job_handlers.h"

#include "core/exchange/session_jobs.h"
#include "core/processor/marketdata/handlers.h"
#include "core/processor/processor.h"

namespace tarvolen::core::startup {

void RegisterProgramJobHandlers() {
    processor::RegisterMarketDataHandlers();
    for (const auto& [name, handler] : exchange::SessionJobHandlers()) {
        if (name == "ping") continue;  // the processor's own answers the self-test
        processor::RegisterJobHandler(name, [handler = handler](processor::JobContext& ctx) {
            exchange::JobRow row{ctx.id, ctx.process, ctx.parameters, ctx.parameters2, ctx.parameters3};
            handler(ctx.db(), row, exchange::ReadJobSettings(ctx.db()));
            // The handler has closed the row: the frame leaves it as it is.
            return processor::JobOutcome::open();
        });
    }
}

}  // namespace tarvolen::core::startup
