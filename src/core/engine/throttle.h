#pragma once
// The betting engine's run. Markets wait for evaluation as rows of
// tbl_SysThrottle (the clock, the order jobs and RaceTrigger add them); every
// trigbet job runs sp_Strategy_Throttle_Loop, which claims up to
// max_checked_markets waiting markets, first in first served, evaluates each
// with sp_Strategy_Throttle and deletes the claimed rows. One market's
// evaluation checks the automatic resets, opens entry trades, places follow-up
// steps, cancels and replaces unmatched bets and serves manual hedges by the
// strategies' compiled rules. New bets become rows of tbl_Bets, whose insert
// trigger queues their placement.
//
// Only one engine run exists at a time (queue 14 has one reader). Evaluations
// run without one long transaction: conditions are read in short read
// snapshots and every decision is written in its own short write transaction,
// so the placement job of a new bet can start while the engine goes on. The hour's
// cap is tested again inside each write transaction that queues a placement or a
// move, where no other writer can queue one between the test and the write.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// What the engine asks of the stake computation (the arguments of fun_StrategySize).
struct StakeArgs {
    int64_t strategyId = 0, raceId = 0, horseId = 0, tradeId = 0;
    int nbet = 0;
    std::string bidType;
    std::string useLackingCapital;
    std::optional<double> placePrice;
    std::string betSizeIsTargetAmount;
    std::optional<double> maxTotalLiability, dailyNetPl, maxDailyLoss, maxDailyWin;
    int64_t excludeBetId = 0;
    bool capitalProtection = true;
};

// The price, stake and return computations the engine calls: the system's own
// (fun_StrategyPrice, fun_StrategySize, fun_TradeLiability, sp_CalcReturns)
// unless a test installs others. An operation without its function fails for
// the strategy concerned, which then places nothing.
struct MoneyRules {
    std::function<std::optional<double>(db::Connection&, int64_t strategyId, int64_t raceId, int64_t horseId,
                                        int64_t tradeId, int nbet, int betRef, const std::string& criteria,
                                        double adjust)>
        price;                                                                     // fun_StrategyPrice
    std::function<std::optional<double>(db::Connection&, const StakeArgs&)> size;  // fun_StrategySize
    std::function<double(db::Connection&, int64_t tradeId)> tradeLiability;        // fun_TradeLiability
    std::function<void(db::Connection&, int64_t raceId, int64_t strategyId)> calcReturns;  // sp_CalcReturns
};
void SetMoneyRules(MoneyRules rules);
// The system's own stake computation of these arguments, with the limit that held it back.
struct StakeOutcome;
StakeOutcome SystemStake(db::Connection& db, const StakeArgs& args);
void SetDefaultMoneyRules();
const MoneyRules& CurrentMoneyRules();

// A market's evaluation and a change that brings back a bet the engine had counted as gone
// (an order that turned up after its placement was given up) never overlap on one database:
// each holds this while it looks and writes, so that the engine never places a bet on a view
// the other is changing, nor the other takes up a bet beside one the engine is placing.
std::unique_lock<std::mutex> HoldMarketDecisions(const std::string& databaseFile);

// The hour's transactions: the placements and moves queued since the local hour began (sent, or
// waiting to go), those that ended SKIP (never sent) left out. Record cleaning rewrites the
// counter `transactions` every 20 s or so and marks what it counted: the hour
// (`transactions_hour`) and the newest job row it saw (`transactions_job`). The rows queued after
// that mark are added to the counter here, so two calls a moment apart never miss a bet queued
// between them, whoever queued it. A mark of an earlier hour (or none) says nothing of this one:
// the hour's rows are counted as the cleaning counts them.
int64_t HourTransactions(db::Connection& db, const Clock& clock);
// The local hour's beginning as the job table's dates read ('YYYY-MM-DD HH:00:00.000').
std::string HourStartText(const Clock& clock);

// The hour's transaction cap as an entry section met it: `transactions` (the hour's transactions
// as HourTransactions counts them) not below `maxTransactionsHour` stops new trades until the
// count falls at the next whole hour, and follow-up bets, updates and manual hedges too unless
// `excludeOpenTrades`.
struct HourCapState {
    bool reached = false;
    int64_t transactions = 0, maxTransactionsHour = 0;
    bool excludeOpenTrades = false;
};

// A cap met reached: the hour it held in (HourStartText) and the figure it held at.
struct HourCapHeld {
    std::string hour;
    int64_t maxTransactionsHour = 0;
};
// Whether the cap that held has ended, by the cap met `now` in the hour `hour`: it ends with its
// hour or when it is raised above the figure it held at, once it is no longer reached. A count that
// falls within the hour (a placement that ended unsent) lets a bet go, but ends nothing.
bool HourCapEnded(const HourCapHeld& held, const HourCapState& now, std::string_view hour);

// One engine run (one trigbet job): what all its markets share.
struct EngineRun {
    EngineRun(db::Connection& db, const Clock& clock) : db(db), clock(clock) {}
    db::Connection& db;
    const Clock& clock;
    // The cap as the first market's entry section met it, and as the latest market's evaluation
    // left it; none when no market came that far.
    std::optional<HourCapState> hourCapAtStart, hourCapAtEnd;
};

// One market's evaluation: the market, the settings read at its start.
struct MarketRun {
    EngineRun& run;
    int64_t raceId = 0;
    std::string marketId;  // exchange market id
    std::string marketType, eventType, competition, eventName;
    bool triggerActive = false;
    std::optional<double> maxTotalLiability, dailyNetPl, maxDailyLoss, maxDailyWin;
    int64_t maxTransactionsHour = 0;
    bool excludeOpenTrades = false;
    bool wavBetActive = false;
    // Opened in this evaluation: (strategy, runner, step); no second trade for one of them.
    std::set<std::tuple<int64_t, int64_t, int>> opened;

    // The hour's transactions as last read (hourCap, or a write's test).
    int64_t hourCount = 0;

    db::Connection& db() const { return run.db; }
    // The hour's transactions read afresh (HourTransactions).
    int64_t hourTransactions() const;
    // The cap met now (the count read afresh and kept).
    HourCapState hourCap();
    // Guards of work that may end in a bet, by the count as last read: whether the hour is below
    // the cap, and whether the bets of open trades (follow-ups, updates, manual hedges) may go
    // (the cap leaves them free, or the hour is below it). The write decides (takeHourTransaction).
    bool belowHourLimit() const { return hourCount < maxTransactionsHour; }
    bool openTradesBelowHourLimit() const { return excludeOpenTrades || belowHourLimit(); }
    // Inside the write transaction that queues a placement or a move: whether it may go, by the
    // count read afresh (no other writer can queue one between this test and the write); the
    // count kept includes it when it may. The second is for the bets of open trades.
    bool takeHourTransaction();
    bool takeOpenTradeTransaction() { return excludeOpenTrades || takeHourTransaction(); }
};

// Reads the settings a market's evaluation holds from its start: the money limits, the hour's
// cap and its exclusion, the bet sound.
void ReadMarketSettings(MarketRun& m);

// The local time of a note or error line: hh:mi:ss:mmm.
std::string NoteTime(const Clock& clock);
// A number with two decimals, whatever the locale.
std::string Money2(double value);
// "" for no value, else Money2.
std::string Money2(const std::optional<double>& value);

// Keeps a strategy's error text: a non-empty text replaces the stored one (and
// is logged, at most once a minute per strategy and column); an empty one
// leaves the last error visible. `column` is PlaceError, UpdateError or DeleteError.
void RecordStrategyError(MarketRun& m, int64_t strategyId, const char* column, const std::string& text);

// Whether a cancelOrders job for `betId` (empty parameters2) was queued in the
// last `seconds` seconds; with `hedgeNote`, only those noted "deleted due * edge...".
bool RecentCancel(MarketRun& m, int64_t betId, int seconds, bool hedgeNote);

// Whether the order bet `betId` holds now is held for a read: a cancel or a move of it was refused as
// taken or lapsed, or lost its answer, and no read has recorded the bet since (the life of such a
// change: processor/orders/order_hold.h). The engine queues no change of a held order: it decides
// again once the bet is read.
bool HeldForRead(db::Connection& db, int64_t betId);
bool HeldForRead(MarketRun& m, int64_t betId);

// A cancel the user asked for (the windows' cancels, the runner hedge's): a cancelOrders job that a
// hold on the bet's order delays until the order is read, and never drops.
inline constexpr const char* kAskedByUser = "user";
void QueueUserCancel(db::Connection& db, int64_t betId);

// What a run met that the service tells the user: the hour's cap as its first entry section met it
// and as its last market left it (a run may begin below the cap and reach it with its own bets).
struct EngineRunOutcome {
    std::optional<HourCapState> hourCapAtStart, hourCapAtEnd;
};
// Runs the engine over the waiting markets (the trigbet job).
EngineRunOutcome sp_Strategy_Throttle_Loop(db::Connection& db, const Clock& clock);
// Evaluates one market.
void sp_Strategy_Throttle(EngineRun& run, int64_t raceId);

// Asks for an immediate evaluation of a market after a user action: sets
// TriggerActive and queues the market for the next engine run.
void RaceTrigger(db::Connection& db, int64_t raceId);

}  // namespace tarvolen::core::engine
