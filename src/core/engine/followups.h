#pragma once
// The sections of a market's evaluation that work on existing trades and bets:
// follow-up bet steps of open trades (the strategy's hedge steps included),
// cancellation of bets whose delete condition holds, replacement of bets whose
// update condition holds, and the hedge bets users asked for.

namespace tarvolen::core::engine {

struct MarketRun;

void PlaceFollowUpBets(MarketRun& m);
void DeleteBets(MarketRun& m);
void UpdateBets(MarketRun& m);
void PlaceManualHedges(MarketRun& m);

// The price the bet of a user's hedge request goes at: a requested price between two ladder prices
// goes up to the next one (the exchange takes no other). Whoever sizes a hedge for a typed price
// sizes it at this one, or the bet does not even out the position.
double ManualHedgePrice(double requested);

}  // namespace tarvolen::core::engine
