#pragma once
// The arithmetic every money figure of the engine shares: the equal-outcome
// hedge of a position on one runner and the exchange's commission on a profit.
// Pure functions on the decimal helper, so each figure can be checked by hand.

#include <optional>

#include "core/base/decimal.h"

namespace tarvolen::core::engine {

// A position on one runner from its matched bets.
struct Position {
    Decimal backWin;    // W: sum of size x (price - 1) of the matched back bets
    Decimal layLiab;    // Lw: the same over the matched lay bets
    Decimal backStake;  // B: sum of matched back stakes
    Decimal layStake;   // L: sum of matched lay stakes
};

struct Hedge {
    Decimal size;     // H: > 0 back H at the price, < 0 lay |H|, 0 no hedge bet
    Decimal ifWins;   // the position's result if the runner wins after the hedge
    Decimal ifLoses;  // ... if it loses
    Decimal result;   // the lower of the two
};

// The hedge at price h that evens the two outcomes:
//   r0 = (W - Lw) / (h - 1); r1 = ((B - L) - r0) / h; H = -(r0 + r1)
//   wins: W - Lw + H x (h - 1); loses: L - B - H.
// Every intermediate value is rounded to `places` (2 where the figure is money
// held at two decimals, 6 otherwise). No hedge bet (H = 0, the outcomes as they
// stand) when the position holds no stake or h is 0; a price of 1 or below is no
// price either (it would divide by zero).
Hedge EqualOutcomeHedge(const Position& p, Decimal h, int places = Decimal::kPlaces);

// The commission on a profit P on one market: 0 when P <= 0.10; otherwise
// P x base rate (5 when empty) x factor, rounded to cents, raised to 0.01 when
// between 0.0001 and 0.01, never below 0. Returned positive; stored negated.
Decimal Commission(Decimal profit, std::optional<Decimal> baseRate, Decimal feeFactor);

// Reads a stored number: empty counts as 0.
inline Decimal Dec(std::optional<double> v) {
    return v ? Decimal::fromDouble(*v) : Decimal();
}
inline Decimal Dec(double v) {
    return Decimal::fromDouble(v);
}
inline Decimal Dmin(Decimal a, Decimal b) {
    return a < b ? a : b;
}
inline Decimal Dmax(Decimal a, Decimal b) {
    return a < b ? b : a;
}
inline Decimal Dabs(Decimal a) {
    return a < Decimal() ? -a : a;
}
inline double Money(Decimal a) {
    return a.round(2).toDouble();
}

}  // namespace tarvolen::core::engine
