/*
 * Builds the exchange's price ladder once, as a sorted list of prices in cents, and converts
 * between tick indices and prices. tickPrice goes from index to price, priceTick accepts only
 * exact ladder prices, and tickAtOrBelow and tickAtOrAbove round an off-ladder price to its
 * neighbouring ticks.
 */
#include "sim/ladder.h"

#include <array>
#include <cmath>

namespace tarvolen::sim {
namespace {

// A band covers prices above fromCents up to and including toCents, spaced stepCents apart.
struct Band {
    int fromCents;
    int toCents;
    int stepCents;
};

// Each band ends where the next begins, and a band starts one step above fromCents, so shared
// bounds such as 200 appear once. The bands yield 350 prices in all, from 1.01 up to 1000.00.
constexpr Band kBands[] = {
    {101, 200, 1},    {200, 300, 2},     {300, 400, 5},     {400, 600, 10},     {600, 1000, 20},
    {1000, 2000, 50}, {2000, 3000, 100}, {3000, 5000, 200}, {5000, 10000, 500}, {10000, 100000, 1000},
};

// kTickCount must equal the number of prices the bands yield, because every slot of the array is
// written by index.
const std::array<int, kTickCount>& ladderCents() {
    static const std::array<int, kTickCount> ladder = [] {
        std::array<int, kTickCount> l{};
        int n = 0;
        l[n++] = 101;
        for (const Band& b : kBands) {
            for (int c = b.fromCents + b.stepCents; c <= b.toCents; c += b.stepCents) {
                l[n++] = c;
            }
        }
        return l;
    }();
    return ladder;
}

}  // namespace

// An out-of-range tick is clamped, so -5 gives 1.01 and a tick past the top gives the highest
// price.
double tickPrice(int tick) {
    if (tick < 0) tick = 0;
    if (tick >= kTickCount) tick = kTickCount - 1;
    return ladderCents()[static_cast<std::size_t>(tick)] / 100.0;
}

// Returns -1 for a non-finite price, one that is not a whole number of cents, or one that is off
// the ladder (2.01 falls between 2.00 and 2.02).
int priceTick(double price) {
    if (!std::isfinite(price)) return -1;
    const long cents = std::lround(price * 100.0);
    if (std::fabs(price * 100.0 - static_cast<double>(cents)) > 1e-6) return -1;
    const auto& l = ladderCents();
    int lo = 0, hi = kTickCount - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (l[static_cast<std::size_t>(mid)] == cents) return mid;
        if (l[static_cast<std::size_t>(mid)] < cents)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

int tickAtOrBelow(double price) {
    // The 1e-7 absorbs float error, so 2.03 stays 203 cents and gives the tick of 2.02; any price
    // below 1.01 gives tick 0.
    const long cents = std::lround(std::floor(price * 100.0 + 1e-7));
    const auto& l = ladderCents();
    int best = 0;
    for (int i = 0; i < kTickCount; ++i) {
        if (l[static_cast<std::size_t>(i)] <= cents)
            best = i;
        else
            break;
    }
    return best;
}

int tickAtOrAbove(double price) {
    // 2.03 gives the tick of 2.04; a price above the top gives the last tick.
    const long cents = std::lround(std::ceil(price * 100.0 - 1e-7));
    const auto& l = ladderCents();
    for (int i = 0; i < kTickCount; ++i) {
        if (l[static_cast<std::size_t>(i)] >= cents) return i;
    }
    return kTickCount - 1;
}

}  // namespace tarvolen::sim
