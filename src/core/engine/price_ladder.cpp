/*
 * Builds the 350-price ladder once in hundredths, then implements the four ladder moves on it with
 * binary searches (lower_bound to round up, upper_bound to round down). Each price first becomes
 * whole hundredths through the decimal helper. Thin wrappers map SQL NULLs to the functions' empty
 * cases, and registerLadderFunctions installs the wrappers on a connection.
 */
#include "core/engine/price_ladder.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/base/decimal.h"

namespace tarvolen::core::engine {

// The __extension__ keeps pedantic builds quiet about the non-standard 128-bit type, which
// fn_PercAdd needs for its product of two scaled values.
__extension__ using Int128 = __int128;

namespace {

// Each band adds `count` prices `step` apart. The first gives 101..200 (1.01 to 2.00) and the last
// 11000..100000; the counts sum to kLadderSize, so every slot is filled.
constexpr std::array<int, kLadderSize> buildLadder() {
    struct Band {
        int first, step, count;
    };
    constexpr Band bands[] = {{101, 1, 100},   {202, 2, 50},     {305, 5, 20},    {410, 10, 20},
                              {620, 20, 20},   {1050, 50, 20},   {2100, 100, 10}, {3200, 200, 10},
                              {5500, 500, 10}, {11000, 1000, 90}};
    std::array<int, kLadderSize> out{};
    int i = 0;
    for (const auto& b : bands)
        for (int k = 0; k < b.count; ++k) out[i++] = b.first + k * b.step;
    return out;
}

// Rounds half away from zero to cents before truncating micros, so 2.035 becomes 204, not 203.
int64_t toCents(double value) {
    return Decimal::fromDouble(value).round(2).micros() / 10000;
}

double fromCents(int64_t cents) {
    return static_cast<double>(cents) / 100.0;
}

}  // namespace

const std::array<int, kLadderSize> kPriceLadder = buildLadder();

double fn_TickAdd(std::optional<double> odd, int incr) {
    const auto begin = kPriceLadder.begin(), end = kPriceLadder.end();
    if (incr >= 0) {
        if (!odd) return 1000.0;
        // lower_bound finds the first ladder price at or above the odd, which rounds an off-ladder
        // price up. With incr 1, 2.03 becomes 2.04 and then 2.06.
        auto it = std::lower_bound(begin, end, toCents(*odd));
        if (it == end) return 1000.0;
        // The index is capped at the top, so large increments stop at 1000.
        int64_t i = std::min<int64_t>((it - begin) + int64_t(incr), kLadderSize - 1);
        return fromCents(kPriceLadder[i]);
    }
    if (!odd) return 1.01;
    // upper_bound minus one is the last ladder price at or below the odd. With incr -1, 2.03
    // rounds down to 2.02 and then moves to 2.00.
    auto it = std::upper_bound(begin, end, toCents(*odd));
    if (it == begin) return 1.01;
    int64_t i = std::max<int64_t>((it - begin) - 1 + int64_t(incr), 0);
    return fromCents(kPriceLadder[i]);
}

double fn_TickDiff(double odd1, double odd2) {
    const int64_t a = toCents(odd1), b = toCents(odd2);
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    // Counts ladder prices in [lo, hi]: 2.00 to 2.04 holds 200, 202 and 204, so the result is 2
    // ticks, negated when odd2 is below odd1.
    const auto count = std::upper_bound(kPriceLadder.begin(), kPriceLadder.end(), hi) -
                       std::lower_bound(kPriceLadder.begin(), kPriceLadder.end(), lo);
    const int64_t magnitude = std::max<int64_t>(count, 0) - 1;
    return static_cast<double>(b >= a ? magnitude : -magnitude);
}

std::optional<double> fn_PercAdd(std::optional<double> odd, double incr) {
    if (!odd) return std::nullopt;
    // Thousandths in, as the arguments are declared with 3 places.
    const int64_t odd3 = Decimal::fromDouble(*odd).round(3).micros() / 1000;
    // Percent is also held in thousandths, and floored at -100000 (-100%) so the factor never goes
    // negative.
    const int64_t incr3 = std::max<int64_t>(Decimal::fromDouble(incr).round(3).micros() / 1000, -100000);
    // r = (odd - 1) * (100 + incr) / 100 + 1, in hundredths: profit[1e-3] * factor[1e-3] / 1e6.
    const Int128 num = static_cast<Int128>(odd3 - 1000) * (100000 + incr3);
    Int128 q = num / 1000000, rem = num % 1000000;
    if (rem < 0) rem = -rem;
    // Rounds the quotient half away from zero, using the remainder's magnitude for both signs.
    if (2 * rem >= 1000000) q += num < 0 ? -1 : 1;
    const int64_t r = static_cast<int64_t>(q) + 100;
    auto it = std::lower_bound(kPriceLadder.begin(), kPriceLadder.end(), r);
    if (it == kPriceLadder.end()) return 1000.0;
    // A result below 1.01, from a price under 1 or a -100% change, lands on the first ladder
    // price.
    if (*it == r || it == kPriceLadder.begin()) return fromCents(*it);
    const int below = *(it - 1), above = *it;
    // A tie keeps the lower price: 2.50 with +10 gives 265, between 264 and 266, and returns 2.64.
    return fromCents(r - below <= above - r ? below : above);
}

std::optional<double> fn_PercDiff(double odd1, double odd2) {
    const Decimal a = Decimal::fromDouble(odd1).round(2), b = Decimal::fromDouble(odd2).round(2);
    if (a.micros() == 0) return std::nullopt;
    // Both prices are rounded to cents first: 2.00 to 2.50 gives 25.
    return ((b - a) / a * Decimal::fromInt(100)).round(2).toDouble();
}

// ---- SQL functions -----------------------------------------------------------

namespace {

bool isNull(sqlite3_value* v) {
    return sqlite3_value_type(v) == SQLITE_NULL;
}

void sqlTickAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A NULL increment gives NULL, but a NULL price passes on as empty and yields a ladder end.
    if (isNull(argv[1])) return sqlite3_result_null(ctx);
    std::optional<double> odd;
    if (!isNull(argv[0])) odd = sqlite3_value_double(argv[0]);
    // The clamp keeps the increment within int before the narrowing cast; fn_TickAdd caps the
    // index anyway.
    const int64_t incr = std::clamp<int64_t>(sqlite3_value_int64(argv[1]), -100000, 100000);
    sqlite3_result_double(ctx, fn_TickAdd(odd, static_cast<int>(incr)));
}

void sqlTickDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (isNull(argv[0]) || isNull(argv[1])) return sqlite3_result_null(ctx);
    sqlite3_result_double(ctx, fn_TickDiff(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

void sqlPercAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (isNull(argv[0]) || isNull(argv[1])) return sqlite3_result_null(ctx);
    auto r = fn_PercAdd(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1]));
    if (r)
        sqlite3_result_double(ctx, *r);
    else
        sqlite3_result_null(ctx);
}

void sqlPercDiff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (isNull(argv[0]) || isNull(argv[1])) return sqlite3_result_null(ctx);
    auto r = fn_PercDiff(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1]));
    if (r)
        sqlite3_result_double(ctx, *r);
    else
        sqlite3_result_error(ctx, "Divide by zero error encountered.", -1);
}

}  // namespace

void registerLadderFunctions(sqlite3* db) {
    // SQLITE_DETERMINISTIC and SQLITE_INNOCUOUS let SQLite use these in indexes, views and
    // triggers, since they read nothing but their arguments.
    constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "fn_TickAdd", 2, kPure, nullptr, sqlTickAdd, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "fn_TickDiff", 2, kPure, nullptr, sqlTickDiff, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "fn_PercAdd", 2, kPure, nullptr, sqlPercAdd, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "fn_PercDiff", 2, kPure, nullptr, sqlPercDiff, nullptr, nullptr, nullptr);
}

}  // namespace tarvolen::core::engine
