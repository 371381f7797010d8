#pragma once
// The price and the stake of a bet step: fun_StrategyPrice applies the step's
// price rule within its price bounds, fun_StrategySize its stake expression
// within its stake bounds, the capital rule and the money limits, and
// fun_GetBFrice reads a runner's order book for the rules based on the money
// offered. The step's expressions are evaluated by the compiled rule function
// fun_SqlExpr. Results carry two decimals; an empty result means "no bet".

#include <cstdint>
#include <optional>
#include <string>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// The price by a runner's order book. `bidType` "B" asks the back side, any
// other value the lay side. With no `stakeRequired` (or 0): the `pos`-th best
// price (from 1; 0 finds none) whose amount exceeds `stakesOffset`, the
// system's own unmatched stake at the price deducted unless `epurePrices` is
// "n". Otherwise the first price, from the best outwards, at which the amounts
// (less the own stakes) add up to `stakeRequired`. Nothing found: empty when
// `returnNullIfEmpty`, else the side's default (1.01 back, 1000 lay; 1.01 for
// both in the depth walk).
std::optional<double> fun_GetBFrice(db::Connection& db, int64_t raceId, int64_t horseId,
                                    const std::string& bidType, int pos, const std::string& epurePrices,
                                    double stakesOffset, std::optional<double> stakeRequired,
                                    bool returnNullIfEmpty);

// The price of step `nbet` by rule `criteria` (compared without regard to case)
// moved by `adjust` (ticks, percent, a stake or a price by rule), then held
// within the step's PlaceMinPrice and PlaceMaxPrice. 2 when market and runner
// are both 0. Empty when the rule finds no price (no best price, no level
// offering the money, no reference bet, a price of 0 or below), when it would
// divide by zero, or for an unknown rule. Errors of the step's expressions propagate (DbError).
std::optional<double> fun_StrategyPrice(db::Connection& db, int64_t strategyId, int64_t raceId,
                                        int64_t horseId, int64_t tradeId, int nbet, int betRef,
                                        const std::string& criteria, double adjust);

struct StakeRequest {
    int64_t strategyId = 0, raceId = 0, horseId = 0, tradeId = 0;
    int nbet = 0;
    std::string bidType;            // "b", "l", "*" (the stake's sign chooses) or "h" (hedge)
    std::string useLackingCapital;  // "n": no stake when the capital is short; else stake what is left
    std::optional<double> placePrice;
    std::string betSizeIsTargetAmount;  // "y": the stake is the amount to win (or the liability)
    std::optional<double> maxTotalLiability, dailyNetPl, maxDailyLoss, maxDailyWin;
    int64_t excludeBetId = 0;  // the bet being replaced, left out of the exposure
    bool capitalProtection = true;
};

// The stake of a step: positive, or negative for a lay chosen by the sign of a
// "*" or "h" step. 0 means no bet; empty when the stake rule divides by zero.
// Errors of the step's expressions propagate (DbError).
std::optional<double> fun_StrategySize(db::Connection& db, const StakeRequest& r);

// What turned a stake into 0 under the capital protection: the first of the strategy's
// money and the global money limits, in the order the stake computation tests them.
enum class StakeLimit {
    None,
    Capital,               // the strategy's capital (with its results) cannot carry the bet
    StrategyMaxLiability,  // the strategy's own max liability
    MaxTotalLiability,     // max_total_liability, all strategies together
    DailyLoss,             // daily_net_pl below max_daily_loss
    DailyWin,              // daily_net_pl above max_daily_win
};
struct StakeOutcome {
    std::optional<double> stake;  // what fun_StrategySize returns
    StakeLimit limit = StakeLimit::None;
    double capital = 0;       // the strategy's capital expression
    double maxLiability = 0;  // the strategy's max liability (its absolute value)
    // For Capital: what the strategy's bets already hold of its money (their worst case on this
    // market, without the bet asked for, and on its other open markets), 0 when they hold none;
    // and its results so far (NetPL), which the capital rule adds to the capital.
    double heldByOpenBets = 0;
    double netPl = 0;
};
// fun_StrategySize with the limit that held the stake back, for those who must say why a bet
// is not made.
StakeOutcome StrategyStake(db::Connection& db, const StakeRequest& r);

}  // namespace tarvolen::core::engine
