/*
 * Turns an API profile (42 text boxes plus one tick box) into a check, a stored text, and the
 * settings that applying the profile writes. ValidateApiProfile parses every box with ApiBoxValue,
 * then runs kRangeRules in order, then the price-request load rule. PlanApiProfile splits a stored
 * text, runs that same check on fields 0 to 41, and derives each kApiProfileSettings entry using
 * field 23, the main clock, as the divisor. WriteApiProfilePlan writes the derived values.
 * ReadApiProfile, StoreApiProfile and ResetApiProfile act on the profile's own tbl_SysCfg row, and
 * storing and resetting throw when that row is absent.
 */
#include "core/options/api_profile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/options/options_form.h"

namespace tarvolen::core::options {

// Each of the 43 fields appears exactly once, so the plan writes exactly 43 keys. With a 200 ms
// clock, cycles_getparentevents built from field 25 = 10 gets floor((60000 / 10) / 200) = 30
// ticks. request_timeout built from field 15 = 30 gets 30000.
const std::array<ApiProfileSetting, kApiProfileFields> kApiProfileSettings{{
    {"clock_main", 23, Derivation::Copy},
    {"clock_trig", 22, Derivation::Copy},
    {"next_loop_range", 12, Derivation::Copy},
    {"full_loop_range", 13, Derivation::Copy},
    {"cycles_best5_focus_reqs", 0, Derivation::RateOrOff},
    {"best5_focus_mtks", 1, Derivation::Copy},
    {"cycles_best5_next_reqs", 2, Derivation::RateOrOff},
    {"best5_next_mtks", 3, Derivation::Copy},
    {"cycles_best5_full_reqs", 4, Derivation::RateOrOff},
    {"best5_full_mtks", 5, Derivation::Copy},
    {"cycles_best5_inplay_reqs", 37, Derivation::RateOrOff},
    {"best5_inplay_mtks", 38, Derivation::Copy},
    {"cycles_full_focus_reqs", 6, Derivation::RateOrOff},
    {"full_focus_mtks", 7, Derivation::Copy},
    {"cycles_full_next_reqs", 8, Derivation::RateOrOff},
    {"full_next_mtks", 9, Derivation::Copy},
    {"cycles_full_full_reqs", 10, Derivation::RateOrOff},
    {"full_full_mtks", 11, Derivation::Copy},
    {"cycles_full_inplay_reqs", 39, Derivation::RateOrOff},
    {"full_inplay_mtks", 40, Derivation::Copy},
    {"cycles_checkbetmu", 19, Derivation::Rate},
    {"checkbetmu_orders", 21, Derivation::Copy},
    {"max_checkbet_min", 18, Derivation::Copy},
    {"max_placebet_min", 20, Derivation::Copy},
    {"cycles_getparentevents", 25, Derivation::Rate},
    {"cycles_getmarket", 24, Derivation::Rate},
    {"cycles_gettfprogram", 27, Derivation::Rate},
    {"cycles_gettfrace", 26, Derivation::Rate},
    {"cycles_getaccountfunds", 29, Derivation::Rate},
    {"cycles_getaccountdetails", 28, Derivation::Rate},
    {"request_timeout", 15, Derivation::Seconds},
    {"response_timeout", 14, Derivation::Seconds},
    {"max_checked_markets", 17, Derivation::Copy},
    {"servicepoint_groups", 16, Derivation::Copy},
    {"refresh_main_races", 30, Derivation::Copy},
    {"refresh_main_runners", 31, Derivation::Copy},
    {"refresh_main_trades", 32, Derivation::Copy},
    {"refresh_trades", 33, Derivation::Copy},
    {"refresh_statistics", 34, Derivation::Copy},
    {"refresh_strategies", 36, Derivation::Copy},
    {"refresh_sysmonitor", 35, Derivation::Copy},
    {"refresh_exprwatcher", 41, Derivation::Copy},
    {"inplay_exclusive_focus", 42, Derivation::Copy},
}};

namespace {

// An upper bound of T, the main clock's ticks a minute.
constexpr long long kUpToT = -1;

// One inclusive range on a box: field indexes the boxes, and name is quoted in the refusal
// message.
struct RangeRule {
    int field;
    long long lo, hi;
    const char* name;
};

// The range rules in the order they decide. The refresh intervals come last: a
// timer at 0 would be stopped, and applying a profile refuses it.
constexpr RangeRule kRangeRules[] = {
    {23, 200, 5000, "Main clock"},
    {22, 200, 5000, "Bet trigger clock"},
    {12, 0, 99999, "Next loop range"},
    {13, 0, 99999, "Full loop range"},
    {0, 0, kUpToT, "Best 5 prices - Focus requests"},
    {37, 0, kUpToT, "Best 5 prices - Inplay requests"},
    {2, 0, kUpToT, "Best 5 prices - Next loop requests"},
    {4, 0, kUpToT, "Best 5 prices - Full loop requests"},
    {6, 0, kUpToT, "Full prices > Focus requests"},
    {39, 0, kUpToT, "Full prices > Inplay requests"},
    {8, 0, kUpToT, "Full prices > Next loop requests"},
    {10, 0, kUpToT, "Full prices > Full loop requests"},
    {1, 1, 1, "Best 5 prices - Focus mkts_x_req"},
    {38, 1, 20, "Best 5 prices - Inplay mkts_x_req"},
    {3, 1, 20, "Best 5 prices - Next loop mkts_x_req"},
    {5, 1, 20, "Best 5 prices - Full loop mkts_x_req"},
    {7, 1, 1, "Full prices > Focus mkts_x_req"},
    {40, 1, 5, "Full prices > Inplay mkts_x_req"},
    {9, 1, 5, "Full prices > Next loop mkts_x_req"},
    {11, 1, 5, "Full prices > Full loop mkts_x_req"},
    {19, 1, kUpToT, "listCurrentOrders x min"},
    {18, 1, 999, "Max listClearedOrders x min"},
    {21, 1, 250, "Orders to get x request"},
    {20, 1, 9999, "Max orders place x min"},
    {25, 1, kUpToT, "ListEvents x min"},
    {24, 1, kUpToT, "listMarketCatalogue x min"},
    {27, 1, 9, "GetTFProgram x min"},
    {26, 1, 120, "GetTFRace x min"},
    {29, 1, kUpToT, "GetAccountFunds x min"},
    {28, 1, kUpToT, "GetAccountDetails x min"},
    {15, 1, 999, "Request timeout"},
    {14, 1, 999, "Response timeout"},
    {17, 1, 100, "Check markets x run"},
    {16, 1, 16, "ServicePoint groups"},
    {30, 1, 999999999, "Markets refresh"},
    {31, 1, 999999999, "Runners refresh"},
    {32, 1, 999999999, "Trades refresh"},
    {36, 1, 999999999, "Strategies refresh"},
    {34, 1, 999999999, "Statistics refresh"},
    {35, 1, 999999999, "Tracer refresh"},
    {33, 1, 999999999, "Trades Src refresh"},
    {41, 1, 999999999, "Expr.Watch. refresh"},
};

// The cap on a parsed number. At most 10^15 * 10 + 9 is ever computed, so the accumulation in
// ApiBoxValue can never overflow a long long.
constexpr long long kSaturation = 1000000000000000LL;

// Builds one of three messages: a T-bound range that prints T unrounded, a single allowed value,
// or a fixed range.
std::string ruleMessage(const RangeRule& r, double t, std::string_view decimalSeparator) {
    std::string m = "\"" + std::string(r.name) + "\"";
    // T is printed as computed, not rounded. A 700 ms clock gives "between 0 and 85,7142857142857"
    // with a comma separator.
    if (r.hi == kUpToT)
        return m + " must be a value between " + std::to_string(r.lo) + " and " +
               FormatUserNumber(t, decimalSeparator) + ".";
    // Used by the two Focus mkts_x_req rules (1 to 1), which produce "must be 1.".
    if (r.lo == r.hi) return m + " must be " + std::to_string(r.lo) + ".";
    return m + " must be a value between " + std::to_string(r.lo) + " and " + std::to_string(r.hi) + ".";
}

}  // namespace

// Only the digits 0 to 9 are accepted, so "-1", " 5", "1.5" and "" all give nullopt. A longer
// number stays at 10^15 instead of wrapping, so it still fails any range rule.
std::optional<long long> ApiBoxValue(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // The min keeps v at or below kSaturation after every digit, which is what keeps the next
        // v * 10 in range.
        v = std::min(kSaturation, v * 10 + (c - '0'));
    }
    return v;
}

// Works in two passes. If any box is not numeric, only those boxes are reported, under one shared
// message, and no range rule runs. Otherwise every range rule runs and each failing box is
// recorded, but the message is the first failing rule's.
ApiProfileCheck ValidateApiProfile(const ApiProfileBoxes& boxes, std::string_view decimalSeparator) {
    ApiProfileCheck check;
    std::array<long long, kApiProfileBoxes> v{};
    for (int i = 0; i < kApiProfileBoxes; ++i) {
        if (auto x = ApiBoxValue(boxes[i])) {
            v[i] = *x;
        } else {
            check.failingBoxes.push_back(i);
            check.message = "All values must be numeric.";
        }
    }
    // Returning early keeps the range pass from reading the zeros left in v for non-numeric boxes.
    if (!check.message.empty()) return check;

    // T uses the exact quotient: a 200 ms clock gives 300 and a 700 ms clock gives about 85.71. A
    // clock of 0 makes T infinite, so the T-bound rules pass, but the main clock's own rule (200
    // to 5000) is first in the list and fails.
    const double t = 60000.0 / static_cast<double>(v[23]);
    for (const auto& r : kRangeRules) {
        const long long value = v[r.field];
        // The comparison is done in double so the fraction matters: with T about 85.71, a rate of
        // 85 passes and 86 fails.
        const bool pass = value >= r.lo && (r.hi == kUpToT ? static_cast<double>(value) <= t : value <= r.hi);
        if (pass) continue;
        check.failingBoxes.push_back(r.field);
        if (check.message.empty()) check.message = ruleMessage(r, t, decimalSeparator);
    }
    // Eight fields of at most 10^15 each cannot overflow the sum. Eight rates of 80 give 640, and
    // that message replaces any range message without adding any failing boxes.
    long long load = 0;
    for (int f : kPriceRequestFields) load += v[f];
    if (load > kMaxPriceRequestsPerMinute)
        check.message = "The maximum number of price requests per minute is 600";
    if (check.message.empty()) check.message = "OK";
    return check;
}

// A clock of 0 gives nullopt instead of a division by zero.
std::optional<long long> ApiLabelBound(std::string_view mainClockBox) {
    const auto clock = ApiBoxValue(mainClockBox);
    if (!clock || *clock == 0) return std::nullopt;
    // Rounds in the default rounding mode. A 700 ms clock shows 86 on the labels, although the
    // check allows only up to 85 because it uses the unrounded T.
    return static_cast<long long>(std::nearbyint(60000.0 / static_cast<double>(*clock)));
}

// Stops at the first box that is not a whole number, so a partial sum is never returned.
std::optional<long long> PriceRequestTotal(const ApiProfileBoxes& boxes) {
    long long total = 0;
    for (int f : kPriceRequestFields) {
        const auto v = ApiBoxValue(boxes[f]);
        if (!v) return std::nullopt;
        total += *v;
    }
    return total;
}

// Writes the 42 box values, each followed by a comma, and then the tick as the 43rd field. A
// non-numeric box is written as 0, "007" becomes "7", and a saturated value becomes
// 1000000000000000.
std::string ApiProfileText(const ApiProfileBoxes& boxes, bool inplayExclusiveFocus) {
    std::string text;
    for (const auto& b : boxes) text += std::to_string(ApiBoxValue(b).value_or(0)) + ",";
    return text + (inplayExclusiveFocus ? "1" : "0");
}

// Keeps every empty piece: "" yields one empty text, "1,,2" yields three texts, and a trailing
// comma adds an empty last text. The count is left for the caller to check.
std::vector<std::string> SplitApiProfile(std::string_view profile) {
    std::vector<std::string> texts;
    for (size_t start = 0;;) {
        const size_t comma = profile.find(',', start);
        texts.emplace_back(
            profile.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return texts;
}

// Order matters here. The field count, the digits, and the editor's rules are all checked before
// any value is derived. When a step fails, only `error` is set.
std::optional<ApiProfilePlan> PlanApiProfile(std::string_view profile, std::string* error) {
    auto fail = [error](std::string why) -> std::optional<ApiProfilePlan> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    const auto texts = SplitApiProfile(profile);
    if (texts.size() != kApiProfileFields)
        return fail("the profile has " + std::to_string(texts.size()) + " fields instead of " +
                    std::to_string(kApiProfileFields));
    std::array<long long, kApiProfileFields> n{};
    for (int i = 0; i < kApiProfileFields; ++i) {
        // The 9-digit cap keeps every value below 10^9, so multiplying by 1000 for Seconds stays
        // far inside long long. This is the only check field 42 gets.
        const auto v = texts[i].size() <= 9 ? ApiBoxValue(texts[i]) : std::nullopt;
        if (!v) return fail("field " + std::to_string(i) + " (\"" + texts[i] + "\") is not a whole number");
        n[i] = *v;
    }
    ApiProfileBoxes boxes;
    // Only the first 42 texts go through the editor's check. The default "." separator affects
    // only how T appears in the message.
    for (int i = 0; i < kApiProfileBoxes; ++i) boxes[i] = texts[i];
    const auto check = ValidateApiProfile(boxes);
    if (!check.ok()) return fail(check.message);

    // Passing the check guarantees a clock of at least 200, so the divisions below never divide by
    // zero. Every Rate field has a lower bound of 1.
    const double clock = static_cast<double>(n[23]);
    ApiProfilePlan plan;
    for (const auto& s : kApiProfileSettings) {
        const long long v = n[s.field];
        long long value = v;
        switch (s.derivation) {
            case Derivation::Copy:
                break;
            case Derivation::Seconds:
                value = v * 1000;
                break;
            case Derivation::RateOrOff:
                // A RateOrOff field of 0 is stored as -1 before any division, so 0 never reaches
                // the divisor.
                if (v == 0) {
                    value = -1;
                    break;
                }
                [[fallthrough]];
            case Derivation::Rate:
                // The result is rounded down: a 700 ms clock with a rate of 60 gives floor(1000 /
                // 700) = 1 tick.
                value = static_cast<long long>(std::floor((60000.0 / static_cast<double>(v)) / clock));
                break;
        }
        plan.writes.push_back({s.key, value});
    }
    // These intervals are also among the Copy writes above. The plan repeats them in their own
    // fields for the windows' timers.
    plan.refreshMainRaces = n[30];
    plan.refreshMainRunners = n[31];
    plan.refreshMainTrades = n[32];
    plan.refreshTrades = n[33];
    plan.refreshStatistics = n[34];
    plan.refreshStrategies = n[36];
    plan.refreshSysMonitor = n[35];
    plan.refreshExprWatcher = n[41];
    return plan;
}

void WriteApiProfilePlan(db::Connection& conn, const ApiProfilePlan& plan) {
    // Every value is written through SetCfgNum as a double. No transaction is opened here.
    for (const auto& w : plan.writes) db::SetCfgNum(conn, w.key, static_cast<double>(w.value));
}

std::optional<std::string> ReadApiProfile(db::Connection& conn, std::string_view key) {
    return conn.queryText("select value from tbl_SysCfg where Codice=?", key);
}

namespace {
void requireProfileRow(db::Connection& conn, std::string_view key) {
    // A count of 0 and a failed query (value_or(0)) are treated alike. Both throw before any write
    // is attempted.
    if (conn.queryInt("select count(*) from tbl_SysCfg where Codice=?", key).value_or(0) == 0)
        throw std::runtime_error("the API profile " + std::string(key) + " has no row in tbl_SysCfg");
}
}  // namespace

void StoreApiProfile(db::Connection& conn, std::string_view key, std::string_view text) {
    requireProfileRow(conn, key);
    db::SetCfgStr(conn, key, text);
}

void ResetApiProfile(db::Connection& conn, std::string_view key) {
    requireProfileRow(conn, key);
    // The row's [Default] column becomes its value column.
    db::SetCfgStr(conn, key, conn.queryText("select [Default] from tbl_SysCfg where Codice=?", key));
}

}  // namespace tarvolen::core::options
