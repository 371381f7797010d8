#pragma once
// The Masaniello staking calculator: for a side, one price, a number of events, the wins wanted,
// a starting capital and one sequence of outcomes, every event's stake, result, net win and
// running capital. The stakes come from the same factor and stake share the engine's Masaniello
// plan uses (fn_Masaniello_Factor, fn_Masaniello_SubSize), on the decimal helper.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/decimal.h"

namespace tarvolen::core::records {

// The stake of event `position` (from 1) given the outcomes before it (`results`: '1' won, any
// other character lost), from the starting capital: truncated toward zero to cents. For a lay
// plan (`bidType` 'l') the lay stake whose liability is the back-terms stake, at the
// back-equivalent price 1 / (price - 1) + 1. 0 once the plan is over (the wins reached, or out of
// reach). `skipLast` is accepted and has no effect. Throws std::invalid_argument when the wins
// wanted lie outside 1 to the events, and std::domain_error for a price of 1.
Decimal fn_MasanielloSizeTool(std::string_view results, int position, Decimal capital, int winEvents,
                              int totEvents, Decimal odd, char bidType, bool skipLast = false);

struct MasanielloRow {
    int game = 0;
    std::string bidType;  // "Back" or "Lay"
    Decimal price;
    Decimal size;
    std::string result;  // "-" when nothing is staked, else "Won" or "Lost"
    Decimal netWin;
    Decimal capital;  // after the event: the start plus every net win so far
};

// One row per character of `results`, in event order.
std::vector<MasanielloRow> fun_tbl_MasanielloRound(std::string_view results, Decimal capital, int winEvents,
                                                   int totEvents, Decimal odd, char bidType,
                                                   bool skipLast = false);

// The totals of a plan: the net profit (final - start) and the return on the start in percent.
struct MasanielloTotals {
    Decimal netProfit;
    Decimal roiPercent;
};
// Throws std::domain_error for a start of 0.
MasanielloTotals MasanielloTotalsOf(Decimal start, Decimal final);

// The capital as typed: digits with at most one decimal separator (the locale's), a sign
// allowed; no grouping, nothing else. Empty, with the reason in *error, when the text is no such
// number or the amount is not above 0.
std::optional<Decimal> ParseMasanielloCapital(std::string_view text, char decimalSeparator,
                                              std::string* error);

// The ladder's prices as the calculator lists them: ascending, without trailing zeros ("1.1",
// "2", "4", "1000").
std::vector<std::string> MasanielloPriceTexts();

}  // namespace tarvolen::core::records
