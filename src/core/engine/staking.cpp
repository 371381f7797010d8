/*
 * Staking plans as pure arithmetic: each function receives the strategy's history already read
 * (cycle profits, reset results, the last archived bet) and replays it to find the next stake,
 * without touching the database. The Masaniello functions share MasanielloTable, which memoises
 * the recursive factor for one price within a single call, so nothing is cached between calls.
 * Whole-number and range checks run before any recursion, because the factor recursion only ends
 * when 0 <= k <= n. Each plan rounds or truncates to two decimals only at the end.
 */
#include "core/engine/staking.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/base/text.h"
#include "core/engine/money_math.h"

namespace tarvolen::core::engine {

namespace {

const Decimal kZero;
const Decimal kOne = Decimal::fromInt(1);

// Rejects a fractional count (3.5 leaves a non-zero remainder of micros) and any count outside
// 0..10000, which also bounds the recursion depth and the int cast.
int wholeCount(Decimal v, const char* what) {
    if (v.micros() % Decimal::kScale != 0)
        throw std::invalid_argument(std::string(what) + " must be a whole number");
    const int64_t n = v.micros() / Decimal::kScale;
    if (n < 0 || n > 10000) throw std::invalid_argument(std::string(what) + " is out of range");
    return static_cast<int>(n);
}

// The recursive factor with its values kept per (k, n) for one price.
class MasanielloTable {
  public:
    explicit MasanielloTable(Decimal q) : q_(q) {}
    // Recursion on (k, n) with two bases, k == 0 and k == n, so each call lowers n until one base
    // is met. Example at q = 2: factor(1, 2) takes f1 = factor(1, 1) = 4? no, 2^1 = 2 and f2 =
    // factor(0, 1) = 1, giving 2 x 2 x 1 / (2 + 1 x 1) = 1.333333.
    Decimal factor(int k, int n) {
        if (k == 0) return kOne;
        if (k == n) return Decimal::fromDouble(std::pow(q_.toDouble(), n));
        auto it = memo_.find({k, n});
        if (it != memo_.end()) return it->second;
        const Decimal f1 = factor(k, n - 1);
        const Decimal f2 = factor(k - 1, n - 1);
        const Decimal v = q_ * f1 * f2 / (f1 + (q_ - kOne) * f2);
        memo_.emplace(std::make_pair(k, n), v);
        return v;
    }
    // The share of capital for the next bet. Example at q = 2: subSize(1, 2) = 1 - 2 x factor(0,
    // 1) / (factor(1, 1) + 1 x factor(0, 1)) = 1 - 2 / 3, about a third of capital; with k == n
    // every remaining event must win, so all of it is staked.
    Decimal subSize(int k, int n) {
        if (k == n) return kOne;
        const Decimal f = factor(k - 1, n - 1);
        return kOne - q_ * f / (factor(k, n - 1) + (q_ - kOne) * f);
    }

  private:
    Decimal q_;
    // Keyed by (k, n); the k == 0 and k == n bases are never stored.
    std::map<std::pair<int, int>, Decimal> memo_;
};

void checkRange(int k, int n, const char* fn) {
    if (k < 0 || k > n)
        throw std::invalid_argument(std::string(fn) + ": wins wanted must lie between 0 and the events");
}

}  // namespace

// Both counts are checked before the table is built, since a k above n or a negative k would
// recurse without end.
Decimal fn_Masaniello_Factor(Decimal k, Decimal n, Decimal odd) {
    const int kk = wholeCount(k, "fn_Masaniello_Factor: k");
    const int nn = wholeCount(n, "fn_Masaniello_Factor: n");
    checkRange(kk, nn, "fn_Masaniello_Factor");
    return MasanielloTable(odd).factor(kk, nn);
}

Decimal fn_Masaniello_SubSize(Decimal k, Decimal n, Decimal odd) {
    const int kk = wholeCount(k, "fn_Masaniello_SubSize: k");
    const int nn = wholeCount(n, "fn_Masaniello_SubSize: n");
    // Handled before the range check, so k = n = 0 also yields 1.
    if (kk == nn) return kOne;
    checkRange(kk, nn, "fn_Masaniello_SubSize");
    if (kk == 0) throw std::invalid_argument("fn_Masaniello_SubSize: at least one win must be wanted");
    return MasanielloTable(odd).subSize(kk, nn);
}

// Replays the cycle's settled profits to rebuild capital and the remaining (k, n), then prices the
// next bet. Example at capital 100, q = 2, one win wanted in two events: first stake about 33.33;
// after a loss capital is about 66.67 with k = n = 1, so the whole of it is staked; after a win
// the plan is over and the stake is 0.
Decimal masanielloStake(Decimal capital, int winEvents, int totEvents, Decimal odd, bool lay, bool skipLast,
                        const std::optional<LastArchivedBet>& last,
                        const std::vector<Decimal>& cycleProfits) {
    // A won bet still partly unmatched: the plan waits.
    if (last && last->remainder != kZero && last->profitLoss && *last->profitLoss > kZero) return kZero;
    checkRange(winEvents, totEvents, "fn_MasanielloSize");
    if (winEvents == 0) throw std::invalid_argument("fn_MasanielloSize: at least one win must be wanted");
    const Decimal layPrice = odd;
    Decimal q = odd;
    // Lay at 3 becomes back at 1 / 2 + 1 = 1.5; a lay price of 1 divides by zero.
    if (lay) q = kOne / (odd - kOne) + kOne;  // the equivalent back price
    MasanielloTable table(q);
    Decimal stake = capital * table.subSize(winEvents, totEvents);
    Decimal lastStake = stake;
    const int played = static_cast<int>(cycleProfits.size());
    if (played > 0) {
        // All events played, or all but the last when skipLast is set: nothing left to stake.
        if (played >= totEvents - (skipLast ? 1 : 0)) {
            stake = kZero;
        } else {
            int wins = 0, losses = 0, k = winEvents, n = totEvents;
            for (const Decimal& p : cycleProfits) {
                const bool won = p > kZero;
                if (won) {
                    ++wins;
                    --k;
                } else {
                    ++losses;
                }
                --n;
                // These stop conditions keep 1 <= k <= n for the next subSize: k stays at least 1
                // while wins are short of the target, and n >= k holds as long as losses do not
                // exceed totEvents - winEvents.
                if (wins + losses == totEvents || wins == winEvents || losses > totEvents - winEvents) {
                    // The plan is over (target reached or out of reach): nothing more to stake.
                    stake = kZero;
                    break;
                }
                // A win adds the previous stake's profit at q, a loss takes the stake; the
                // untruncated stake is carried, not the cents value.
                capital = won ? capital + lastStake * (q - kOne) : capital - lastStake;
                stake = capital * table.subSize(k, n);
                lastStake = stake;
            }
        }
    }
    // Turns the back-equivalent stake into a lay stake whose liability, stake x (layPrice - 1),
    // equals it.
    if (lay) stake = stake / (layPrice - kOne);
    // Truncation never stakes more than the plan allows.
    return stake.trunc(2);
}

Decimal alembertStake(Decimal capital, Decimal feeFactor, Decimal unit, Decimal price, bool back,
                      const std::vector<Decimal>& cycleProfits) {
    // The fee rate is five times feeFactor; winnings are reduced by it and the stake is grossed up
    // by it.
    const Decimal fee = Decimal::fromInt(5) * feeFactor;
    Decimal capitalLast = capital;
    Decimal winUnits;
    Decimal betUnits = kOne;
    // Each win pays the current units into winUnits and lowers the bet by one unit (never below
    // 1); each loss takes them back and raises the bet by one.
    for (const Decimal& p : cycleProfits) {
        if (p > kZero) {
            winUnits = winUnits + betUnits;
            betUnits = betUnits - kOne;
            if (betUnits == kZero) betUnits = kOne;
            capitalLast = capitalLast + p * (kOne - fee);
        } else {
            winUnits = winUnits - betUnits;
            betUnits = betUnits + kOne;
            capitalLast = capitalLast + p;
        }
    }
    // The gap is how far capital lags behind the start plus the units won, spread over the units
    // of the next bet; a surplus counts as no gap. Example: capital 100, unit 2, no fee, one loss
    // of 2: winUnits -1, betUnits 2, capitalLast 98, gap 100 - 2 - 98 = 0, stake 2 x 2 = 4.
    Decimal gap = capital + winUnits * unit - capitalLast;
    gap = gap < kZero ? kZero : gap / betUnits;
    Decimal stake = (gap + betUnits * unit) * (kOne + fee);
    // A back stake is scaled so its profit at price matches the target; a price of 1 divides by
    // zero.
    if (back) stake = stake / (price - kOne);
    // The unit is the floor of every stake.
    if (stake < unit) stake = unit;
    return stake.round(2);
}

// Both seeds are 1, so n = 0 and n = 1 give 1; n = 6 gives 13 after five additions (2, 3, 5, 8,
// 13).
Decimal fibonacci(int n) {
    if (n < 0) return Decimal::fromInt(2);
    if (n > 45) throw std::invalid_argument("fn_Fibonacci: n must not exceed 45");
    int64_t a = 1, b = 1;
    for (int i = 2; i <= n; ++i) {
        const int64_t c = a + b;
        a = b;
        b = c;
    }
    return Decimal::fromInt(b);
}

Decimal flexiFibo(const std::vector<Decimal>& resetResults) {
    int level = 0;
    for (const Decimal& pl : resetResults) {
        // Example: win, win, loss gives levels 1, 2, then -1 clamped to 0.
        level = pl > kZero ? level + 1 : level - 3;
        if (level < 0) level = 0;
    }
    return fibonacci(6 + (level > 12 ? 12 : level));
}

// A win strikes the first and last items and starts again from seven 1s once the list is empty; a
// loss appends first + last. Example: one loss leaves seven 1s and a 2, so the next stake is 3;
// one win leaves five 1s, so it is 2.
Decimal labouchere(const std::vector<Decimal>& resetResults) {
    const std::vector<Decimal> fresh(7, kOne);
    std::vector<Decimal> list = fresh;
    for (const Decimal& pl : resetResults) {
        if (pl > kZero) {
            list.erase(list.begin());
            // With a single item left, the erase empties the list and the refill follows.
            if (!list.empty()) list.pop_back();
            if (list.empty()) list = fresh;
        } else {
            list.push_back(list.front() + list.back());
        }
    }
    return list.front() + list.back();
}

// Chase "w" stops on a loss or on a win still partly unmatched; chase "l" stops on a win. Any
// other chase value uses the losing row.
Decimal customProgression(std::string_view amounts, std::string_view chase,
                          const std::optional<LastArchivedBet>& last, int winRow, int loseRow) {
    const bool chaseWins = chase == "w" || chase == "W";
    const bool chaseLosses = chase == "l" || chase == "L";
    if (last && last->profitLoss) {
        const Decimal pl = *last->profitLoss;
        if (chaseWins && (pl < kZero || (pl > kZero && last->remainder != kZero))) return kZero;
        if (chaseLosses && pl > kZero) return kZero;
    }
    std::vector<std::string> items;
    std::string cur;
    // Empty items are kept: "1,,2" has three items and a trailing comma adds an empty last one,
    // which throws below if selected.
    for (char c : amounts) {
        if (c == ',') {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    items.push_back(cur);
    const int i = chaseWins ? winRow : loseRow;
    // A row past the list ends the progression: with "2,4,8" and row 3 the stake is 0.
    if (i < 0 || i >= static_cast<int>(items.size())) return kZero;
    const std::string item(trim(items[static_cast<size_t>(i)], kSpaceTab));
    // Read without regard to the process locale: the list is SQL text with a decimal point.
    double v = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // The whole trimmed item must parse, so "5x" or an empty item is rejected rather than read in
    // part.
    if (item.empty() || ec != std::errc() || end != item.data() + item.size() || !std::isfinite(v))
        throw std::invalid_argument("fn_CustomProgression: '" + item + "' is not an amount");
    return Decimal::fromDouble(v).round(2);
}

// Event j is the j-th settled trade of the cycle; t counts those played and w the wins among them.
std::optional<Decimal> yankeeStake(int events, Decimal stake, const std::vector<Decimal>& cycleProfits) {
    if (events < 3 || events > 5) return std::nullopt;
    const int t = static_cast<int>(cycleProfits.size());
    int w = 0;
    for (const Decimal& p : cycleProfits) w += p > kZero ? 1 : 0;
    // With only the last event left and no wins, every set already holds a lost event, so none can
    // still pay.
    if (t >= events || (t == events - 1 && w == 0)) return kZero;

    // Every set of two or more events, by size and then by its events in order.
    struct Combo {
        std::vector<int> events;
        std::map<int, Decimal> stakes;  // event -> stake on it
        bool open = true;
    };
    std::vector<Combo> combos;
    // 3 events give 4 sets (three doubles, one treble), 4 give 11, and 5 give 26.
    for (int size = 2; size <= events; ++size) {
        for (int mask = 0; mask < (1 << events); ++mask) {
            if (__builtin_popcount(static_cast<unsigned>(mask)) != size) continue;
            Combo c;
            for (int e = 1; e <= events; ++e)
                if (mask & (1 << (e - 1))) c.events.push_back(e);
            combos.push_back(std::move(c));
        }
    }
    // Within a size, ascending order of their events (lexicographic).
    std::stable_sort(combos.begin(), combos.end(), [](const Combo& a, const Combo& b) {
        return a.events.size() != b.events.size() ? a.events.size() < b.events.size() : a.events < b.events;
    });
    // Each set starts with the unit stake on its first event only.
    for (auto& c : combos) c.stakes[c.events.front()] = stake;

    for (int j = 1; j <= t; ++j) {
        const Decimal profit = cycleProfits[static_cast<size_t>(j - 1)];
        // A loss closes every set containing that event; its later stakes no longer count.
        if (profit <= kZero) {
            for (auto& c : combos)
                if (std::find(c.events.begin(), c.events.end(), j) != c.events.end()) c.open = false;
            continue;
        }
        Decimal total;
        for (const auto& c : combos)
            if (c.open && c.stakes.count(j)) total = total + c.stakes.at(j);
        // No open stake rode on this event, so there is nothing to share and no division by zero.
        if (total == kZero) continue;
        for (auto& c : combos) {
            if (!c.open || !c.stakes.count(j)) continue;
            const Decimal s = c.stakes.at(j);
            // The event's profit is shared in proportion to each set's stake on it.
            const Decimal ret = s + profit * s / total;
            // The return rides on the set's next event.
            auto next = std::upper_bound(c.events.begin(), c.events.end(), j);
            if (next != c.events.end()) c.stakes[*next] = ret;
        }
    }
    // The next event's stake is the sum of what every open set has riding on it. Example: 3
    // events, stake 10, event 1 won for 15: sets {1,2}, {1,3} and {1,2,3} each get 15 on their
    // next event, so event 2 takes 15 + 15 + 10 from {2,3}, which is 40.
    Decimal sum;
    for (const auto& c : combos)
        if (c.open && c.stakes.count(t + 1)) sum = sum + c.stakes.at(t + 1);
    return sum.round(2);
}

}  // namespace tarvolen::core::engine
