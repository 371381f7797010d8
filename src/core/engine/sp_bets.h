#pragma once
// Bets on the exchange's starting price (order type MARKET_ON_CLOSE or LIMIT_ON_CLOSE) cannot be
// cancelled, nor replaced, once placed: the exchange refuses the change and the bet stays on until
// the off. Every place that would queue a cancel (the engine's deletions, replacements and hedges,
// the users' cancel commands) asks this one rule first and sends nothing for such a bet.

#include <cstdint>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// An SQL truth value over the tbl_Bets row named `b`: an SP bet that is placed or being placed (its
// exchange id is known, its outcome is being looked up, or its placement job is still open). An SP
// bet that never went out is not one: its cancel needs no exchange and closes it at home.
extern const char* const kPlacedSpBetSql;

// Whether bet `betId` is such a bet (false for a bet that does not exist).
bool IsPlacedSpBet(db::Connection& db, int64_t betId);

}  // namespace tarvolen::core::engine
