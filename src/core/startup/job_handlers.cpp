#include "core/startup/job_handlers.h"

#include "core/engine/price_variables.h"
#include "core/engine/strategy_reset.h"
#include "core/engine/throttle.h"
#include "core/exchange/session_jobs.h"
#include "core/processor/marketdata/handlers.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/orders/order_common.h"
#include "core/service/clock_procedure.h"

namespace tarvolen::core::startup {

void RegisterProgramJobHandlers() {
    service::RegisterClockProcedure();         // sp_main
    engine::RegisterEngineHandlers();          // trigbet and the strategy resets
    engine::RegisterPriceAndStakeVariables();  // the strategies' price and stake variables
    processor::RegisterMarketDataHandlers();   // discovery, catalogue, runners, prices
    exchange::RegisterSessionJobHandlers();    // account, session, image and cleaning jobs
    processor::orders::RegisterOrderJobHandlers();  // placement, changes, order status and settlement
    engine::ResetServices reset = engine::DefaultResetServices();
    reset.fillStrategy = [](db::Connection& db, int64_t strategyId, int64_t raceId) {
        processor::sp_Fill_Strategy(db, strategyId, raceId);
    };
    engine::SetResetServices(std::move(reset));
}

}  // namespace tarvolen::core::startup
