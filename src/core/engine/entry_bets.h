#pragma once
// The entry section of a market's evaluation: for each strategy allowed to act
// on the market, the best (step, runner) pair whose place condition holds opens
// a trade with its first bet, until no pair is left. Also the pieces of a bet
// step that the follow-up section shares: the step's columns, the resolution of
// order type, side and persistence, and the placement note line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::core::engine {

struct MarketRun;

// The columns of one bet step (tbl_Strategies_defs) the engine reads.
struct BetStep {
    int64_t strategyId = 0;
    int nBet = 0;
    std::string onlyFirstBetTrigsTrade, marketStatus, timeLower, timeUpper, runnerOrder;
    double minBack = 1.01, maxBack = 1000, minLay = 1.01, maxLay = 1000;
    std::string orderType, bidType, persistence, priceCriteria, epurePrices;
    double priceAdjust = 0;
    int priceBetRef = 0;
    std::string targetAmount, useLackingCapital;
    std::string closeTradeOnCreate, removeCheckOnCreate, clearInputOnCreate;
    std::string placePrice, updateOption;
};
std::vector<BetStep> LoadActiveSteps(MarketRun& m, int64_t strategyId);

// A runner of the market with the columns the engine reads.
struct Runner {
    int64_t rowId = 0, horseId = 0;
    std::string selectionId;
    std::optional<std::string> raceDateTime, inPlayDatestamp;  // UTC
    std::optional<double> b1, l1;
    std::string status;
    std::optional<double> numberIndex, draw, orderIndex, weight, tam;
    std::optional<std::string> rating;
};
std::vector<Runner> LoadRunners(MarketRun& m);
const Runner* FindRunner(const std::vector<Runner>& runners, int64_t horseId);

// Whether the step may open a trade on the runner by its own columns: an active step (only step 1
// where only the first step opens trades), a runner not removed, its best prices within the step's
// ranges. The time window and the place condition are tested apart.
bool MayOpenTrade(const BetStep& step, const Runner& runner);

// Orders `runners` by a step's runner order ("Order by Price", "... DESC"...);
// empty values first ascending, last descending; any other order keeps theirs.
void OrderRunners(std::vector<const Runner*>& runners, const std::string& criteria);

// Whether the step's time window holds for the runner at `nowUtcMs` (ms since
// the epoch). Throws on a window text that is no time of day.
bool InTimeWindow(const BetStep& step, const Runner& runner, int64_t nowUtcMs);
// The pieces of that test: the whole seconds from a stored UTC time to `nowUtcMs`
// (negative before it, 0 without a time), and the seconds of a bound written as a
// time of day with an optional leading "-" (`unbounded` when empty; throws on a
// text that is no time of day).
int64_t SecondsFromReference(const std::optional<std::string>& referenceUtc, int64_t nowUtcMs);
int64_t TimeWindowBound(const std::string& text, int64_t unbounded);

// Whose stake expressions a section evaluates: an entry bet and the replacement of
// a bet take those of the step named by price_bet_ref, a follow-up bet its own.
enum class StakeSection { Entry, FollowUp, Update };
int StakeStep(StakeSection section, int nBet, int priceBetRef);

// The stake computation's arguments for a bet of `step` (stake expressions of step `nbet`) on
// runner `horse` at `price`, with the market run's money settings; `trade` and `excludeBet` for a
// bet of an open trade (0 for none).
struct StakeArgs;
StakeArgs StepStakeArgs(const MarketRun& m, const BetStep& step, int64_t horse, int nbet,
                        std::optional<double> price, int64_t trade = 0, int64_t excludeBet = 0);
// The same for an entry bet of `step` on `runner` at `price`.
StakeArgs EntryStakeArgs(const MarketRun& m, int64_t strategyId, const BetStep& step, const Runner& runner,
                         std::optional<double> price);

// A bet ready to be written: order type, side and persistence resolved.
struct ResolvedBet {
    std::string orderType;  // LIMIT, MARKET_ON_CLOSE, LIMIT_ON_CLOSE
    std::string side;       // "b" or "l"
    double stake = 0;       // positive
    std::optional<double> price;
    std::string persistence;
    std::optional<double> manualStake;  // the runner's manual stake for the strategy (CustomValue1b)
};
ResolvedBet ResolveBet(MarketRun& m, const BetStep& step, const Runner& runner, std::optional<double> price,
                       std::optional<double> stake);
// Whether the engine writes the bet: a price and a stake above 0 on a known side.
bool Placeable(const ResolvedBet& bet);

// The placement note line ("(1)" for an entry bet).
std::string PlacementNote(MarketRun& m, const BetStep& step, const Runner& runner, const ResolvedBet& bet,
                          bool entry);

// Writes the on-create options of the step for the trade and the bet itself,
// inside the caller's write transaction. Returns the note lines written
// (without the placement line). The new bet's id is stored in *betId.
std::string WriteStepBet(MarketRun& m, const BetStep& step, const Runner& runner, int64_t tradeId,
                         const ResolvedBet& bet, int64_t* betId);

void PlaceEntryBets(MarketRun& m);

}  // namespace tarvolen::core::engine
