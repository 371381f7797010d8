/*
 * Holds numbers as whole millionths in an int64. Multiplication, division and rounding all go
 * through one helper that divides a 128-bit numerator and rounds half away from zero.
 */
#include "core/base/decimal.h"

#include <cmath>
#include <stdexcept>

namespace tarvolen::core {

namespace {

__extension__ using Int128 = __int128;

constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// Rounds num / den half away from zero: -25 / 10 gives q = -2 with remainder 5, and 2 * 5 >= 10
// moves q to -3.
int64_t divRoundHalfAway(Int128 num, Int128 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    Int128 q = num / den;
    Int128 r = num % den;
    if (r < 0) r = -r;
    if (2 * r >= den) q += num < 0 ? -1 : 1;
    return static_cast<int64_t>(q);
}

int clampPlaces(int places) {
    return places < 0 ? 0 : places > Decimal::kPlaces ? Decimal::kPlaces : places;
}

}  // namespace

Decimal Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return Decimal();
    return Decimal(std::llround(value * static_cast<double>(kScale)));
}

Decimal Decimal::round(int places) const {
    // For 2.675 at 2 places, unit is 10000: 2675000 gives 267 remainder 5000, which rounds up to
    // 268, so the result is 2680000.
    const int64_t unit = kPow10[kPlaces - clampPlaces(places)];
    return Decimal(divRoundHalfAway(micros_, unit) * unit);
}

Decimal Decimal::trunc(int places) const {
    const int64_t unit = kPow10[kPlaces - clampPlaces(places)];
    return Decimal(micros_ / unit * unit);
}

Decimal operator*(Decimal a, Decimal b) {
    // The product of two millionth counts is in millionths squared, so one division by kScale
    // brings it back to millionths.
    return Decimal(divRoundHalfAway(static_cast<Int128>(a.micros_) * b.micros_, Decimal::kScale));
}

Decimal operator/(Decimal a, Decimal b) {
    if (b.micros_ == 0) throw std::domain_error("Divide by zero error encountered.");
    return Decimal(divRoundHalfAway(static_cast<Int128>(a.micros_) * Decimal::kScale, b.micros_));
}

double roundTo(double value, int places) {
    return Decimal::fromDouble(value).round(places).toDouble();
}
double truncTo(double value, int places) {
    return Decimal::fromDouble(value).trunc(places).toDouble();
}
double round2(double value) {
    return roundTo(value, 2);
}
double round6(double value) {
    return roundTo(value, 6);
}
double trunc2(double value) {
    return truncTo(value, 2);
}

}  // namespace tarvolen::core
