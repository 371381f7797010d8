#pragma once
// Staking plans: the next stake from a strategy's own results so far. Users call
// them inside a strategy's stake expression (fn_MasanielloSize, fn_AlembertSize,
// fn_Fibonacci, fn_FlexiFibo, fn_LabouchereSize, fn_CustomProgression,
// fn_YankeeSize, fn_Masaniello_Factor, fn_Masaniello_SubSize), registered as SQL
// functions on every connection by registerStakingFunctions.
//
// The plans below are the arithmetic alone, over the history the SQL functions
// read; every intermediate value carries six decimals (the decimal helper). A
// division by zero (a price of 1) throws std::domain_error, which the SQL
// functions answer with NULL: no stake.
// History: "cycle profits" are the NetProfit of the strategy's settled trades
// of the current reset cycle (live and archived, not deleted, non-zero), in
// trade order; "reset results" are the PL of its reset snapshots (non-zero), in
// order. A profit above 0 is a win, anything else a loss.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/decimal.h"

struct sqlite3;

namespace tarvolen::core::engine {

// The strategy's newest archived bet that is not cancelled (of its current cycle).
struct LastArchivedBet {
    Decimal remainder;  // RequiredSize - Size
    std::optional<Decimal> profitLoss;
};

// Masaniello factor of k wins in n events at price q: 1 when k = 0, q^n when
// k = n, else q x f1 x f2 / (f1 + (q - 1) x f2) with f1 = F(k, n - 1) and
// f2 = F(k - 1, n - 1); memoised. Throws std::invalid_argument unless k and n are
// whole numbers with 0 <= k <= n (elsewhere the recursion has no end).
Decimal fn_Masaniello_Factor(Decimal k, Decimal n, Decimal odd);
// The share of capital to stake: 1 when k = n, else
// 1 - q x F(k - 1, n - 1) / (F(k, n - 1) + (q - 1) x F(k - 1, n - 1)).
Decimal fn_Masaniello_SubSize(Decimal k, Decimal n, Decimal odd);

// The Masaniello stake for `winEvents` wins in `totEvents` events, replaying the
// cycle so far; truncated (not rounded) to cents. `lay`: the price is a lay price.
Decimal masanielloStake(Decimal capital, int winEvents, int totEvents, Decimal odd, bool lay, bool skipLast,
                        const std::optional<LastArchivedBet>& last, const std::vector<Decimal>& cycleProfits);

// The d'Alembert stake (money, at least the unit); `feeFactor` is bf_fee_discount.
Decimal alembertStake(Decimal capital, Decimal feeFactor, Decimal unit, Decimal price, bool back,
                      const std::vector<Decimal>& cycleProfits);

// The n-th number of 1, 1, 2, 3, 5, ... (n from 0); 2 for a negative n. Throws
// std::invalid_argument above 45, where the sequence leaves 32-bit integers.
Decimal fibonacci(int n);
// Fibonacci(6 + level), the level rising by 1 per winning reset and falling by
// 3 per other one (not below 0), counted at most 12: 13 to 4181.
Decimal flexiFibo(const std::vector<Decimal>& resetResults);
// Labouchère over reset results from a list of seven 1s: first + last item.
Decimal labouchere(const std::vector<Decimal>& resetResults);
// One amount of the comma-separated list, chosen by the winning (chase "w") or
// losing streak; 0 when the chase is over. Throws std::invalid_argument for an
// item that is not a number.
Decimal customProgression(std::string_view amounts, std::string_view chase,
                          const std::optional<LastArchivedBet>& last, int winRow, int loseRow);
// The Yankee stake of the next event over 3, 4 or 5 events; nullopt for any
// other number of events.
std::optional<Decimal> yankeeStake(int events, Decimal stake, const std::vector<Decimal>& cycleProfits);

// Registers the SQL functions named above.
void registerStakingFunctions(sqlite3* db);

}  // namespace tarvolen::core::engine
