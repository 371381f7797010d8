#pragma once
// The exchange's price ladder: 350 prices from 1.01 to 1000 in ten bands, and the
// moves along it that price rules and strategy SQL use (fn_TickAdd, fn_TickDiff,
// fn_PercAdd, fn_PercDiff). Prices are handled in whole hundredths; arguments with
// more decimals are rounded half away from zero on the way in (2 places for prices,
// 3 for fn_PercAdd's arguments).

#include <array>
#include <optional>

struct sqlite3;

namespace tarvolen::core::engine {

constexpr int kLadderSize = 350;

// The ladder in hundredths, ascending: kPriceLadder[0] = 101 (1.01), [349] = 100000.
extern const std::array<int, kLadderSize> kPriceLadder;

// The price `incr` ticks away from `odd`. Upwards an off-ladder price first rounds up
// to the next ladder price, downwards it first rounds down; the ends hold (1.01, 1000).
// No ladder price on that side (or no price at all) gives 1000 upwards, 1.01 downwards.
double fn_TickAdd(std::optional<double> odd, int incr);

// Signed ticks from odd1 to odd2: (ladder prices within the range) - 1, + when
// odd2 >= odd1. Off-ladder bounds count only the prices inside.
double fn_TickDiff(double odd1, double odd2);

// The price with its profit part (odd - 1) changed by `incr` percent (-100 at most
// downwards), moved to the nearest ladder price; exactly halfway between two ladder
// prices gives the lower one. No price gives no result.
std::optional<double> fn_PercAdd(std::optional<double> odd, double incr);

// (odd2 - odd1) / odd1 x 100, to 2 places; nullopt when odd1 is 0.
std::optional<double> fn_PercDiff(double odd1, double odd2);

// Registers fn_TickAdd, fn_TickDiff, fn_PercAdd and fn_PercDiff as SQL functions.
void registerLadderFunctions(sqlite3* db);

}  // namespace tarvolen::core::engine
