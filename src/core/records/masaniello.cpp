/*
 * Computes Masaniello stakes on the decimal helper. fn_MasanielloSizeTool replays the outcomes
 * before a position. After each one it moves the capital by the win or loss at the current stake,
 * then sets the next stake to that capital times the engine's stake share for the wins still
 * needed over the events left. fun_tbl_MasanielloRound calls it once per outcome, always from the
 * starting capital, so each row replays its whole prefix; it keeps its own running capital from
 * the net wins. The remaining functions parse the typed capital, compute totals and list the
 * ladder prices as text.
 */
#include "core/records/masaniello.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/base/text.h"
#include "core/engine/price_ladder.h"
#include "core/engine/staking.h"

namespace tarvolen::core::records {

namespace {

const Decimal kZero;
const Decimal kOne = Decimal::fromInt(1);
// The largest figure the decimal helper holds is about 9.2e12.
constexpr double kLargest = 9.0e12;

// k is the wins still needed and n the events left at price q; both are passed to the engine as
// decimals.
Decimal share(int k, int n, Decimal q) {
    return engine::fn_Masaniello_SubSize(Decimal::fromInt(k), Decimal::fromInt(n), q);
}

}  // namespace

Decimal fn_MasanielloSizeTool(std::string_view results, int position, Decimal capital, int winEvents,
                              int totEvents, Decimal odd, char bidType, bool /*skipLast*/) {
    if (winEvents < 1 || winEvents > totEvents)
        throw std::invalid_argument("the wins wanted must lie between 1 and the number of events");
    const bool lay = bidType == 'l' || bidType == 'L';
    // A lay plan works at the back-equivalent price: a lay at 3 gives q = 1 / 2 + 1 = 1.5.
    const Decimal q = lay ? (kOne / (odd - kOne) + kOne) : odd;
    // The factors grow with the price to the power of the wins; beyond the helper's range they
    // would come out wrong, so such a plan is refused (as the database refused it).
    if (std::pow(q.toDouble(), 2.0 * winEvents) >= kLargest)
        throw std::overflow_error("Arithmetic overflow: a price of " + std::to_string(odd.toDouble()) +
                                  " with " + std::to_string(winEvents) +
                                  " wins gives figures too large to compute");
    // k and n shrink as outcomes are replayed, while won and lost count them, so share always sees
    // the plan's remaining shape.
    int k = winEvents, n = totEvents, won = 0, lost = 0;
    Decimal stake = capital * share(k, n, q);
    Decimal cur = stake;  // the current stake in back terms
    for (int j = 1; j < position; ++j) {
        // A position past the end of `results` counts as a loss, like any character other than
        // '1'.
        const bool win = j <= int(results.size()) && results[size_t(j - 1)] == '1';
        if (win) {
            ++won;
            --k;
        } else {
            ++lost;
        }
        --n;
        // For 5 events and 3 wins, the third loss ends the plan. Because won and lost only grow,
        // once this holds it holds for every later position, and the stake stays 0.
        if (won + lost >= totEvents || won >= winEvents || lost > totEvents - winEvents) {
            stake = kZero;  // the plan is over
            continue;
        }
        // A win adds the stake's profit at q: capital 100, stake 20 and q 2.5 give 130. A loss
        // subtracts the stake.
        capital = win ? capital + cur * (q - kOne) : capital - cur;
        cur = capital * share(k, n, q);
        stake = cur;
    }
    // The lay stake is chosen so its liability, stake × (odd − 1), equals the back-terms stake: 30
    // at odd 4 gives 10.
    if (lay) stake = stake / (odd - kOne);
    return stake.trunc(2);
}

std::vector<MasanielloRow> fun_tbl_MasanielloRound(std::string_view results, Decimal capital, int winEvents,
                                                   int totEvents, Decimal odd, char bidType, bool skipLast) {
    std::vector<MasanielloRow> out;
    const bool back = bidType == 'b' || bidType == 'B';
    Decimal cap = capital;
    for (int g = 1; g <= int(results.size()); ++g) {
        const bool won = results[size_t(g - 1)] == '1';
        MasanielloRow r;
        r.game = g;
        r.bidType = back ? "Back" : "Lay";
        r.price = odd;
        // The size is computed from the starting `capital`, not from `cap`, so it depends only on
        // the outcomes before game g.
        r.size = fn_MasanielloSizeTool(results, g, capital, winEvents, totEvents, odd, bidType, skipLast);
        // A size of 0 also gives a net win of 0 on both sides, so `cap` does not move on "-" rows.
        r.result = r.size == kZero ? "-" : won ? "Won" : "Lost";
        if (back)
            r.netWin = won ? r.size * (odd - kOne) : -r.size;
        else
            r.netWin = won ? r.size : -(r.size * (odd - kOne));
        // `cap` adds the net wins rounded as the sizes were, so it can drift from the capital the
        // size tool replays internally.
        cap = cap + r.netWin;
        r.capital = cap;
        out.push_back(r);
    }
    return out;
}

MasanielloTotals MasanielloTotalsOf(Decimal start, Decimal final) {
    const Decimal net = final - start;
    // A start of 100 and a final of 130 give a net of 30 and 30 percent.
    return {net, net / start * Decimal::fromInt(100)};
}

std::optional<Decimal> ParseMasanielloCapital(std::string_view text, char decimalSeparator,
                                              std::string* error) {
    const auto fail = [&](const char* why) -> std::optional<Decimal> {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::string_view t = trim(text);
    std::string plain;
    bool separator = false, digits = false;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        // A sign is kept only as the first character; a sign anywhere else falls through to the
        // error.
        if ((c == '-' || c == '+') && i == 0) {
            plain += c;
        } else if (c >= '0' && c <= '9') {
            plain += c;
            digits = true;
        } else if (c == decimalSeparator && !separator) {
            plain += '.';
            separator = true;
        } else {
            return fail(
                "The capital must be a plain number, such as 100 or 100.50 with the decimal separator of "
                "your "
                "settings, without thousands separators.");
        }
    }
    // Text made only of a sign or a separator, or empty after trimming, has no digits and is
    // refused here.
    if (!digits)
        return fail(
            "The capital must be a plain number, such as 100 or 100.50 with the decimal separator of your "
            "settings, "
            "without thousands separators.");
    double value = 0;
    // A leading '+' is skipped because from_chars does not take it; a '-' is parsed and then
    // refused by the next check.
    const char* first = plain.data() + (plain[0] == '+' ? 1 : 0);
    std::from_chars(first, plain.data() + plain.size(), value);
    if (!(value > 0)) return fail("The capital must be greater than 0.");
    if (value > 1e9) return fail("The capital must not exceed 1000000000.");
    return Decimal::fromDouble(value);
}

std::vector<std::string> MasanielloPriceTexts() {
    std::vector<std::string> out;
    out.reserve(engine::kPriceLadder.size());
    for (int h : engine::kPriceLadder) {
        // 110 gives "1.1", 105 gives "1.05", and 400 gives "4": the tens digit is always written,
        // the units digit only when it is not zero.
        std::string s = std::to_string(h / 100);
        const int cents = h % 100;
        if (cents != 0) {
            s += '.';
            s += char('0' + cents / 10);
            if (cents % 10 != 0) s += char('0' + cents % 10);
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace tarvolen::core::records
