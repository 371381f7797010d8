#pragma once
// Commands of the main window on the runners of the focused market: clearing a
// runner's bet inputs, hedging one runner or every runner (at the hedge the
// engine keeps computed, or at a price the hedge panel gives), and the hedge
// stake the hedge panel shows.
//
// A runner hedge always cancels the runner's pending bets and raises the
// market's RaceTrigger (the one-shot commands also clear its inputs), whatever
// its hedge: a runner whose only bet is still unmatched has a hedge of 0 and
// still wants that bet gone. Only the hedge request needs a price and a stake:
// none is ever written at 0. The computed hedge is taken from the runner's
// prices as they stand when the command runs. Each command is one transaction,
// the market's RaceTrigger included, and one that finds nothing to request,
// cancel or clear writes nothing at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/mainwindow/bet_inputs.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// What a command did, and what the window says when it did not do it.
struct CommandResult {
    bool done = false;
    std::string message;  // empty when done
};
// A runner hedge that found no hedge to request, no pending bet to cancel and no input to clear is
// not done (kNothingToHedge): nothing was written, not even the market's RaceTrigger.
inline constexpr const char* kNothingToHedge = "Nothing to hedge.";

// The user's check and the bet inputs (price, signed stake, SP Order, SP Limit) of the runners of a
// market; persistence and input value stay. nullopt runner: every runner; nullopt strategy: every
// strategy. Returns the rows that held an input: the check, a price, a stake or an SP option on.
int ClearRunnerInputs(db::Connection& db, int64_t raceId, std::optional<int64_t> horseId,
                      std::optional<int64_t> strategyId);

// The strategy the hedge functions and procedures are given: the chosen one when the main window
// works per strategy (strategy_distinct_enable 1), else 0.
int64_t HedgeStrategy(int64_t currentStrategy, bool strategyDistinct);

// "Hedge" on a runner: its pending bets cancelled and, when its computed hedge has a price and a
// stake, a hedge request at it (persistence "lapse"); its inputs cleared for the chosen strategy
// (every strategy when that is 0), and the market's RaceTrigger.
CommandResult HedgeRunner(db::Connection& db, int64_t raceId, int64_t horseId, int64_t currentStrategy,
                          bool strategyDistinct);

// The hedge-all button: every runner of the market with trades of the strategy, as HedgeRunner, the
// inputs of the chosen strategy's rows (all rows when it is 0) cleared, one RaceTrigger.
CommandResult HedgeAllRunners(db::Connection& db, int64_t raceId, int64_t currentStrategy,
                              bool strategyDistinct);

// The hedge panel on a runner: its pending bets cancelled and the request at the panel's price and
// signed stake (positive back, negative lay) for `strategyId` (already chosen by HedgeStrategy), then
// the RaceTrigger. A price or stake of 0 takes the runner's computed hedge instead; a price outside
// 1 < price <= 1000 is refused and writes nothing. The inputs stay.
CommandResult HedgeRunnerAtPrice(db::Connection& db, int64_t raceId, int64_t horseId, int64_t strategyId,
                                 BetPersistence persistence, double price, double signedStake);

// What the hedge panel hedges.
struct HedgeTarget {
    int64_t tradeId = 0;                              // a trade; 0 for a runner
    int64_t raceId = 0, horseId = 0, strategyId = 0;  // the runner (strategy as HedgeStrategy chose)
};
// The stake that evens the position at `price` (positive back, negative lay, 0 nothing to hedge).
double HedgeStake(db::Connection& db, const HedgeTarget& target, double price);

// What the hedge panel offers for its price text: the price the hedge bet goes at (a typed price
// between two ladder prices goes up to the next one, as the engine places it) and the stake that
// evens the position at that price, not at the typed one. nullopt when the price is no number above 1
// and at most 1000 (the stake stays empty, the hedge button disabled).
struct HedgeOffer {
    double price = 0;  // on the ladder
    double stake = 0;  // as HedgeStake
};
std::optional<HedgeOffer> HedgePanelOffer(db::Connection& db, const HedgeTarget& target,
                                          std::string_view priceText, const UserNumberFormat& format);
// "Back Size" above 0, "Lay Size" below, "Hedge Size" for 0 or no stake.
const char* HedgeSideLabel(std::optional<double> stake);

// Why the hedge panel sends nothing for a price text that gives no stake: there is no price, or
// it is none the panel takes ("Invalid price", as the bet panel says).
inline constexpr const char* kNoHedgePriceMessage = "No price, no hedge.";
const char* HedgePanelPriceRefusal(std::string_view priceText);

}  // namespace tarvolen::core::mainwindow
