/*
 * Checks the strategy editor's fields before a strategy is compiled and returns either "ok" or the
 * message of the first rule that failed. FieldsFromDocument reads the strategy-level attributes
 * into an EditorFields: texts are unescaped, ticks become a CheckState, and list choices become
 * positions in the choices catalogue. ValidateFields then runs the field rules, then rules for
 * each step in use read straight from the document, and last the caller's name test. Numbers are
 * read by a small parser built on std::from_chars that ignores the locale. Where a whole number is
 * required and cannot be read, ValidationAbort is thrown and its text becomes the result.
 */
#include "core/strategy/validation.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/strategy/catalogue.h"

namespace tarvolen::core::strategy {
namespace {

// A rule that cannot be evaluated ends the validation with this text.
struct ValidationAbort : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number at the start of `text`: an optional sign, digits with at most one point.
// Read without regard to the process locale (the point is always the decimal separator).
// `length` is how many characters it took; 0 when the text starts with no number.
double numberPrefix(std::string_view text, size_t& length) {
    // length stays 0 on every early return, which is how callers tell "no number" apart from the
    // number 0.
    length = 0;
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    // The sign is skipped here and the minus applied at the end, so from_chars only ever sees the
    // digits and the point.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
    const size_t start = i;
    bool digits = false, point = false;
    // Scans the longest run of digits with a single point; a second point or any other character
    // ends it, so "-3.5kg" stops at 'k' with i = 4.
    for (; i < text.size(); ++i) {
        if (isDigit(text[i]))
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // A sign or a point without any digit, such as "-" or ".", is no number.
    if (!digits) return 0;
    double value = 0;
    const auto res = std::from_chars(text.data() + start, text.data() + i, value);
    if (res.ec != std::errc()) return 0;
    // length counts the sign too: "-3.5kg" gives -3.5 with length 4.
    length = i;
    return negative ? -value : value;
}

// The text as a number: blanks around, an optional sign, digits with at most one point.
std::optional<double> parseNumber(std::string_view text) {
    text = TrimBlanks(text);
    size_t length = 0;
    const double value = numberPrefix(text, length);
    // The whole trimmed text must be the number: " 12 " passes, while "12 s" and "" give nullopt.
    if (length == 0 || length != text.size()) return std::nullopt;
    return value;
}

// Conversion to a 16-bit whole number, halves rounded to the even neighbour.
long toWholeNumber(std::string_view text, const std::string& what) {
    const auto v = parseNumber(text);
    if (!v) throw ValidationAbort(what + " is not a number.");
    // std::nearbyint rounds in the current rounding mode, which by default goes to the nearest
    // value with ties to even: "2.5" gives 2 and "3.5" gives 4.
    const double r = std::nearbyint(*v);
    // The range is checked after rounding, so "32767.4" passes and "32767.6" (which rounds to
    // 32768) does not.
    if (r < -32768 || r > 32767) throw ValidationAbort(what + " is out of range.");
    return static_cast<long>(r);
}

// The number a text starts with; 0 when it starts with none.
double leadingNumber(std::string_view text) {
    size_t length = 0;
    // For example, "3 times" gives 3, and "x3" gives 0.
    return numberPrefix(TrimBlanks(text), length);
}

int positionOf(std::span<const std::string_view> list, std::string_view value) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == value) return static_cast<int>(i);
    }
    // -1 marks a value that is not in the list; the rules in ValidateFields treat a negative
    // position as nothing chosen.
    return -1;
}

CheckState check(std::string_view doc, std::string_view attribute) {
    // Only the exact text "y" ticks the box; "Y" or any other value leaves it unticked.
    return GetStrategyAttr(doc, attribute, 0) == "y" ? CheckState::Ticked : CheckState::Unticked;
}

constexpr std::string_view kBracketsEnd =
    " contains a number of opening brackets that doesn't match with the number of closing brackets.";

// For example, ("'Bid Type' of bet ", 2, " cannot be empty.") gives "'Bid Type' of bet 2 cannot be
// empty.".
std::string betMessage(std::string_view begin, int n, std::string_view end) {
    return std::string(begin) + std::to_string(n) + std::string(end);
}

}  // namespace

bool IsTime(std::string_view text) {
    std::string t;
    for (char c : text) {
        // Every minus is dropped wherever it stands, so "-01:30:00" is read as "01:30:00".
        if (c != '-') t += c;
    }
    if (t.size() != 8 || t[2] != ':' || t[5] != ':') return false;
    // Hours run from 00 to 23: a first digit of 2 allows only 0 to 3 after it.
    if (t[0] < '0' || t[0] > '2' || !isDigit(t[1]) || (t[0] == '2' && t[1] > '3')) return false;
    // Minutes at positions 3 and 4 and seconds at positions 6 and 7 each run from 00 to 59.
    for (size_t i : {3u, 6u}) {
        if (t[i] < '0' || t[i] > '5' || !isDigit(t[i + 1])) return false;
    }
    return true;
}

bool BracketsBalanced(std::string_view text) {
    long open = 0, close = 0;
    for (char c : text) {
        // Only the counts are compared, not their order, so ")(" also counts as balanced.
        open += c == '(';
        close += c == ')';
    }
    return open == close;
}

EditorFields FieldsFromDocument(std::string_view doc) {
    // Every value is read at the strategy level (step 0) and unescaped for the editor.
    auto get = [&](std::string_view a) { return UnescapeValue(GetStrategyAttr(doc, a, 0)); };
    EditorFields f;
    f.name = get("name");
    f.capital = get("capital");
    f.maxReset = get("max_reset");
    f.resetCondition = get("reset_condition");
    f.linkAmount = get("link_amount");
    f.eventTimeLower = get("event_time_range_lower");
    f.eventTimeUpper = get("event_time_range_upper");
    f.eventTimeTimezone = get("event_time_timezone");
    f.bettingTimeLower = get("betting_time_range_lower");
    f.bettingTimeUpper = get("betting_time_range_upper");
    f.overroundBackMin = get("overround_back_min");
    f.overroundBackMax = get("overround_back_max");
    f.overroundLayMin = get("overround_lay_min");
    f.overroundLayMax = get("overround_lay_max");
    f.backPriceLower = get("back_odd_range_lower");
    f.backPriceUpper = get("back_odd_range_upper");
    f.layPriceLower = get("lay_odd_range_lower");
    f.layPriceUpper = get("lay_odd_range_upper");
    f.criteriaString = get("selection_criteria_string");
    f.useOther = check(doc, "use_other");
    f.manualStrategy = check(doc, "use_manual_betting");
    f.marketFilters = check(doc, "use_market_filters");
    f.runnerFilters = check(doc, "use_runner_filters");
    f.marketCheckbox = check(doc, "market_check_presence");
    f.runnerCheckbox = check(doc, "show_input_checks");
    f.selectAll = check(doc, "select_all");
    f.onlyManuallySelected = check(doc, "only_manually_selected_option");
    f.onlyMarketsGoingInPlay = check(doc, "only_markets_with_inplay_option");
    const std::string link = get("link_strategy_id");
    // An empty or "0" link id reads as -1, meaning no strategy is selected; any other id reads as
    // 0, which the link rule accepts.
    f.listStrategies = link.empty() || link == "0" ? -1 : 0;
    f.linkCriteria = positionOf(choices::LinkCriteria(), get("link_criteria"));
    f.listBettingControls = positionOf(choices::ManualBettingControls(), get("manual_betting_controls"));
    f.bettingStatus = positionOf(choices::MarketStatus(), get("market_status"));
    f.ddmCriteria = positionOf(choices::SelectionCriteria(), get("selection_criteria"));
    f.ddmRunnerOrder = positionOf(choices::RunnerOrderCriteria(), get("runner_order_criteria"));
    const auto total = parseNumber(get("total_bets"));
    // total_bets "3" gives 2, a zero-based position in the list; a value outside 1..kBetSteps, or
    // no number at all, gives -1, so ValidateFields then checks no steps.
    f.ddmTotalBets = total && *total >= 1 && *total <= kBetSteps ? static_cast<int>(*total) - 1 : -1;
    f.eventTypes = get("playable_event_types");
    f.marketTypes = get("playable_market_types");
    f.countries = get("playable_countries");
    f.racecourses = get("playable_racecourses");
    return f;
}

std::string ValidateFields(const EditorFields& f, std::string_view doc, int64_t idStrategy,
                           const NameTakenFn& nameTaken) {
    using enum CheckState;
    // Each rule guarded by ok() runs only while no message is set, so the first failure is the one
    // kept.
    std::string result = "ok";
    const auto ok = [&] { return result == "ok"; };
    const auto set = [&](std::string_view message) { result = std::string(message); };
    try {
        if (ok() && f.name.empty()) set("'Strategy name' cannot be empty");
        if (ok() && f.capital.empty()) set("'Capital' cannot be empty");
        // leadingNumber means that a Max Reset of "0" or "abc" does not demand a condition, while
        // "2 times" does.
        if (ok() && f.resetCondition.empty() && !f.maxReset.empty() && leadingNumber(f.maxReset) > 0)
            set("'Reset Condition' cannot be empty if 'Max Reset' is specified.");
        // Here zero is the exact text "0", so a Max Reset of "0.0" counts as specified.
        if (ok() && !f.resetCondition.empty() && (f.maxReset.empty() || f.maxReset == "0"))
            set("'Reset Condition' is useless if 'Max Reset' is not specified or equals to zero.");
        if (ok() && !BracketsBalanced(f.resetCondition))
            set("'Reset Condition' contains a number of opening brackets that doesn't match with the number "
                "of "
                "closing brackets.");
        // This rule, like the group rules for manual input, market filters and runner filters
        // below, is not guarded by ok(), so its message replaces any earlier one.
        if (f.useOther == Ticked && (f.linkAmount.empty() || f.listStrategies < 0 || f.linkCriteria < 0))
            set("The group 'LINK TO STRATEGY' is active but no strategy-criteria-amount is selected.");
        if (f.manualStrategy == Ticked && f.marketCheckbox == Unticked && f.runnerCheckbox == Unticked &&
            f.selectAll == Unticked && f.listBettingControls == 0)
            set("The group 'MANUAL INPUT' is active but no manual control is selected.");

        if (f.marketFilters == Ticked) {
            if (ok() && !f.eventTimeLower.empty() && !IsTime(f.eventTimeLower))
                set("'Event Start Time Range (lower)' must be in time format (from 00:00:00 to 23:59:59)");
            if (ok() && !f.eventTimeUpper.empty() && !IsTime(f.eventTimeUpper))
                set("'Event Start Time Range (upper)' must be in time format (from 00:00:00 to 23:59:59)");
            if (ok() && !f.bettingTimeLower.empty() && !IsTime(f.bettingTimeLower))
                set("'Betting Time (start)' must be in time format (from -23:59:59 to +23:59:59)");
            if (ok() && !f.bettingTimeUpper.empty() && !IsTime(f.bettingTimeUpper))
                set("'Betting Time (end)' must be in time format (from -23:59:59 to 23:59:59)");
            if (ok() && !f.eventTimeTimezone.empty()) {
                // A timezone that is not a whole number within 16 bits throws ValidationAbort,
                // which the catch below turns into the result.
                const long tz = toWholeNumber(f.eventTimeTimezone, "'Tmz (Timezone)'");
                if (tz > 14 || tz < -14) set("'Tmz (Timezone)' must be a value from -14 to +14");
            }
            if (ok() && f.eventTypes.empty()) set("'Event Types' cannot be empty.");
            if (ok() && f.marketTypes.empty()) set("'Market Types' cannot be empty.");
            if (ok() && f.countries.empty()) set("'Countries' cannot be empty.");
            if (ok() && f.racecourses.empty()) set("'Racecourses' cannot be empty.");
        }
        if (f.marketFilters == Ticked && f.eventTypes == "All" && f.marketTypes == "All" &&
            f.countries == "All" && f.racecourses == "All" && f.eventTimeLower.empty() &&
            f.eventTimeUpper.empty() && f.bettingTimeLower.empty() && f.bettingTimeUpper.empty() &&
            f.overroundBackMin.empty() && f.overroundBackMax.empty() && f.overroundLayMin.empty() &&
            f.overroundLayMax.empty() && f.bettingStatus == 0 && f.onlyManuallySelected == Unticked &&
            f.onlyMarketsGoingInPlay == Unticked)
            set("The group 'MARKET FILTERS' is active but no filter criteria is selected.");
        if (f.runnerFilters == Ticked && f.backPriceLower.empty() && f.backPriceUpper.empty() &&
            f.layPriceLower.empty() && f.layPriceUpper.empty() && f.ddmCriteria == 0 && f.ddmRunnerOrder == 0)
            set("The group 'RUNNER FILTERS' is active but no filter criteria is selected.");
        if (f.runnerFilters == Ticked && f.ddmCriteria == 1 && f.criteriaString.empty())
            set("'SQL Assertion' cannot be empty if it is required as 'Runner Selection Criteria'.");
        if (f.runnerFilters == Ticked && f.ddmCriteria < 0)
            set("'Runner Selection Criteria' cannot be empty.");
        if (ok() && !BracketsBalanced(f.criteriaString))
            set("Runners 'SQL Assertion' contains a number of opening brackets that doesn't match with the "
                "number of closing brackets.");

        // The steps in use. Each rule applies while nothing has failed; the ticks of a step
        // in use are converted whatever came before, so a step whose ticks are no number
        // always ends the validation.
        const int steps = f.ddmTotalBets + 1;
        // steps is 0 when ddmTotalBets is -1, and then no step rule runs.
        for (int n = 1; n <= steps; ++n) {
            const auto attr = [&](std::string_view a) { return GetStrategyAttr(doc, a, n); };
            const std::string bidType = attr("bid_type");
            const std::string priceCriteria = attr("price_criteria");
            const std::string betSize = attr("bet_size");
            if (ok() && attr("order_type").empty())
                set(betMessage("'Order Type' of bet ", n, " cannot be empty."));
            if (ok() && bidType.empty()) set(betMessage("'Bid Type' of bet ", n, " cannot be empty."));
            if (ok() && attr("persistence").empty())
                set(betMessage("'Persistence' of bet ", n, " cannot be empty."));
            if (ok() && priceCriteria.empty()) set(betMessage("'Bet Price' of bet ", n, " cannot be empty."));
            // A Hedge bid may leave its size empty; a size of blanks only counts as empty.
            if (ok() && TrimBlanks(betSize).empty() && TrimBlanks(bidType) != "Hedge")
                set(betMessage("'Bet Size' of bet ", n, " cannot be empty."));
            if (ok() && attr("update_option") == "y" && TrimBlanks(attr("update_interval")).empty())
                set(betMessage("'Interval Seconds' of bet ", n, " cannot be empty if 'Update' is active."));
            // An empty Ticks attribute is no number either, so it ends the validation with
            // "'Ticks' of bet n is not a number.".
            const long ticks = toWholeNumber(attr("price_ticks"), "'Ticks' of bet " + std::to_string(n));
            if (ok() &&
                (priceCriteria == "Bet Avg Price + Ticks Of Gain" || priceCriteria == "Bet Size % Of Gain") &&
                ticks < 0)
                set("Ticks of gain must be a positive number.");
            // Each listed attribute of the step must balance its brackets; the first one that does
            // not is named by its label.
            static constexpr std::pair<std::string_view, std::string_view> kBracketRules[] = {
                {"place_condition", "'Trigger Condition' of bet "},
                {"price_formula", "Price 'SQL Expression' of bet "},
                {"offset_min_price", "'Price Offset Min' of bet "},
                {"offset_max_price", "'Price Offset Max' of bet "},
                {"bet_size", "'Bet Size' of bet "},
                {"offset_min_size", "'Size Offset Min' of bet "},
                {"offset_max_size", "'Size Offset Max' of bet "},
                {"update_interval", "'Update Interval Seconds' of bet "},
                {"delete_condition", "'Delete Condition' of bet "},
            };
            for (const auto& [attribute, label] : kBracketRules) {
                if (ok() && !BracketsBalanced(attr(attribute))) set(betMessage(label, n, kBracketsEnd));
            }
        }

        // With no filter group and no manual input, the trigger condition of bet 1 is the only
        // criterion left, so it must not be blank.
        if (ok() && f.marketFilters == Unticked && f.runnerFilters == Unticked &&
            f.manualStrategy == Unticked && TrimBlanks(GetStrategyAttr(doc, "place_condition", 1)).empty())
            set("This strategy cannot be compiled because it doesn't contain any criteria for runner "
                "selection.");
        // The name test comes last, so the caller's lookup runs only once every other rule has
        // passed; a null nameTaken skips it.
        if (ok() && nameTaken && nameTaken(f.name, idStrategy))
            set("A strategy with this name already exists.");
    } catch (const std::exception& e) {
        // The message of a ValidationAbort, or of any other exception, becomes the result in place
        // of "ok".
        return e.what();
    }
    return result;
}

}  // namespace tarvolen::core::strategy
