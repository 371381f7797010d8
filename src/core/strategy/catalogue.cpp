/*
 * Holds the strategy and bet attribute tables and the choice lists the editor shows, and generates
 * the new-strategy template from the attribute tables. Each table is a constexpr array handed out
 * as a span, so callers read the static data directly and pointers into it stay valid for the
 * whole run. buildTemplate walks both tables in order, writing the entries that carry a template
 * default and skipping the rest. StrategyTemplate builds that text once on its first call and
 * returns the same string afterwards. FindAttribute searches the same tables, so it also finds the
 * attributes the template leaves out.
 */
#include "core/strategy/catalogue.h"

#include <array>

namespace tarvolen::core::strategy {
namespace {

using namespace std::string_view_literals;
// Marks an attribute the catalogue knows but the template does not write. buildTemplate tests only
// whether the optional holds a value, so nullopt is skipped while an empty default such as ""sv
// still produces a line of the form name="".
constexpr std::optional<std::string_view> kNotInTemplate = std::nullopt;

// The order here is the template's attribute order. The first entry with a default lands on the
// opening tag's line, so moving another entry to the front changes which attribute shares that
// line. groupnm comes last and has no template default.
constexpr std::array kStrategyAttributes = {
    AttributeInfo{"name", "New Strategy"sv, charset::kNames},
    AttributeInfo{"description", ""sv, charset::kAny},
    AttributeInfo{"guiversion", kTemplateVersion, charset::kAny},
    AttributeInfo{"capital", "1"sv, charset::kAny},
    AttributeInfo{"total_bets", "1"sv, charset::kDigits},
    AttributeInfo{"repeat_layed_bet", "n"sv, charset::kAny},
    AttributeInfo{"only_first_bet_trigs_trade", "n"sv, charset::kAny},
    AttributeInfo{"max_active_markets", "1"sv, charset::kDigits},
    AttributeInfo{"max_market_trades", "1"sv, charset::kDigits},
    AttributeInfo{"max_liability", ""sv, charset::kAny},
    AttributeInfo{"lay_odd_range_lower", ""sv, charset::kPrice},
    AttributeInfo{"lay_odd_range_upper", ""sv, charset::kPrice},
    AttributeInfo{"back_odd_range_lower", ""sv, charset::kPrice},
    AttributeInfo{"back_odd_range_upper", ""sv, charset::kPrice},
    AttributeInfo{"betting_time_range_lower", ""sv, charset::kSignedTime},
    AttributeInfo{"betting_time_range_upper", ""sv, charset::kSignedTime},
    AttributeInfo{"daily_stop_profit_lower", ""sv, charset::kAny},
    AttributeInfo{"daily_stop_profit_upper", ""sv, charset::kAny},
    AttributeInfo{"max_market_open_trades", "1"sv, charset::kDigits},
    AttributeInfo{"market_status", "All"sv, charset::kAny},
    AttributeInfo{"overround_back_min", ""sv, charset::kSigned},
    AttributeInfo{"overround_back_max", ""sv, charset::kSigned},
    AttributeInfo{"overround_lay_min", ""sv, charset::kSigned},
    AttributeInfo{"overround_lay_max", ""sv, charset::kSigned},
    AttributeInfo{"playable_event_types", "All"sv, charset::kAny},
    AttributeInfo{"playable_market_types", "All"sv, charset::kAny},
    AttributeInfo{"playable_countries", "All"sv, charset::kAny},
    AttributeInfo{"playable_racecourses", "All"sv, charset::kAny},
    AttributeInfo{"event_time_range_lower", ""sv, charset::kTime},
    AttributeInfo{"event_time_range_upper", ""sv, charset::kTime},
    AttributeInfo{"event_time_timezone", ""sv, charset::kSigned},
    AttributeInfo{"show_input_checks", "n"sv, charset::kAny},
    AttributeInfo{"select_all", "n"sv, charset::kAny},
    AttributeInfo{"market_check_presence", "n"sv, charset::kAny},
    AttributeInfo{"show_input_back", "n"sv, charset::kAny},
    AttributeInfo{"show_input_lay", "n"sv, charset::kAny},
    AttributeInfo{"show_input_3", "n"sv, charset::kAny},
    AttributeInfo{"show_betting_frame_back", "n"sv, charset::kAny},
    AttributeInfo{"show_betting_frame_lay", "n"sv, charset::kAny},
    AttributeInfo{"show_betting_frame_3", "y"sv, charset::kAny},
    AttributeInfo{"max_reset", ""sv, charset::kDigits},
    AttributeInfo{"reset_condition", ""sv, charset::kAny},
    AttributeInfo{"selection_criteria", "None"sv, charset::kAny},
    AttributeInfo{"runner_order_criteria", "None"sv, charset::kAny},
    AttributeInfo{"selection_criteria_string", ""sv, charset::kAny},
    AttributeInfo{"bets_per_market_criteria", "Single trade per market"sv, charset::kAny},
    AttributeInfo{"link_strategy_id", "0"sv, charset::kDigits},
    AttributeInfo{"link_criteria", ""sv, charset::kAny},
    AttributeInfo{"link_amount", ""sv, charset::kSigned},
    AttributeInfo{"only_manually_selected_option", "n"sv, charset::kAny},
    AttributeInfo{"use_other", "n"sv, charset::kAny},
    AttributeInfo{"use_manual_betting", "n"sv, charset::kAny},
    AttributeInfo{"use_market_filters", "n"sv, charset::kAny},
    AttributeInfo{"use_runner_filters", "n"sv, charset::kAny},
    AttributeInfo{"manual_trigger", "n"sv, charset::kAny},
    AttributeInfo{"manual_betting_controls", "None"sv, charset::kAny},
    AttributeInfo{"overround_all_bets", "n"sv, charset::kAny},
    AttributeInfo{"only_markets_with_inplay_option", "n"sv, charset::kAny},
    AttributeInfo{"groupnm", kNotInTemplate, charset::kNames},
};
// Pins the table's size, so adding or removing an attribute fails to compile until this number is
// edited too: 59 entries, of which 58 reach the template.
static_assert(kStrategyAttributes.size() == 59);

// index has an empty default, but buildTemplate skips it by name and writes each element's own
// number in the opening tag instead. The last four entries have no default and stay out of the
// template, which leaves 26 attribute lines per bet element.
constexpr std::array kBetAttributes = {
    AttributeInfo{"index", ""sv, charset::kDigits},  // written by the template per element
    AttributeInfo{"bid_type", ""sv, charset::kAny},
    AttributeInfo{"persistence", ""sv, charset::kAny},
    AttributeInfo{"place_condition", ""sv, charset::kAny},
    AttributeInfo{"price_ticks", "0"sv, charset::kSigned},
    AttributeInfo{"price_betref", "1"sv, charset::kDigits},
    AttributeInfo{"price_criteria", ""sv, charset::kAny},
    AttributeInfo{"price_formula", ""sv, charset::kAny},
    AttributeInfo{"update_option", "n"sv, charset::kAny},
    AttributeInfo{"epure_prices", "n"sv, charset::kAny},
    AttributeInfo{"update_interval", ""sv, charset::kAny},
    AttributeInfo{"offset_min_price", ""sv, charset::kAny},
    AttributeInfo{"offset_max_price", ""sv, charset::kAny},
    AttributeInfo{"use_lacking_capital", "n"sv, charset::kAny},
    AttributeInfo{"offset_min_size", ""sv, charset::kAny},
    AttributeInfo{"offset_max_size", ""sv, charset::kAny},
    AttributeInfo{"bet_size", ""sv, charset::kAny},
    AttributeInfo{"bet_size_is_target_amount", "n"sv, charset::kAny},
    AttributeInfo{"fill_kill_ticks", ""sv, charset::kSigned},
    AttributeInfo{"fill_kill_seconds", ""sv, charset::kSigned},
    AttributeInfo{"close_trade_oncreate", "n"sv, charset::kAny},
    AttributeInfo{"close_trade_onmatch", "n"sv, charset::kAny},
    AttributeInfo{"close_trade_ondelete", "n"sv, charset::kAny},
    AttributeInfo{"remove_check_oncreate", "n"sv, charset::kAny},
    AttributeInfo{"remove_check_onmatch", "n"sv, charset::kAny},
    AttributeInfo{"remove_check_ondelete", "n"sv, charset::kAny},
    AttributeInfo{"delete_condition", ""sv, charset::kAny},
    AttributeInfo{"order_type", kNotInTemplate, charset::kAny},
    AttributeInfo{"clear_input_oncreate", kNotInTemplate, charset::kAny},
    AttributeInfo{"clear_input_onmatch", kNotInTemplate, charset::kAny},
    AttributeInfo{"clear_input_ondelete", kNotInTemplate, charset::kAny},
};
// The same size guard as for the strategy table: 31 = index + 26 templated attributes + 4
// untemplated ones.
static_assert(kBetAttributes.size() == 31);

// Ends every template line, including the blank lines before each bet element and before the
// closing tag.
constexpr std::string_view kCrLf = "\r\n";
// Prefixes each strategy attribute line after the first, each bet attribute line and the closing >
// and /> lines.
constexpr std::string_view kIndent = "\t\t\t";

// Builds the template text in one pass. The strategy element opens as "<strategy", a tab and
// name="New Strategy", then CR LF. It continues with one indented line for each further templated
// attribute (58 in all), then an indented ">". Each of the kBetSteps bet elements follows after a
// blank line as "\t<bet index="n" ", with its 26 attribute lines and an indented "/>". The text
// ends with a blank line, "</strategy>" and three more CR LF.
std::string buildTemplate() {
    std::string t;
    // A capacity hint sized for the 58 strategy lines plus 20 × 26 bet lines. If the tables grow
    // past it, the string simply reallocates.
    t.reserve(24000);
    bool first = true;
    for (const auto& a : kStrategyAttributes) {
        // Only nullopt entries are skipped; in the strategy table that is groupnm alone.
        if (!a.templateDefault) continue;
        // The first written attribute shares the opening tag's line, separated from it by a tab.
        // Every later attribute starts a line of its own with kIndent.
        if (first) {
            t += "<strategy \t";
            first = false;
        } else {
            t += kIndent;
        }
        t.append(a.name).append("=\"").append(*a.templateDefault).append("\"").append(kCrLf);
    }
    // The opening tag's ">" goes on its own indented line after the last attribute.
    t.append(kIndent).append(">").append(kCrLf);
    // Bet elements are numbered from 1 to kBetSteps (20), so a new strategy always offers 20 bet
    // steps.
    for (int n = 1; n <= kBetSteps; ++n) {
        t.append(kCrLf);
        // The index comes from the loop counter. For example, the third element opens with <bet
        // index="3" followed by a space and CR LF.
        t.append("\t<bet index=\"").append(std::to_string(n)).append("\" ").append(kCrLf);
        for (const auto& a : kBetAttributes) {
            // index is skipped because the opening line already wrote it. The four untemplated bet
            // attributes are skipped as well.
            if (a.name == "index" || !a.templateDefault) continue;
            t.append(kIndent)
                .append(a.name)
                .append("=\"")
                .append(*a.templateDefault)
                .append("\"")
                .append(kCrLf);
        }
        // Each bet element closes itself; no bet element holds child content.
        t.append(kIndent).append("/>").append(kCrLf);
    }
    // A blank line precedes the closing tag, and the three CR LF after its own line end leave
    // three empty lines at the end of the text.
    t.append(kCrLf).append("</strategy>").append(kCrLf);
    t.append(kCrLf).append(kCrLf).append(kCrLf);
    return t;
}

}  // namespace

// Views over the constexpr arrays. Nothing is copied, and the spans stay valid for the program's
// lifetime.
std::span<const AttributeInfo> StrategyAttributes() {
    return kStrategyAttributes;
}
std::span<const AttributeInfo> BetAttributes() {
    return kBetAttributes;
}

// Searches the level's table in order and returns the first exact, case-sensitive match. Any level
// other than Strategy selects the bet table. The pointer refers to static data. For example,
// "order_type" at Bet level finds the entry that has no template default, while the same name at
// Strategy level yields nullptr.
const AttributeInfo* FindAttribute(AttributeLevel level, std::string_view name) {
    for (const auto& a : level == AttributeLevel::Strategy ? StrategyAttributes() : BetAttributes()) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

namespace choices {
namespace {
// Each list is in the order the editor shows. Where an attribute's template default is one of the
// items, it is the first item: All here, None for the selection and runner orders, Single trade
// per market for bets per market, and None for the manual betting controls.
constexpr std::string_view kMarketStatus[] = {"All", "Pre", "InPlay"};
constexpr std::string_view kSelectionCriteria[] = {"None",
                                                   "SQL Assertion",
                                                   "Red Flag",
                                                   "Black Flag",
                                                   "Runner Note (LIKE)",
                                                   "Runner Name (IN)",
                                                   "Jockey Name  (IN)",
                                                   "Trainer Name (IN)",
                                                   "Owner Name (IN)",
                                                   "Recent Form (LIKE)",
                                                   "HomeTeam If Score (IN)",
                                                   "AwayTeam If Score (IN)",
                                                   "Draw If Score (IN)",
                                                   "Manual Check"};
constexpr std::string_view kRunnerOrder[] = {"None",
                                             "Order by Price",
                                             "Order by Price DESC",
                                             "Order by Betfair",
                                             "Order by Betfair DESC",
                                             "Order by Rating",
                                             "Order by Rating DESC",
                                             "Order by Weight",
                                             "Order by Weight DESC",
                                             "Order by Number",
                                             "Order by Number DESC",
                                             "Order by Stall",
                                             "Order by Stall DESC",
                                             "Order by TAM",
                                             "Order by TAM DESC"};
constexpr std::string_view kBetsPerMarket[] = {"Single trade per market", "Single trade per runner",
                                               "Multiple trades one runner", "Multiple trades and runners",
                                               "Unlimited"};
// The empty first item holds the same value as link_criteria's template default.
constexpr std::string_view kLinkCriteria[] = {"",
                                              "Day PL Greater Than",
                                              "Day PL Less Than",
                                              "Market PL Greater Than",
                                              "Market PL Less Than",
                                              "Market Total Trades =",
                                              "Consecutive Winning Trades =",
                                              "Consecutive Winning Trades >",
                                              "Consecutive Losing Trades =",
                                              "Consecutive Losing Trades >",
                                              "Consecutive Winning Reset =",
                                              "Consecutive Winning Reset >",
                                              "Consecutive Losing Reset =",
                                              "Consecutive Losing Reset >"};
constexpr std::string_view kManualBettingControls[] = {"None", "Show Betting Frames",
                                                       "Show Price Input Frame", "Show All Frames",
                                                       "Single Click Price Selection"};
// bid_type, persistence and price_criteria have an empty template default, which matches none of
// the items in their lists.
constexpr std::string_view kBidType[] = {"BACK", "LAY", "Size Sign", "Hedge"};
constexpr std::string_view kPersistence[] = {"Lapse", "Persist", "Market On Close", "Manual Input"};
constexpr std::string_view kPriceCriteria[] = {"Best BACK Price +/- Ticks",
                                               "Best LAY Price +/- Ticks",
                                               "Best BACK Price +/- %",
                                               "Best LAY Price +/- %",
                                               "BACK Stake Amount",
                                               "LAY Stake Amount",
                                               "Bet Avg Price + Ticks Of Gain",
                                               "Bet Size % Of Gain",
                                               "SQL Expression",
                                               "Fixed Price",
                                               "Manual Input"};
// order_type is left out of the template, so a new strategy's document carries no value from this
// list.
constexpr std::string_view kOrderType[] = {"Limit", "SP Market On Close", "SP Limit On Close",
                                           "Manual Input"};
}  // namespace
// Each accessor returns a span over its static array, so the list's length follows the array with
// no separate count to keep in step.
std::span<const std::string_view> MarketStatus() {
    return kMarketStatus;
}
std::span<const std::string_view> SelectionCriteria() {
    return kSelectionCriteria;
}
std::span<const std::string_view> RunnerOrderCriteria() {
    return kRunnerOrder;
}
std::span<const std::string_view> BetsPerMarketCriteria() {
    return kBetsPerMarket;
}
std::span<const std::string_view> LinkCriteria() {
    return kLinkCriteria;
}
std::span<const std::string_view> ManualBettingControls() {
    return kManualBettingControls;
}
std::span<const std::string_view> BidType() {
    return kBidType;
}
std::span<const std::string_view> Persistence() {
    return kPersistence;
}
std::span<const std::string_view> PriceCriteria() {
    return kPriceCriteria;
}
std::span<const std::string_view> OrderType() {
    return kOrderType;
}
}  // namespace choices

// Built on the first call and kept in a function-local static, whose initialisation the language
// runs once even when first calls come in concurrently. Every later call returns the same string,
// valid until the program exits.
const std::string& StrategyTemplate() {
    static const std::string text = buildTemplate();
    return text;
}

}  // namespace tarvolen::core::strategy
