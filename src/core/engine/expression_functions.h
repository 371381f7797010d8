#pragma once
// The expression function library: what strategy conditions and expressions
// (and the expression watcher) ask about a bet step, a trade, a strategy, a
// market and a runner. Each function is an SQLite function of the same name on
// every connection (users write `dbo.fn_BetProperty(@id_trade, 1, 'status')`;
// the rewriter strips `dbo.`) and a C++ call below with the same answer.
//
// Common rules
// - The functions only read, on the calling connection.
// - A property name is compared without regard to case, trailing blanks not
//   counting; a name not listed gives NULL.
// - A trade, strategy, market or runner that does not exist, or an index past
//   the end, gives NULL (any comparison with it is then false).
// - A NULL argument gives NULL.
// - Results of numeric(18,2) type are REAL rounded half away from zero to two
//   decimals (identifiers included); int results are INTEGER, bit results 0/1.
// - Numeric(18,2) arguments (profits, prices) are rounded to two decimals on
//   the way in, int arguments cut toward zero.
// - "Not deleted" means `Deleted` = 0. Bets are read from the live tbl_Bets,
//   trades from the live tbl_Trades, unless a function says otherwise.
// - Times: market start times and in-play stamps are UTC and are measured
//   against UTC now; trade stamps are local and measured against local now
//   (both from db::sqlClock()). Whole seconds and minutes between two times
//   count the boundaries crossed, as datediff does.
//
// Bet steps (bets of trade T with nBet = step)
// - fn_BetProperty(T, step, prop) -> numeric(18,2):
//   'bid_type' 0 when the newest bet not deleted is a back bet, else 1;
//   'avg_price' sum(Size*Price)/sum(Size) of the bets not deleted (0 when the
//   sizes add up to 0); 'matched_size' sum(Size), 0 when none;
//   'original_price'/'original_size' of the first bet not deleted (lowest ID);
//   'required_price' of the last (highest ID); 'required_size' sum(RequiredSize);
//   'remaining_size' sum(RequiredSize - Size); 'status' 0 no bet, 1 newest row
//   "N", 6 newest row "S", 5 no row left that is not deleted, 4 matched (sizes
//   within 0.01 of the required ones, or above), 3 partly matched (newest row
//   not "M"), 2 unmatched. The six size and price properties are NULL for a
//   trade that does not exist (trade 0 included).
// - fn_BetDateTime(T, step, prop) -> datetime text: 'place' `Data`, 'match'
//   `Matched_Date` of the step's first bet row; an empty date reads as
//   '2111-01-01 00:00:00.000'; NULL when the step has no bet row.
//
// Trades
// - fn_TradeProperty(T, prop) -> numeric(18,2): 'unmatched_bets' bets (deleted
//   or not) in status U or P; 'profit' NetProfit (0 when empty);
//   'back_size'/'lay_size' sum(Size) of the back/lay bets not deleted, NULL when
//   none; 'back_avg_price'/'lay_avg_price' their size-weighted price.
// - fn_PriceToProfit(T, profit, side) -> numeric(18,2): the price of the bet of
//   `side` that closes the trade for `profit`, on the ladder (fn_TickAdd(p, 0)):
//   side 'l' sum(back Size*Price)/(sum(back Size) + profit); any other side
//   (sum(lay Size*Price) + profit)/(sum(lay Size) - profit). NULL when the trade
//   has no bet of the side that is closed, or the divisor is 0.
// - fn_SizeToProfit(T, profit, side) -> numeric(18,2): that bet's stake: 'l'
//   sum(back Size) + profit, else sum(lay Size) - profit; NULL when no such bet.
// - fn_TradeCount(race, runner, strategy, statuses, pl) -> numeric(18,2): trades
//   not deleted (0 for race, runner or strategy means any) whose status letter
//   is in `statuses` ('OCFS'); 'O', 'F', 'OF', 'FO' count live trades only,
//   any other text live and archived ones; pl 0 all, 1 NetProfit > 0, 2 < 0,
//   other pl NULL.
//
// Strategies
// - fn_StrategyId(name) -> int: lowest ID whose Descr equals name, -1 if none.
// - fn_StrategyProperty(S, prop) -> numeric(18,2), from tbl_Strategies (empty
//   columns count 0): 'capital' capital expression (fun_SqlExpr 'capital') +
//   NetPL; 'initial_capital'; 'balance' capital + NetPL + liability; 'profit';
//   'liability'; 'trades'/'settled_trades' Ct; 'requested_trades' Ct_Req;
//   'settled_trades_total'; 'winning_trades'; 'winning_trades_total';
//   'active_trades' live trades in N, O or F; 'today_trades',
//   'today_winning_trades', 'today_profit'; 'winning_trades_row',
//   'losing_trades_row', 'winning_reset_row', 'losing_reset_row';
//   'min_since_last_trade' minutes from Last_Trade_Datestamp (2001-01-01 when
//   empty) to local now; 'historical_net_profit' TotalPL + TotalBFTaxes;
//   'is_last_bet_partially_matched' 0 when the newest archived bet (latest
//   Data) not in status C is fully matched, else 1 (also when none);
//   'last_bet_profit' its ProfitLoss; 'last_bet_id_horse', 'last_bet_price',
//   'last_bet_id_race' of the newest live bet in status M;
//   'id_horse_last_trade', 'id_race_last_trade' of the newest trade, live or
//   archived.
//
// Markets
// - fn_RaceProperty(R, prop, indx) -> numeric(18,2): 'distance', 'in_play',
//   'number_of_winners' (1 when empty), 'turn_in_play_enabled',
//   'seconds_to_the_start', 'minutes_to_the_start', 'seconds_in_play' (0 before
//   play), 'race_delay' (-1 before the actual start), 'overround_back',
//   'overround_lay', 'runners' (not REMOVED), 'tam', 'id_horse_winner' (0 when
//   none), 'favourite_by_odd'/'_desc' the indx-th runner (not removed, QuotaBF
//   above 0) by QuotaBF, 'favourite_by_bf'/'_desc' by order_index.
// - fn_RaceTimeBetween(R, from, to, tz) -> bit: 1 when the start lies between
//   the start's day + from + tz hours and the day + to + tz hours (times
//   'HH:MM:SS', both ends included).
// - fn_RunnersCount(R, lower, upper) -> int: runner rows, any status, with
//   QuotaBF between the bounds (included).
//
// Runners
// - fn_HorseProperty(H, prop) -> numeric(18,2): 'flag', 'birth_year',
//   'days_since_last_run', 'official_rating' (0 when empty).
// - fn_RaceHorseProperty(R, H, prop, indx) -> numeric(18,2): 'back_prices',
//   'back_sizes' (indx-th highest ladder price with money to back, its amount),
//   'lay_prices', 'lay_sizes' (indx-th lowest with money to lay),
//   'starting_price' QuotaBF, 'tam', 'min_matched_price', 'max_matched_price',
//   'number' (Numero without A, B, C, D, X; 0 when not a number), 'draw',
//   'weight' (in kilograms when the setting weight_in_kilograms is 1, else in
//   pounds; units "pound(s)" and "kg", any other 0; pounds are truncated to a
//   whole number), 'rec_back_price' the QuotaBF snapshot of minute indx (1 to
//   5, 10, 15, 30, 60, 120, 180; NULL for any other indx).
// - fn_GetPrice(R, H, side, indx), fn_GetStake(...) -> numeric(18,2): side 'b'
//   as 'back_prices'/'back_sizes', any other as 'lay_prices'/'lay_sizes'.
// - fn_WOM(R, H) -> numeric(18,2): W(B)/(W(B)+W(L)) with W = x1 + 0.5 x2 +
//   0.25 x3 + 0.12 x4 + 0.06 x5 over the five best back and lay amounts; NULL
//   when all ten are 0.
// - fn_StakeDiff(R, H, odd1, odd2) -> numeric(18,2): over the runner's ladder
//   rows priced between the two prices (included, in either order): money to
//   back less the unmatched stake of the system's own lay bets at that price,
//   plus money to lay less that of its own back bets (own bets: the runner's
//   in the market, any strategy, status P or U, not deleted); 0 when no row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

using db::Connection;

std::optional<double> fn_BetProperty(Connection& db, int64_t idTrade, int64_t nbet, std::string_view prop);
std::optional<std::string> fn_BetDateTime(Connection& db, int64_t idTrade, int64_t nbet,
                                          std::string_view prop);

std::optional<double> fn_TradeProperty(Connection& db, int64_t idTrade, std::string_view prop);
std::optional<double> fn_PriceToProfit(Connection& db, int64_t idTrade, double profit,
                                       std::string_view bidType);
std::optional<double> fn_SizeToProfit(Connection& db, int64_t idTrade, double profit,
                                      std::string_view bidType);
std::optional<double> fn_TradeCount(Connection& db, int64_t idRace, int64_t idHorse, int64_t idStrategy,
                                    std::string_view status, int64_t pl);

int64_t fn_StrategyId(Connection& db, std::string_view name);
std::optional<double> fn_StrategyProperty(Connection& db, int64_t idStrategy, std::string_view prop);

std::optional<double> fn_RaceProperty(Connection& db, int64_t idRace, std::string_view prop, int64_t indx);
std::optional<bool> fn_RaceTimeBetween(Connection& db, int64_t idRace, std::string_view timeFrom,
                                       std::string_view timeTo, int64_t timezone);
int64_t fn_RunnersCount(Connection& db, int64_t idRace, double lowerPrice, double upperPrice);

std::optional<double> fn_HorseProperty(Connection& db, int64_t idHorse, std::string_view prop);
std::optional<double> fn_RaceHorseProperty(Connection& db, int64_t idRace, int64_t idHorse,
                                           std::string_view prop, int64_t indx);
std::optional<double> fn_GetPrice(Connection& db, int64_t idRace, int64_t idHorse, std::string_view bidType,
                                  int64_t indx);
std::optional<double> fn_GetStake(Connection& db, int64_t idRace, int64_t idHorse, std::string_view bidType,
                                  int64_t indx);
std::optional<double> fn_WOM(Connection& db, int64_t idRace, int64_t idHorse);
std::optional<double> fn_StakeDiff(Connection& db, int64_t idRace, int64_t idHorse, double odd1, double odd2);

// Registers every function above as an SQL function (and the connection's statement store).
void registerExpressionFunctions(sqlite3* db);

}  // namespace tarvolen::core::engine
