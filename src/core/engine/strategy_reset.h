#pragma once
// Resets and deletion of strategies, run as jobs on queue 15 (one reader, so
// they never overlap):
// - reset_strategy_soft closes the strategy's current cycle: a snapshot, its
//   trades numbered with the reset count, the cycle's counters zeroed;
// - reset_strategy (hard reset, or deletion with parameters2 2) takes a
//   snapshot, zeroes every trade and bet of the strategy and queues one
//   reset_strategy_race per market it traded in, which books the market again;
//   the last of them (or reset_strategy itself when there is none) queues
//   reset_strategy_completion, which deletes the trades, zeroes the counters
//   and, for a deletion, removes the strategy.
// Every job ends by raising main_refresh_request (the completion and the soft
// reset), so the main window reloads its strategy lists.

#include <cstdint>
#include <functional>
#include <string>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// The booking and fill procedures the reset jobs call: sp_BookRace and
// sp_BookEvent by default; the strategy fill (sp_Fill_Strategy) is installed by
// whoever provides it. A missing booking procedure fails the market job.
struct ResetServices {
    std::function<void(db::Connection&, int64_t raceId, int64_t resetStrategyId)> bookRace;  // sp_BookRace
    std::function<void(db::Connection&, int64_t raceId)> bookEvent;                          // sp_BookEvent
    std::function<void(db::Connection&, int64_t strategyId, int64_t raceId)>
        fillStrategy;  // sp_Fill_Strategy
};
void SetResetServices(ResetServices services);
void SetDefaultResetServices();
// The booking procedures alone (no strategy fill), for a caller that adds the fill.
ResetServices DefaultResetServices();

// The outcome of a reset job: empty when done, else the reason it was refused.
struct ResetResult {
    bool done = true;
    std::string message;
};

// The bets of a strategy still live or unsettled on the exchange (status N, U, P or M,
// not deleted). While there is any, a hard reset or a deletion is refused: their records
// are what lets the system follow those bets to their settlement. The reset dialog and
// the reset job both ask here.
int64_t LiveBetsOfStrategy(db::Connection& db, int64_t strategyId);

// parameters: the strategy; mode 1 hard reset, 2 deletion; activate afterwards.
ResetResult ResetStrategy(db::Connection& db, const Clock& clock, int64_t strategyId, int mode,
                          bool activate);
void ResetStrategyRace(db::Connection& db, const Clock& clock, int64_t strategyId, int64_t raceId,
                       const std::string& activate);
void ResetStrategyCompletion(db::Connection& db, const Clock& clock, int64_t strategyId, bool activate);
// `jobId` makes a retried job apply once.
void ResetStrategySoft(db::Connection& db, const Clock& clock, int64_t strategyId, bool activate,
                       int64_t jobId);

// The reset jobs as the job queue hands them over: the job's id and its text fields
// (parameters the strategy, parameters2 the market or the mode, parameters3 "1" to
// activate afterwards). A bad strategy or market id throws std::runtime_error with the
// job's error text.
struct ResetJob {
    int64_t id = 0;
    std::string parameters, parameters2, parameters3;
};
// reset_strategy: mode "1" hard reset, "2" deletion; any other mode is refused.
ResetResult RunResetStrategyJob(db::Connection& db, const Clock& clock, const ResetJob& job);
void RunResetStrategyRaceJob(db::Connection& db, const Clock& clock, const ResetJob& job);
void RunResetStrategyCompletionJob(db::Connection& db, const Clock& clock, const ResetJob& job);
void RunResetStrategySoftJob(db::Connection& db, const Clock& clock, const ResetJob& job);

}  // namespace tarvolen::core::engine
