/*
 * Registers the running program's job handlers with the processor, keyed by process name. Each
 * engine handler turns a JobContext into an engine call that uses the job's database connection
 * and clock, and then returns a JobOutcome. RegisterProgramJobHandlers runs each group's
 * registration in turn and then installs the engine's reset services, with the strategy fill
 * routed to the processor's sp_Fill_Strategy.
 */
#include "core/startup/job_handlers.h"

#include "core/engine/price_variables.h"
#include "core/engine/strategy_reset.h"
#include "core/engine/throttle.h"
#include "core/processor/marketdata/handlers.h"
#include "core/processor/marketdata/market_data.h"
#include "core/processor/orders/order_common.h"
#include "core/processor/processor.h"
#include "core/processor/session_jobs.h"
#include "core/service/clock_procedure.h"
#include "core/service/messages.h"

namespace tarvolen::core::startup {

namespace {

using processor::JobContext;
using processor::JobOutcome;

// Carries the job's id and its three parameter fields, in that order, into the engine's reset
// request that every reset handler below passes on.
engine::ResetJob resetJob(const JobContext& ctx) {
    return {ctx.id, ctx.parameters, ctx.parameters2, ctx.parameters3};
}

}  // namespace

void RegisterEngineHandlers() {
    processor::RegisterJobHandler("trigbet", [](JobContext& ctx) {
        // The throttle loop reports the hour cap at its start and at its end. Both are said, start
        // first, and the job counts as a success whatever the loop did.
        const engine::EngineRunOutcome run = engine::sp_Strategy_Throttle_Loop(ctx.db(), ctx.clock());
        service::SayHourCap(ctx.db(), ctx.clock(), run.hourCapAtStart);
        service::SayHourCap(ctx.db(), ctx.clock(), run.hourCapAtEnd);
        return JobOutcome::success();
    });
    processor::RegisterJobHandler("reset_strategy", [](JobContext& ctx) {
        const auto r = engine::RunResetStrategyJob(ctx.db(), ctx.clock(), resetJob(ctx));
        // Only the plain reset can fail. A run that is not done becomes a failed job whose text is
        // "ERROR " followed by the engine's message. The race, completion and soft resets always
        // report success.
        return r.done ? JobOutcome::success() : JobOutcome::failure("ERROR " + r.message);
    });
    processor::RegisterJobHandler("reset_strategy_race", [](JobContext& ctx) {
        engine::RunResetStrategyRaceJob(ctx.db(), ctx.clock(), resetJob(ctx));
        return JobOutcome::success();
    });
    processor::RegisterJobHandler("reset_strategy_completion", [](JobContext& ctx) {
        engine::RunResetStrategyCompletionJob(ctx.db(), ctx.clock(), resetJob(ctx));
        return JobOutcome::success();
    });
    processor::RegisterJobHandler("reset_strategy_soft", [](JobContext& ctx) {
        engine::RunResetStrategySoftJob(ctx.db(), ctx.clock(), resetJob(ctx));
        return JobOutcome::success();
    });
}

void RegisterProgramJobHandlers() {
    service::RegisterClockProcedure();              // sp_main
    RegisterEngineHandlers();                       // trigbet and the strategy resets
    engine::RegisterPriceAndStakeVariables();       // the strategies' price and stake variables
    processor::RegisterMarketDataHandlers();        // discovery, catalogue, runners, prices
    processor::RegisterSessionJobHandlers();        // account, session, image and cleaning jobs
    processor::orders::RegisterOrderJobHandlers();  // placement, changes, order status and settlement
    // The services are built from the defaults, so the fill is the only part that differs from
    // them; the whole set is handed over at once.
    engine::ResetServices reset = engine::DefaultResetServices();
    reset.fillStrategy = [](db::Connection& db, int64_t strategyId, int64_t raceId) {
        processor::sp_Fill_Strategy(db, strategyId, raceId);
    };
    engine::SetResetServices(std::move(reset));
}

}  // namespace tarvolen::core::startup
