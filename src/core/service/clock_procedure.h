#pragma once
// sp_main, the engine's clock: from the tick number alone it decides which
// periodic work falls due and queues it as jobs (account, catalogue, prices,
// orders, charts, cleaning, telemetry), checks the network and funds counters,
// books closed markets and keeps a few status values in tbl_SysCfg. Every
// cadence is counted in ticks, scaled by the ticks per minute of clock_main.
//
// The engine procedures it calls (returns, booking, trade profit) are reached
// through EngineProcedures, the engine's own by default; one that is not
// installed is skipped and named once in the log.

#include <cstdint>
#include <functional>
#include <string>

#include "core/base/clock.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::service {

struct EngineProcedures {
    std::function<void(db::Connection&, int64_t raceId, int64_t strategyId)> sp_CalcReturns;
    std::function<void(db::Connection&, int64_t raceId, int64_t resetStrategyId)> sp_BookRace;
    std::function<void(db::Connection&, int64_t raceId)> sp_BookEvent;
    std::function<void(db::Connection&, int64_t raceId, int64_t strategyId)> sp_TradeProfit_Loop;
};
// The engine's own procedures (the default).
EngineProcedures DefaultEngineProcedures();
// Installs the procedures sp_main calls (empty members: not available).
void SetEngineProcedures(EngineProcedures procedures);
EngineProcedures GetEngineProcedures();

// One call of the clock procedure for tick `mainCt`. Returns the markers of
// the steps that ran ("/check network status//getAccountFunds/..."), which
// the job's note receives.
std::string sp_main(db::Connection& db, int64_t mainCt, const Clock& clock = Clock::program());
// The same, appending each marker to `note` as its step runs: when a step
// throws, `note` holds the markers of the steps that ran before it.
void sp_main(db::Connection& db, int64_t mainCt, const Clock& clock, std::string& note);

// The network and funds check alone (run by sp_main every quarter minute's worth of ticks): more
// than 10 failed exchange calls in a row suspend the service (`minimize_service_status`, `sy_net`),
// more than 5 placements in a row refused for want of funds (`nofunds`) slow the trigger clock to
// one engine run every 15 s (`clock_trig`, `sy_mon`); a check that finds the count back lifts it,
// the trigger clock at the active API profile's interval again.
void CheckNetworkStatus(db::Connection& db);

// The price-polling step alone (run by sp_main while the service is not
// suspended). `exclusiveFocus`: only the focus classes run. Returns false when
// the gate (50 unfinished price jobs in the last minute) held it back.
bool PricePolling(db::Connection& db, int64_t mainCt, bool exclusiveFocus,
                  const Clock& clock = Clock::program());

// The look-up step of the open bets alone (run by sp_main every `cycles_checkbetmu` ticks while
// the service is not suspended): one listCurrentOrders job for up to 5 placed, live bets of
// markets not closed, the bets flagged for a recheck first, then the longest unasked.
void CheckOpenBets(db::Connection& db, const Clock& clock = Clock::program());

// Registers sp_main as the handler of the clock jobs (process "sp_main"):
// the tick is the job's parameters, the markers go to its note (also those of
// the steps before one that fails).
void RegisterClockProcedure();

}  // namespace tarvolen::core::service
