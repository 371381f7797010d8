#include "core/startup/job_handlers.h"

#include "core/engine/price_variables.h"
#include "core/engine/strategy_reset.h"
#include "core/engine/throttle.h"
#include "core/exchange/session_jobs.h"
#include "core/processor/marketdata/handlers.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/processor.h"
#include "core/service/clock_procedure.h"

namespace tarvolen::core::startup {

void RegisterProgramJobHandlers() {
    service::RegisterClockProcedure();         // sp_main
    engine::RegisterEngineHandlers();          // trigbet and the strategy resets
    engine::RegisterPriceAndStakeVariables();  // the strategies' price and stake variables
    processor::RegisterMarketDataHandlers();   // discovery, catalogue, runners, prices
    engine::ResetServices reset = engine::DefaultResetServices();
    reset.fillStrategy = [](db::Connection& db, int64_t strategyId, int64_t raceId) {
        processor::sp_Fill_Strategy(db, strategyId, raceId);
    };
    engine::SetResetServices(std::move(reset));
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
