#pragma once
// The shared decimal helper: numbers held as whole millionths (6 decimal places)
// in a 64-bit integer, so that staking and price arithmetic round as decimal
// numbers do and never as binary fractions do (2.675 stored as a double is
// 2.67499999..., yet rounds to 2.68 here).
//
// A double enters through fromDouble, which takes the nearest millionth: every
// value the database holds with 6 or fewer decimals is then exact.

#include <cstdint>

namespace tarvolen::core {

class Decimal {
  public:
    static constexpr int kPlaces = 6;
    static constexpr int64_t kScale = 1000000;

    constexpr Decimal() = default;
    static Decimal fromDouble(double value);
    static constexpr Decimal fromMicros(int64_t micros) { return Decimal(micros); }
    static constexpr Decimal fromInt(int64_t whole) { return Decimal(whole * kScale); }

    double toDouble() const { return static_cast<double>(micros_) / kScale; }
    constexpr int64_t micros() const { return micros_; }

    // To `places` decimals (0 to 6), half away from zero.
    Decimal round(int places) const;
    // To `places` decimals (0 to 6), toward zero.
    Decimal trunc(int places) const;

    friend constexpr Decimal operator+(Decimal a, Decimal b) { return Decimal(a.micros_ + b.micros_); }
    friend constexpr Decimal operator-(Decimal a, Decimal b) { return Decimal(a.micros_ - b.micros_); }
    friend constexpr Decimal operator-(Decimal a) { return Decimal(-a.micros_); }
    // Products and quotients are rounded half away from zero to 6 places.
    friend Decimal operator*(Decimal a, Decimal b);
    // Throws std::domain_error on division by zero.
    friend Decimal operator/(Decimal a, Decimal b);
    friend constexpr auto operator<=>(Decimal a, Decimal b) = default;

  private:
    constexpr explicit Decimal(int64_t micros) : micros_(micros) {}
    int64_t micros_ = 0;
};

// Shorthands on doubles, through Decimal.
double round2(double value);  // money: half away from zero to 2 places
double round6(double value);  // rates and factors: half away from zero to 6 places
double trunc2(double value);  // toward zero to 2 places
double roundTo(double value, int places);
double truncTo(double value, int places);

}  // namespace tarvolen::core
