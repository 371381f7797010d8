#pragma once
// What a market's bets are worth: each runner's result per strategy (matched,
// worst case, after a hedge), the liabilities and open profit of markets and
// strategies, the hedge stake that evens a position, a trade's liability, and
// the worst outcome of a market with one more bet. Amounts are held with two
// decimals in the tables and computed on the decimal helper; liabilities are
// negative numbers.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// Recomputes the runner rows (RealReturn, IpoReturn, HedgeReturn, SumBack,
// SumLay, HedgePrice, HedgeSize), the market and strategy liabilities and open
// profit of market `raceId`, for strategy `strategyId` (0 = all strategies; the
// all-strategies rows are always recomputed). A market without bets is left as
// it is. One write transaction.
void sp_CalcReturns(db::Connection& db, int64_t raceId, int64_t strategyId);

// The hedge stake of one trade at `price` from its matched live bets (every
// intermediate value at two decimals); 0 when there is no price.
double fun_HedgeSize(db::Connection& db, int64_t tradeId, std::optional<double> price);
// The same over a runner's bets of one strategy (0 = all strategies) in a market.
double fun_HedgeSizeRunner(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                           std::optional<double> price);

// The worse of the trade's results if its runner wins or loses, counting a bet
// not yet matched at its required stake and price.
double fun_TradeLiability(db::Connection& db, int64_t tradeId);

// The strategy's (0 = all) result on the market if runner `horseId` wins,
// unmatched money counting against it, leaving bet `excludeBetId` out and, when
// `plusPrice` is given, adding one wholly unmatched bet on `plusHorseId`.
double fun_BFReturnPlusBet(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                           int64_t plusHorseId, const std::string& plusBidType,
                           std::optional<double> plusPrice, double plusSize, int64_t excludeBetId);

// Turns a user's hedge request on runner `horseId` (0 = every runner) of
// strategy `strategyId` (0 = every strategy) into hedge requests for the engine:
// cancels the runner's pending bets (cancelOrders jobs; a placed SP bet, which the exchange
// would refuse to cancel, is left on) and either marks its
// trade with the request or, when it holds several matched bets, closes its
// trades and opens one hedge trade carrying the request. `edgePrice` or
// `edgeSize` 0 takes the hedge computed by sp_CalcReturns. A runner whose hedge
// price or stake is 0 has nothing to hedge: only its pending bets are cancelled.
struct PreparedRunnerHedge {
    int cancelled = 0;  // cancelOrders jobs queued
    int hedged = 0;     // runners given a hedge request
};
PreparedRunnerHedge sp_PrepareRunnerHedge(db::Connection& db, int64_t raceId, int64_t horseId,
                                          int64_t strategyId, const std::string& persistence,
                                          double edgePrice, double edgeSize);

// Keeps every open trade's NetProfit at what a hedge at the current best price
// would lock in, and its suggested hedge (price, stake, "lapse"), except the
// hedge fields of trades carrying a pending hedge request.
void sp_TradeProfit_Loop(db::Connection& db, int64_t raceId, int64_t strategyId);

}  // namespace tarvolen::core::engine
