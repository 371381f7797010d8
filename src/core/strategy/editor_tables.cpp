/*
 * Holds the strategy editor's fixed tables as compile-time arrays and hands them out as spans
 * through small lookup functions. The panel table, the field bindings, the drop-down names, the
 * expandable fields, the filter lists and the group resets are each read by position or by control
 * name. Several of them are indexed by an enum declared beside them, so their order is part of
 * their meaning. Static assertions tie the binding and expandable counts to the constants in the
 * header, so adding an entry without updating those constants stops the build.
 */
#include "core/strategy/editor_tables.h"

#include "core/strategy/catalogue.h"

namespace tarvolen::core::strategy::editor {
namespace {

using Z = Sizing;
using S = Shows;

// Info() indexes this array by the Panel enum value, so the rows must stay in the enum's order.
// The height is the first-pass height, and the loader later replaces the height of every non-Fixed
// panel. Because this is a std::array of kPanelCount, an extra row fails to compile, but a missing
// row would silently leave trailing entries value-initialized.
constexpr std::array<PanelInfo, kPanelCount> kPanels = {{
    {"fi_pic_name", 1200, Z::Fixed, S::Always},
    {"fi_pic_description", kCollapsedHeight, Z::Expandable, S::Always},
    {"pic_header_capital", 345, Z::Fixed, S::Always},
    {"fi_pic_capital", kCollapsedHeight, Z::Expandable, S::Always},
    {"fi_pic_maxliability", kCollapsedHeight, Z::Expandable, S::Always},
    {"fi_pic_daystoploss", kCollapsedHeight, Z::Expandable, S::Always},
    {"fi_pic_daystopwin", kCollapsedHeight, Z::Expandable, S::Always},
    {"fi_pic_alert", 1530, Z::Fixed, S::ResidentNotice},
    {"fi_pic_reset", kCollapsedHeight, Z::Expandable, S::Always},
    {"fi_pic_betcounter", 570, Z::Fixed, S::Always},
    {"fi_pic_repeat_layed_bets", 270, Z::Fixed, S::Always},
    {"pic_header_other", 345, Z::Fixed, S::Always},
    {"pic_linkStrategy", 1185, Z::Fixed, S::UseOther},
    {"pic_header_manual_input", 345, Z::Fixed, S::Always},
    {"fi_pic_manual_input", 1260, Z::Fixed, S::UseManualBetting},
    {"pic_header_market_filters", 345, Z::Fixed, S::Always},
    {"fi_pic_event_types", kListClosedHeight, Z::FilterList, S::MarketFilters},
    {"fi_pic_market_types", kListClosedHeight, Z::FilterList, S::MarketFilters},
    {"fi_pic_countries", kListClosedHeight, Z::FilterList, S::MarketFilters},
    {"fi_pic_Racecourses", kListClosedHeight, Z::FilterList, S::MarketFilters},
    {"fi_pic_betting_time_range", 570, Z::Fixed, S::MarketFilters},
    {"fi_pic_custom_34_ranges", 555, Z::Fixed, S::MarketFilters},
    {"fi_pic_custom_option_12", 270, Z::Fixed, S::MarketFilters},
    {"pic_header_runner_filters", 345, Z::Fixed, S::Always},
    {"fi_pic_Criteria", kCriteriaShortHeight, Z::Criteria, S::RunnerFilters},
    {"fi_pic_price_ranges", 555, Z::Fixed, S::RunnerFilters},
    {"pic_header_bet_price", 360, Z::Fixed, S::Always},
    {"pic_sql_expression", kCollapsedHeight, Z::Expandable, S::Always},
    {"fi_pic_size", 555, Z::Fixed, S::Always},
    {"fi_pic_price", kPriceShortHeight, Z::Price, S::OrderTypeA},
    {"fi_pic_price_offset_entry", kCollapsedHeight, Z::Expandable, S::OrderTypeA},
    {"fi_pic_price_offset_entry2", kCollapsedHeight, Z::Expandable, S::OrderTypeA},
    {"fi_pic_spacer1", 195, Z::Fixed, S::BidType},
    {"fi_pic_size2", kCollapsedHeight, Z::Expandable, S::BidType},
    {"fi_pic_size_offset_entry", kCollapsedHeight, Z::Expandable, S::BidType},
    {"fi_pic_size_offset_entry2", kCollapsedHeight, Z::Expandable, S::BidType},
    {"fi_pic_size_option", 270, Z::Fixed, S::BidType},
    {"fi_pic_spacer2", 195, Z::Fixed, S::OrderTypeB},
    {"fi_pic_update", kUpdateShortHeight, Z::Update, S::OrderTypeB},
    {"fi_pic_custom_78_ranges", 555, Z::Fixed, S::OrderTypeB},
    {"fi_pic_deletecondition", kCollapsedHeight, Z::Expandable, S::OrderTypeB},
    {"fi_pic_spacer3", 195, Z::Fixed, S::Always},
    {"fi_pic_custom_option_34", 285, Z::Fixed, S::Always},
    {"fi_pic_writeinput", 285, Z::Fixed, S::PriceSizeControls},
    {"fi_pic_remove_check", 285, Z::Fixed, S::RemoveCheck},
    {"fi_pic_end_frame", 105, Z::Fixed, S::Always},
}};

using enum Level;
using enum Kind;
using enum Coupling;
namespace cs = charset;

// Serves as the default character set for text boxes, so a binding made without one admits any
// character.
constexpr std::string_view kNone = "";

// The Binding aggregate is filled positionally as control, attribute, level, kind, load, character
// set, key filter, multi-line and coupling. Reordering Binding's fields would silently shift every
// row built by these helpers.
constexpr Binding text(std::string_view control, std::string_view attribute, Level level, Load load,
                       std::string_view set = kNone, bool keyFilter = false, bool multiLine = false) {
    return {control, attribute, level, Text, load, set, keyFilter, multiLine, None};
}
// SQL and expression boxes are multi-line, have no character set or key filter, and never carry a
// coupled rule.
constexpr Binding sqlBox(std::string_view control, std::string_view attribute, Level level, Load load) {
    return {control, attribute, level, Text, load, kNone, false, true, None};
}
// Every check box loads with Load::Tick, so it is ticked only for the exact stored value "y".
constexpr Binding check(std::string_view control, std::string_view attribute, Level level,
                        Coupling coupling = None) {
    return {control, attribute, level, Check, Load::Tick, kNone, false, false, coupling};
}
// List fields get no character set and no key filtering. The load rule decides how a stored value
// picks an entry.
constexpr Binding list(std::string_view control, std::string_view attribute, Level level, Load load,
                       Coupling coupling = None) {
    return {control, attribute, level, List, load, kNone, false, false, coupling};
}

// The simple fields (coupling None) come first and the 19 coupled fields follow, but only the
// counts are checked, not the grouping. FindBinding returns the first row whose control matches,
// so a repeated control name would hide its later rows.
constexpr Binding kBindings[] = {
    // Simple strategy-level fields.
    text("fi_name", "name", Strategy, Load::Text, cs::kNames),
    text("fi_groupname", "groupnm", Strategy, Load::Text, cs::kNames),
    sqlBox("fi_txt_description", "description", Strategy, Load::Unescaped),
    sqlBox("fi_capital", "capital", Strategy, Load::Unescaped),
    sqlBox("fi_max_liability", "max_liability", Strategy, Load::Unescaped),
    sqlBox("fi_daily_stop_profit_lower", "daily_stop_profit_lower", Strategy, Load::Unescaped),
    sqlBox("fi_daily_stop_profit_upper", "daily_stop_profit_upper", Strategy, Load::Unescaped),
    text("fi_max_reset", "max_reset", Strategy, Load::Text, cs::kDigits, true),
    sqlBox("fi_reset_condition", "reset_condition", Strategy, Load::Unescaped),
    text("fi_maxActiveMarkets", "max_active_markets", Strategy, Load::Text, cs::kDigits, true),
    text("fi_maxBetsPerMarket", "max_market_trades", Strategy, Load::Text, cs::kDigits, true),
    check("fi_repeat_layed_bets", "repeat_layed_bet", Strategy),
    list("fi_linkCriteria", "link_criteria", Strategy, Load::EntryKept),
    text("fi_linkAmount", "link_amount", Strategy, Load::Text, cs::kSigned, true),
    check("fi_manual_trigger_option", "manual_trigger", Strategy),
    check("fi_select_all_option", "select_all", Strategy),
    text("fi_event_time_range_lower", "event_time_range_lower", Strategy, Load::Text, cs::kTime, true),
    text("fi_event_time_range_upper", "event_time_range_upper", Strategy, Load::Text, cs::kTime, true),
    text("fi_event_time_timezone", "event_time_timezone", Strategy, Load::Text, cs::kSigned, true),
    list("fi_betting_status", "market_status", Strategy, Load::EntryKept),
    text("fi_betting_time_range_lower", "betting_time_range_lower", Strategy, Load::Text, cs::kSignedTime,
         true),
    text("fi_betting_time_range_upper", "betting_time_range_upper", Strategy, Load::Text, cs::kSignedTime,
         true),
    text("fi_custom_range_3_lower", "overround_back_min", Strategy, Load::Text, cs::kSigned, true),
    text("fi_custom_range_3_upper", "overround_back_max", Strategy, Load::Text, cs::kSigned, true),
    text("fi_custom_range_4_lower", "overround_lay_min", Strategy, Load::Text, cs::kSigned, true),
    text("fi_custom_range_4_upper", "overround_lay_max", Strategy, Load::Text, cs::kSigned, true),
    check("fi_overround_all_bets", "overround_all_bets", Strategy),
    check("fi_custom_option_7", "only_markets_with_inplay_option", Strategy),
    check("fi_custom_option_1", "only_manually_selected_option", Strategy),
    list("fi_ddm_RunnerOrder", "runner_order_criteria", Strategy, Load::EntryKept),
    text("fi_txt_Criteria_string", "selection_criteria_string", Strategy, Load::Text, kNone, false, true),
    text("fi_back_odd_range_lower", "back_odd_range_lower", Strategy, Load::Text, cs::kPrice, true),
    text("fi_back_odd_range_upper", "back_odd_range_upper", Strategy, Load::Text, cs::kPrice, true),
    text("fi_lay_odd_range_lower", "lay_odd_range_lower", Strategy, Load::Text, cs::kPrice, true),
    text("fi_lay_odd_range_upper", "lay_odd_range_upper", Strategy, Load::Text, cs::kPrice, true),
    // Simple fields of the bet shown.
    sqlBox("fi_txt_sql_string", "place_condition", Bet, Load::Unescaped),
    list("fi_persistence", "persistence", Bet, Load::EntryCleared),
    text("fi_price_ticks", "price_ticks", Bet, Load::Text, cs::kSigned, true),
    text("fi_price_betref", "price_betref", Bet, Load::Text, cs::kDigits, true),
    text("fi_txt_custom_price_formula", "price_formula", Bet, Load::Text, kNone, false, true),
    sqlBox("fi_price_offset_min", "offset_min_price", Bet, Load::Unescaped),
    sqlBox("fi_price_offset_max", "offset_max_price", Bet, Load::Unescaped),
    sqlBox("fi_bet_size", "bet_size", Bet, Load::Unescaped),
    sqlBox("fi_size_offset_min", "offset_min_size", Bet, Load::Unescaped),
    sqlBox("fi_size_offset_max", "offset_max_size", Bet, Load::Unescaped),
    check("fi_option_use_residual_capital", "use_lacking_capital", Bet),
    check("fi_custom_option_2", "bet_size_is_target_amount", Bet),
    text("fi_UpdateInterval", "update_interval", Bet, Load::Text, kNone, false, true),
    text("fi_custom_range_7_lower", "fill_kill_ticks", Bet, Load::Text, cs::kSigned, true),
    text("fi_custom_range_8_lower", "fill_kill_seconds", Bet, Load::Text, cs::kSigned, true),
    sqlBox("fi_deletecondition", "delete_condition", Bet, Load::Unescaped),
    check("fi_custom_option_4", "close_trade_onmatch", Bet),
    check("fi_custom_option_8", "close_trade_ondelete", Bet),
    check("fi_custom_option_11", "clear_input_onmatch", Bet),
    check("fi_custom_option_12", "clear_input_ondelete", Bet),
    check("fi_custom_option_6", "remove_check_onmatch", Bet),
    check("fi_custom_option_9", "remove_check_ondelete", Bet),
    // "Epure Stakes", shown beside the two stake-amount price criteria, keeps the step's own
    // epure_prices flag (the template carries it, nothing else edits it).
    check("fi_option_EpureStakes", "epure_prices", Bet),
    // Fields with a coupled rule.
    check("fi_manual_strategy_option", "use_manual_betting", Strategy, ManualInputOff),
    check("fi_option_market_filters", "use_market_filters", Strategy, MarketFiltersOff),
    check("fi_option_runner_filters", "use_runner_filters", Strategy, RunnerFiltersOff),
    check("fi_option_use_other", "use_other", Strategy, LinkOff),
    check("fi_checkbox_market_option", "market_check_presence", Strategy, MarketCheck),
    check("fi_checkbox_runner_option", "show_input_checks", Strategy, RunnerCheck),
    list("fi_listBettingControls", "manual_betting_controls", Strategy, Load::EntryKept, BettingControls),
    list("fi_ddm_total_bets", "total_bets", Strategy, Load::TotalBets, TotalBets),
    check("fi_option_only_first_bet_trigs_trade", "only_first_bet_trigs_trade", Strategy, Relayout),
    list("fi_ordertype", "order_type", Bet, Load::EntryCleared, OrderType),
    list("fi_bidtype", "bid_type", Bet, Load::Fixed, BidType),
    list("fi_ddm_PriceCriteria", "price_criteria", Bet, Load::EntryCleared, PriceCriteria),
    list("fi_ddm_betsPerMarket", "bets_per_market_criteria", Strategy, Load::EntryKept, TradesPerMarket),
    list("fi_ddm_Criteria", "selection_criteria", Strategy, Load::LastEntryKept, RunnerSelection),
    list("fi_listStrategies", "link_strategy_id", Strategy, Load::ItemData, LinkedStrategy),
    check("fi_option_UpdatePrice", "update_option", Bet, Relayout),
    check("fi_custom_option_3", "close_trade_oncreate", Bet, Relayout),
    check("fi_custom_option_5", "remove_check_oncreate", Bet, Relayout),
    check("fi_custom_option_10", "clear_input_oncreate", Bet, Relayout),
};

// Counts the rows without a coupled rule at compile time. Each comparison adds 1 when true and 0
// when false.
constexpr int countSimple() {
    int n = 0;
    for (const auto& b : kBindings) n += b.coupling == None;
    return n;
}
// Adding or removing a simple field requires changing kSimpleFieldCount, and adding a coupled one
// requires changing the 19 here.
static_assert(countSimple() == kSimpleFieldCount);
static_assert(std::size(kBindings) == kSimpleFieldCount + 19);

// Single digits carry a leading space, so all twenty entries are two characters wide. The loader
// selects entry value − 1 by position (Load::TotalBets), so this text is never compared with the
// stored number.
constexpr std::string_view kTotalBets[] = {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9", "10",
                                           "11", "12", "13", "14", "15", "16", "17", "18", "19", "20"};

// There are twelve names, and fi_listStrategies is among them even though DesignedEntries gives it
// no entries.
constexpr std::string_view kDropDowns[] = {
    "fi_ddm_betsPerMarket", "fi_linkCriteria", "fi_listStrategies",  "fi_listBettingControls",
    "fi_betting_status",    "fi_ddm_Criteria", "fi_ddm_RunnerOrder", "fi_ddm_total_bets",
    "fi_ordertype",         "fi_persistence",  "fi_bidtype",         "fi_ddm_PriceCriteria",
};

// The loader reads this array as Expandables()[ExpandField], so the row order must match the
// ExpandField enum. The static assertion below checks only the length, not the order.
constexpr Expandable kExpandables[] = {
    {"extendDescription", Panel::Description, "fi_txt_description"},
    {"extendCapital", Panel::Capital, "fi_capital"},
    {"extendMaxLiability", Panel::MaxLiability, "fi_max_liability"},
    {"ExtendDayStopLoss", Panel::DayStopLoss, "fi_daily_stop_profit_lower"},
    {"ExtendDayStopWin", Panel::DayStopWin, "fi_daily_stop_profit_upper"},
    {"extendReset", Panel::Reset, "fi_reset_condition"},
    {"extendSql", Panel::SqlExpression, "fi_txt_sql_string"},
    {"ExtendPriceOffsetMin", Panel::PriceOffsetEntry, "fi_price_offset_min"},
    {"ExtendPriceOffsetMax", Panel::PriceOffsetEntry2, "fi_price_offset_max"},
    {"ExtendBetSize", Panel::Size2, "fi_bet_size"},
    {"ExtendSizeOffsetMin", Panel::SizeOffsetEntry, "fi_size_offset_min"},
    {"ExtendSizeOffsetMax", Panel::SizeOffsetEntry2, "fi_size_offset_max"},
    {"ExtendDeleteCondition", Panel::DeleteCondition, "fi_deletecondition"},
};
static_assert(std::size(kExpandables) == kExpandableCount);

// The loader walks these lists in this order. Event types must come before market types, because
// the market-type list reads the event-type selection that the same pass has just set. Countries
// must come before racecourses, because the racecourse query is built from the country selection.
constexpr FilterList kFilterLists[] = {
    {"fi_event_types", "playable_event_types", Panel::EventTypes, "Event Types"},
    {"fi_market_types", "playable_market_types", Panel::MarketTypes, "Market Types"},
    {"fi_countries", "playable_countries", Panel::Countries, "Countries"},
    {"fi_Racecourses", "playable_racecourses", Panel::Racecourses, "Racecourses"},
};

// These are the values written when MANUAL INPUT is cleared. only_manually_selected_option is also
// reset by MARKET FILTERS, so clearing either group returns it to "n".
constexpr Reset kManualInputResets[] = {
    {"manual_trigger", "n"},
    {"market_check_presence", "n"},
    {"only_manually_selected_option", "n"},
    {"show_input_checks", "n"},
    {"select_all", "n"},
    {"manual_betting_controls", "None"},
};
// Turning MARKET FILTERS off puts each filter list back to "All" and empties the ranges.
constexpr Reset kMarketFilterResets[] = {
    {"playable_event_types", "All"},
    {"playable_market_types", "All"},
    {"playable_countries", "All"},
    {"playable_racecourses", "All"},
    {"event_time_range_lower", ""},
    {"event_time_range_upper", ""},
    {"event_time_timezone", ""},
    {"market_status", "All"},
    {"betting_time_range_lower", ""},
    {"betting_time_range_upper", ""},
    {"overround_back_min", ""},
    {"overround_back_max", ""},
    {"overround_lay_min", ""},
    {"overround_lay_max", ""},
    {"overround_all_bets", "n"},
    {"only_markets_with_inplay_option", "n"},
    {"only_manually_selected_option", "n"},
};
// Turning RUNNER FILTERS off puts both criteria lists back to "None" and empties the criteria text
// and all four price bounds.
constexpr Reset kRunnerFilterResets[] = {
    {"selection_criteria", "None"}, {"runner_order_criteria", "None"}, {"selection_criteria_string", ""},
    {"back_odd_range_lower", ""},   {"back_odd_range_upper", ""},      {"lay_odd_range_lower", ""},
    {"lay_odd_range_upper", ""},
};
// A cleared LINK TO STRATEGY stores the link id as "0", which the ItemData loader reads the same
// way it reads an empty value.
constexpr Reset kLinkResets[] = {{"link_strategy_id", "0"}, {"link_criteria", ""}, {"link_amount", ""}};

}  // namespace

// The span covers the static array, so callers may keep it for the whole run.
std::span<const PanelInfo> Panels() {
    return kPanels;
}

// This lookup has no bounds check. It is valid only for the 46 declared Panel values, which map to
// indexes 0 to 45.
const PanelInfo& Info(Panel p) {
    return kPanels[static_cast<size_t>(p)];
}

std::span<const Binding> Bindings() {
    return kBindings;
}

// The lookup is a linear scan and returns nullptr for an unknown control. The returned pointer
// refers to static storage and stays valid for the whole run.
const Binding* FindBinding(std::string_view control) {
    for (const auto& b : kBindings) {
        if (b.control == control) return &b;
    }
    return nullptr;
}

// The entries come from the catalogue's choices, except for the total-bets list, which uses this
// file's own array. fi_listStrategies and any unknown name fall through to an empty span, because
// the strategy list is filled from the database.
std::span<const std::string_view> DesignedEntries(std::string_view list) {
    if (list == "fi_ddm_betsPerMarket") return choices::BetsPerMarketCriteria();
    if (list == "fi_linkCriteria") return choices::LinkCriteria();
    if (list == "fi_listBettingControls") return choices::ManualBettingControls();
    if (list == "fi_betting_status") return choices::MarketStatus();
    if (list == "fi_ddm_Criteria") return choices::SelectionCriteria();
    if (list == "fi_ddm_RunnerOrder") return choices::RunnerOrderCriteria();
    if (list == "fi_ddm_total_bets") return kTotalBets;
    if (list == "fi_ordertype") return choices::OrderType();
    if (list == "fi_persistence") return choices::Persistence();
    if (list == "fi_bidtype") return choices::BidType();
    if (list == "fi_ddm_PriceCriteria") return choices::PriceCriteria();
    return {};
}

std::span<const std::string_view> DropDownLists() {
    return kDropDowns;
}

std::span<const Expandable> Expandables() {
    return kExpandables;
}

std::span<const FilterList> FilterLists() {
    return kFilterLists;
}

// Only the four group-switch couplings have resets. Any other coupling, including None, gets an
// empty span, so calling this for a non-switch writes nothing.
std::span<const Reset> GroupResets(Coupling groupSwitch) {
    switch (groupSwitch) {
        case ManualInputOff:
            return kManualInputResets;
        case MarketFiltersOff:
            return kMarketFilterResets;
        case RunnerFiltersOff:
            return kRunnerFilterResets;
        case LinkOff:
            return kLinkResets;
        default:
            return {};
    }
}

}  // namespace tarvolen::core::strategy::editor
