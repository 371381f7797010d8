/*
 * Implements the header's two money formulas on the decimal helper and keeps no state. The
 * equal-outcome hedge rounds every intermediate value to `places`, and the commission rounds once
 * to cents.
 */
#include "core/engine/money_math.h"

namespace tarvolen::core::engine {

Hedge EqualOutcomeHedge(const Position& p, Decimal h, int places) {
    const Decimal one = Decimal::fromInt(1);
    const Decimal net = (p.backWin - p.layLiab).round(places);
    Hedge out;
    const bool noStake = p.backStake == Decimal() && p.layStake == Decimal();
    if (!noStake && h > one) {
        // Worked at 2 places: back 10 at 2.0 (W 10, B 10) with h 3 gives net 10, r0 5, r1 1.67 and
        // H -6.67, which is a lay of 6.67. Then ifWins is -3.34, ifLoses is -3.33 and the result
        // is -3.34.
        const Decimal r0 = (net / (h - one)).round(places);
        const Decimal r1 = (((p.backStake - p.layStake) - r0) / h).round(places);
        out.size = (-(r0 + r1)).round(places);
    }
    // When no hedge is computed, size stays 0, so both outcomes are the position as it stands.
    out.ifWins = (net + (out.size * (h - one)).round(places)).round(places);
    out.ifLoses = (p.layStake - p.backStake - out.size).round(places);
    out.result = Dmin(out.ifWins, out.ifLoses);
    return out;
}

Decimal Commission(Decimal profit, std::optional<Decimal> baseRate, Decimal feeFactor) {
    if (profit <= Decimal::fromMicros(100000)) return Decimal();
    const Decimal rate = baseRate ? *baseRate : Decimal::fromInt(5);
    Decimal c = profit * rate * feeFactor;
    // Example: profit 0.15, rate 5 and factor 0.01 give 0.0075, which is raised to 0.01.
    if (c > Decimal::fromMicros(100) && c < Decimal::fromMicros(10000)) c = Decimal::fromMicros(10000);
    c = c.round(2);
    return c < Decimal() ? Decimal() : c;
}

}  // namespace tarvolen::core::engine
