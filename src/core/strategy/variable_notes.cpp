/*
 * Holds the help reference's fixed notes on strategy variables: a table pairing each variable name
 * with one of seven group labels, a unit text and a sentence of meaning. The table, the group list
 * and the unit texts are all string views over literals, so the spans and pointers handed out stay
 * valid for the whole run and nothing is allocated. VariableNoteGroups gives the group order,
 * VariableNotes the entries in table order, and FindVariableNote scans the table for one name.
 * Each note names its group by reusing one of the group constants, so its group text is always one
 * of the seven listed.
 */
#include "core/strategy/variable_notes.h"

#include <array>

#include "core/base/text.h"

namespace tarvolen::core::strategy {

namespace {

// The group labels. Each note stores one of these views rather than its own literal, so a change
// of wording here reaches every note of the group and the group list together.
constexpr std::string_view kMarket = "The market";
constexpr std::string_view kRunner = "The runner";
constexpr std::string_view kPrices = "Prices of the runner";
constexpr std::string_view kStrategy = "The strategy and its money";
// Several variables of this group describe the step being evaluated and, as their notes say,
// cannot be used inside the expressions that compute them (bet_price in the step's own price
// expressions, bet_size in its stake, price or capital expressions).
constexpr std::string_view kTrade = "The trade and its bet step";
constexpr std::string_view kCounts = "Trade counters";
constexpr std::string_view kInputs = "The user's inputs and settings";

// This order is the order VariableNoteGroups hands out, and the table below lists its notes in the
// same order, market first and the user's inputs last. A label added here without growing the 7
// fails to compile; growing the 7 without adding a label leaves an empty string_view as the last
// group.
constexpr std::array<std::string_view, 7> kGroups = {kMarket, kRunner, kPrices, kStrategy,
                                                     kTrade,  kCounts, kInputs};

// Units, as the reference prints them.
constexpr std::string_view kPrice = "price (decimal odds, 1.01 to 1000)";
// Shared unit texts. Notes whose unit fits none of them spell it out as a literal in the table
// instead, for example "seconds", "percent", "fraction", "days", "year", "units" or "number".
constexpr std::string_view kMoney = "money (the account's currency)";
constexpr std::string_view kCount = "count";
// Used for every yes/no variable, such as is_in_play or is_horse_selected; the value is a number,
// 1 or 0, not a text.
constexpr std::string_view kFlag = "1 (yes) or 0 (no)";
constexpr std::string_view kText = "text";
// IDs such as id_favourite_1 or id_race_prev are for comparing with other ID variables like
// @id_horse, as the favourite's note shows, not for arithmetic.
constexpr std::string_view kId = "ID (the program's own number of the row)";
constexpr std::string_view kRank = "rank (1 = the lowest last traded price)";

// Written group by group, in kGroups' order; inside a group the order is the one the reference
// lists. Names are lower case and carry no at sign, while meanings refer to other variables with
// it (@id_horse), as a condition writes them. Variable families are spelt out one entry each:
// price_N and position_N exist only for N = 1 to 10, 15, 30, 60, 120 and 180, global_01 to
// global_08 for the eight Options numbers. Entries for variables that exist but are not computed
// (edge_size, edge_manual_size) are kept so the reference still explains them.
constexpr VariableNote kNotes[] = {
    // The market.
    {"market_name", kMarket, kText,
     "The market's name; for a horse race's win market the race's own name (for example \"2m Hcap "
     "Hrd\")."},
    {"market_type", kMarket, kText, "The exchange's market type code: WIN, PLACE, MATCH_ODDS and so on."},
    {"event_type", kMarket, kText, "The sport, for example \"Horse Racing\"."},
    {"event_name", kMarket, kText, "The event's name, without the parts in brackets."},
    {"competition", kMarket, kText, "The competition the event belongs to (empty for horse racing)."},
    {"country_code", kMarket, kText,
     "The event's two-letter country code, for example GB, IE; WW when none."},
    {"racecourse", kMarket, kText, "The venue, for example \"Ascot\"."},
    {"number_of_winners", kMarket, kCount,
     "How many runners win the market (1 for a win market; 1 when unknown)."},
    {"runners", kMarket, kCount, "The market's runners that are not removed (non-runners left out)."},
    {"is_in_play", kMarket, kFlag, "1 once the market has turned in play."},
    {"turned_in_play_enabled", kMarket, kFlag, "1 when the market will turn in play (also when unknown)."},
    {"seconds_to_the_start", kMarket, "seconds",
     "Seconds from now to the scheduled start; negative once the start has passed (-60: a minute after)."},
    {"tam", kMarket, kMoney, "Total amount matched on the market before play."},
    {"overround_back", kMarket, "percent",
     "The book percentage of the best back prices: 100 times the sum of 1 / best back price over the "
     "active runners (about 100 in a fair win market, higher when the backers' prices are poor)."},
    {"overround_lay", kMarket, "percent", "The same over the best lay prices."},
    {"base_rate", kMarket, "percent", "The exchange's commission rate on the market, for example 5 for 5 %."},
    {"fees", kMarket, "fraction",
     "The commission on net winnings as a fraction after the account's discount: 0.05 for 5 %."},
    {"discounted_base_rate", kMarket, "percent",
     "The commission rate after the account's discount, in percent (5 when the market gives none)."},
    {"score", kMarket, kText,
     "The current score of a football market, for example \"1-0\"; \"0-0\" when none."},
    {"id_favourite_1", kMarket, kId,
     "The favourite: the active runner with the lowest last traded price. Compare it with @id_horse, "
     "the runner being evaluated: @id_horse = @id_favourite_1."},
    {"id_favourite_2", kMarket, kId, "The second favourite, by last traded price."},
    {"id_favourite_3", kMarket, kId, "The third favourite, by last traded price."},
    {"id_race_prev", kMarket, kId,
     "The previous market of the same type at the same venue on the same day (less than 8 hours earlier)."},
    {"id_race_next", kMarket, kId, "The next market of the same type at the same venue."},
    {"bf_market_id", kMarket, kText, "The exchange's market id, for example \"1.234567890\"."},
    {"is_market_selected", kMarket, kFlag, "1 when the user has ticked the market for the strategy."},
    {"is_anyhorse_selected", kMarket, kFlag,
     "1 when the user has ticked any runner of the market for the strategy."},

    // The runner.
    {"horse_name", kRunner, kText, "The runner's name."},
    {"horse_note", kRunner, kText, "The user's note on the runner (main window, notes import)."},
    {"jockey_name", kRunner, kText, "The jockey's name."},
    {"trainer_name", kRunner, kText, "The trainer's name."},
    {"owner_name", kRunner, kText, "The owner's name."},
    {"form", kRunner, kText, "The runner's recent form, for example \"1-23P\"."},
    {"number", kRunner, kCount, "The runner's cloth number."},
    {"stall_number", kRunner, kCount, "The stall (draw) the runner starts from."},
    {"bf_order_index", kRunner, kCount, "The exchange's order of the runner in the market (1 = first)."},
    {"bf_selection_id", kRunner, kText, "The exchange's selection id of the runner."},
    {"rating", kRunner, kCount, "The official rating; 0 when unknown."},
    {"weight", kRunner, "pounds, or kilograms with the option weight_in_kilograms",
     "The weight the runner carries, as a whole number; 0 when unknown."},
    {"yob", kRunner, "year", "The year the runner was born; 0 when unknown."},
    {"days_since_last_run", kRunner, "days", "Days since the runner last ran; 0 when unknown."},
    {"flag", kRunner, "0, 1 or 2", "The user's flag on the runner: 1 red, 2 black, 0 none."},
    {"is_horse_selected", kRunner, kFlag, "1 when the user has ticked the runner for the strategy."},
    {"runner_tam", kRunner, kMoney, "Total amount matched on the runner."},
    {"return", kRunner, kMoney,
     "The strategy's result in this market if this runner wins, counting its matched bets (the runners "
     "grid's P&L)."},
    {"worst", kRunner, kMoney,
     "The strategy's worse result if this runner wins or loses, counting the unmatched parts of its bets "
     "too (the runners grid's Worst)."},

    // Prices of the runner.
    {"best_back_price", kPrices, kPrice, "The best price offered to back the runner now."},
    {"best_lay_price", kPrices, kPrice, "The best price offered to lay the runner now."},
    {"start_price", kPrices, kPrice,
     "The runner's last traded price (the price the favourites are ranked by)."},
    {"max_matched_price", kPrices, kPrice, "The highest price matched on the runner so far."},
    {"min_matched_price", kPrices, kPrice, "The lowest price matched on the runner so far."},
    {"lp_win", kPrices, kPrice,
     "The runner's last traded price in the event's WIN market (0 when the event has none)."},
    {"lp_place", kPrices, kPrice,
     "The runner's last traded price in the event's PLACE market (0 when the event has none)."},
    {"price_1", kPrices, kPrice,
     "The runner's last traded price taken when the start was 1 minute away (empty until then)."},
    {"price_2", kPrices, kPrice, "The same, 2 minutes before the start."},
    {"price_3", kPrices, kPrice, "The same, 3 minutes before the start."},
    {"price_4", kPrices, kPrice, "The same, 4 minutes before the start."},
    {"price_5", kPrices, kPrice, "The same, 5 minutes before the start."},
    {"price_6", kPrices, kPrice, "The same, 6 minutes before the start."},
    {"price_7", kPrices, kPrice, "The same, 7 minutes before the start."},
    {"price_8", kPrices, kPrice, "The same, 8 minutes before the start."},
    {"price_9", kPrices, kPrice, "The same, 9 minutes before the start."},
    {"price_10", kPrices, kPrice, "The same, 10 minutes before the start."},
    {"price_15", kPrices, kPrice, "The same, 15 minutes before the start."},
    {"price_30", kPrices, kPrice, "The same, 30 minutes before the start."},
    {"price_60", kPrices, kPrice, "The same, 60 minutes before the start."},
    {"price_120", kPrices, kPrice, "The same, 120 minutes before the start."},
    {"price_180", kPrices, kPrice, "The same, 180 minutes before the start."},
    {"position_1", kPrices, kRank,
     "The runner's rank in its market by last traded price when the start was 1 minute away."},
    {"position_2", kPrices, kRank, "The same, 2 minutes before the start."},
    {"position_3", kPrices, kRank, "The same, 3 minutes before the start."},
    {"position_4", kPrices, kRank, "The same, 4 minutes before the start."},
    {"position_5", kPrices, kRank, "The same, 5 minutes before the start."},
    {"position_6", kPrices, kRank, "The same, 6 minutes before the start."},
    {"position_7", kPrices, kRank, "The same, 7 minutes before the start."},
    {"position_8", kPrices, kRank, "The same, 8 minutes before the start."},
    {"position_9", kPrices, kRank, "The same, 9 minutes before the start."},
    {"position_10", kPrices, kRank, "The same, 10 minutes before the start."},
    {"position_15", kPrices, kRank, "The same, 15 minutes before the start."},
    {"position_30", kPrices, kRank, "The same, 30 minutes before the start."},
    {"position_60", kPrices, kRank, "The same, 60 minutes before the start."},
    {"position_120", kPrices, kRank, "The same, 120 minutes before the start."},
    {"position_180", kPrices, kRank, "The same, 180 minutes before the start."},
    {"is_back_forecast", kPrices, kFlag,
     "1 when the imported forecast file names the runner as a back for this race (Import Forecasts)."},
    {"is_lay_forecast", kPrices, kFlag, "1 when the imported forecast file names the runner as a lay."},
    {"back_forecast_units", kPrices, "units", "The units of the runner's back forecast; 0 when none."},
    {"lay_forecast_units", kPrices, "units", "The units of the runner's lay forecast; 0 when none."},

    // The strategy and its money.
    {"capital", kStrategy, kMoney,
     "The strategy's capital now: the Initial Capital expression plus the strategy's net result. Not "
     "usable inside the capital expression itself."},
    {"initial_capital", kStrategy, kMoney, "The value of the Initial Capital expression alone."},
    {"historical_net_profit", kStrategy, kMoney,
     "The strategy's net profit since its last hard reset (all cycles, commission deducted)."},
    {"last_reset_historical_profit", kStrategy, kMoney,
     "@historical_net_profit as it stood at the last soft reset; 0 after a hard reset."},
    {"active_markets", kStrategy, kCount,
     "Markets that hold the strategy's live trades (open or closed to further steps), the market being "
     "evaluated counted too."},
    {"market_profit", kStrategy, kMoney, "The net result of the strategy's trades in this market."},
    {"profit", kStrategy, kMoney, "The net result of the strategy's trades on this runner in this market."},
    {"last_unsettled_trade_profit", kStrategy, kMoney,
     "The net result of the strategy's newest trade in this market; 0 until it is known."},
    {"daily_stop_profit_lower", kStrategy, kMoney,
     "The strategy's Day Stop Loss as written; 99999999 when it is empty."},
    {"daily_stop_profit_upper", kStrategy, kMoney,
     "The strategy's Day Stop Win as written; 99999999 when it is empty."},
    {"overround_all_bets", kStrategy, kFlag, "1 when the strategy's overround bounds guard every bet step."},

    // The trade and its bet step.
    {"bid_type", kTrade, "b, l, * or h",
     "The side of the step being evaluated: b back, l lay, * by the stake's sign, h hedge."},
    {"bet_price", kTrade, kPrice,
     "The price the step would ask now, by its Bet Price rule and its price offsets. Not usable inside "
     "the step's own price expressions."},
    {"bet_size", kTrade, kMoney,
     "The stake the step would place now, after its size offsets, the capital and the money limits. "
     "Not usable inside the step's own stake, price or capital expressions."},
    {"trade_profit", kTrade, kMoney, "The trade's net result as last computed; 0 when none."},
    {"matched_size", kTrade, kMoney, "The stake matched so far on this step's bets of the trade."},
    {"entry_bet_matched_size", kTrade, kMoney, "The stake matched so far on the trade's bet of step 1."},
    {"average_price", kTrade, kPrice,
     "The average matched price of this step's bets of the trade (weighted by stake); 0 when nothing "
     "is matched, empty when the step has no bet. In a later step's price use dbo.fn_BetProperty(@id_trade, "
     "1, 'avg_price') for the price of step 1."},
    {"original_price", kTrade, kPrice, "The price this step's last bet of the trade was first asked at."},
    {"original_size", kTrade, kMoney, "The stake this step's last bet of the trade was first asked for."},
    {"count_of_nbet", kTrade, kCount,
     "The trade's bets of this step, deleted ones included (0: the step has not bet in the trade yet)."},
    {"count_of_bets", kTrade, kCount, "The trade's bets that are not lapsed, voided or cancelled."},
    {"count_of_trade_bets", kTrade, kCount, "The same as @count_of_bets."},
    {"edge_price", kTrade, kPrice,
     "The price to close the trade at: the best lay price when its backs expose more than its lays, "
     "else the best back price."},
    {"edge_manual_price", kTrade, kPrice,
     "The same, counting the strategy's bets on the runner in this market (only the trade's once there "
     "is a trade)."},
    {"draw_price", kTrade, kPrice,
     "The price at which the trade's backs and lays break even (0 when it has none)."},
    {"draw_size", kTrade, kMoney,
     "The difference between the trade's back and lay stakes, as a positive amount."},
    {"edge_size", kTrade, kMoney,
     "Not computed in this installation: a condition or expression that uses it does not compile."},
    {"edge_manual_size", kTrade, kMoney,
     "Not computed in this installation: a condition or expression that uses it does not compile."},

    // Trade counters.
    {"count_of_market_trades", kCounts, kCount,
     "The strategy's trades in this market (deleted trades too when \"Deleted Trades Are Counted\" is on)."},
    {"count_of_market_open_trades", kCounts, kCount, "The strategy's open trades in this market."},
    {"count_of_selection_trades", kCounts, kCount, "The strategy's trades on this runner in this market."},
    {"count_of_selection_open_trades", kCounts, kCount, "The strategy's open trades on this runner."},
    {"count_of_selections", kCounts, kCount,
     "The runners of this market with a live trade of the strategy, this runner counted too."},
    {"market_tot_trades", kCounts, kCount, "The strategy's trades in this market that are not deleted."},
    {"market_matched_trades", kCounts, kCount, "Of those, the trades closed to further steps (status F)."},
    {"market_winning_trades", kCounts, kCount, "Of those, the trades with a net result above 0."},
    {"market_losing_trades", kCounts, kCount, "Of those, the trades with a net result below 0."},

    // The user's inputs and settings.
    {"manual_input_price", kInputs, kPrice,
     "The price the user entered for the runner in the main window's bet panel; 0 when none."},
    {"manual_input_size", kInputs, kMoney, "The stake the user entered there; 0 when none."},
    {"input_price", kInputs, kPrice,
     "The price entered in the price-input frame for the runner; 0 when none."},
    {"global_01", kInputs, "number",
     "The first of the eight numbers of the Options window's \"Global Numeric "
     "Variables\"."},
    {"global_02", kInputs, "number", "The second global number of the Options window."},
    {"global_03", kInputs, "number", "The third global number of the Options window."},
    {"global_04", kInputs, "number", "The fourth global number of the Options window."},
    {"global_05", kInputs, "number", "The fifth global number of the Options window."},
    {"global_06", kInputs, "number", "The sixth global number of the Options window."},
    {"global_07", kInputs, "number", "The seventh global number of the Options window."},
    {"global_08", kInputs, "number", "The eighth global number of the Options window (installed as 0.5)."},
};

}  // namespace

// The span covers static storage, so a caller may keep it and compare a note's group against its
// elements.
std::span<const std::string_view> VariableNoteGroups() {
    return kGroups;
}

// The whole table in written order, so the notes of one group come out together; a caller wanting
// one group filters by the group field.
std::span<const VariableNote> VariableNotes() {
    return kNotes;
}

// Linear scan over the table, one equalsNoCase comparison per entry, returning the first match;
// should two entries share a name the earlier one wins. A name given with its leading at sign, as
// conditions write it (@market_name), matches no entry, since no stored name has one; the caller
// removes it first.
const VariableNote* FindVariableNote(std::string_view name) {
    for (const VariableNote& n : kNotes)
        if (equalsNoCase(n.name, name)) return &n;
    // An unknown name gives nullptr rather than an empty note: edge_size is found, while price_20
    // is not, since that family has no 20.
    return nullptr;
}

}  // namespace tarvolen::core::strategy
