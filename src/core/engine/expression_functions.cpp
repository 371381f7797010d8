// The expression function library (see expression_functions.h for what each
// function answers). Every reader runs on the caller's connection through the
// per-connection statement store, so a rule that calls these functions for
// every runner of a market prepares nothing after its first evaluation.

#include "core/engine/expression_functions.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/engine/expr_statements.h"
#include "core/engine/price_ladder.h"

namespace tarvolen::core::engine {

namespace {

using Opt = std::optional<double>;

// numeric(18,2): half away from zero at two decimals, through the shared
// decimal helper. Values too large to carry decimals in a double pass as they are.
double money(double v) {
    // Non-finite values and magnitudes of 9e9 or more skip rounding and come back unchanged. For
    // example, 1e10 is returned exactly as given, while 12.345 goes through round2.
    if (!std::isfinite(v) || std::fabs(v) >= 9e9) return v;
    return round2(v);
}
// An empty optional stays empty. Any other value is rounded by the overload above.
Opt money(Opt v) {
    return v ? Opt(money(*v)) : std::nullopt;
}

// Property names and status words: case-insensitive, trailing blanks ignored.
bool is(std::string_view a, std::string_view b) {
    // Only `a` is right-trimmed. `b` is compared as given, so callers pass literals that have no
    // trailing blanks.
    return equalsNoCase(trimRight(a, " "), b);
}

// --- times -----------------------------------------------------------------

int64_t floorDiv(int64_t a, int64_t b) {
    // C++ division truncates toward zero, so one is subtracted when there is a remainder and the
    // signs differ. For example, floorDiv(-1, 60000) gives 0 - 1 = -1, not 0. Without this,
    // instants before the epoch would land in the wrong unit.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Unit boundaries crossed from a to b (datediff), for a unit of `unitMs`.
int64_t boundaries(db::DateTimeMs a, db::DateTimeMs b, int64_t unitMs) {
    // This counts boundaries crossed, not whole units elapsed. With unitMs 60000, going from
    // 10:00:59.900 to 10:01:00.100 gives 1 even though only 200 ms passed. The result is negative
    // when b is earlier than a.
    return floorDiv(b.time_since_epoch().count(), unitMs) - floorDiv(a.time_since_epoch().count(), unitMs);
}

// Absent or blank text gives nullopt without calling the parser. Text the parser rejects also ends
// as nullopt through parseDateTime's own optional.
std::optional<db::DateTimeMs> readDate(const std::optional<std::string>& text) {
    if (!text || trimRight(*text, " ").empty()) return std::nullopt;
    return db::parseDateTime(*text);
}

// --- bet steps -------------------------------------------------------------

Opt betProperty(sqlite3* db, int64_t trade, int64_t nbet, std::string_view prop) {
    // One query returns five columns: the newest row's Status (deleted rows included), the row
    // count, the count of live rows, and the live sums of Size and RequiredSize. The branches
    // below are tested in order and the first match wins.
    if (is(prop, "status")) {
        ExprQuery q(
            db,
            "SELECT (SELECT Status FROM tbl_Bets WHERE ID_Trade = ?1 AND nBet = ?2 ORDER BY ID DESC LIMIT 1),"
            " count(*), total(Deleted = 0),"
            " total(CASE WHEN Deleted = 0 THEN Size END), total(CASE WHEN Deleted = 0 THEN RequiredSize END)"
            " FROM tbl_Bets WHERE ID_Trade = ?1 AND nBet = ?2");
        q.bind(1, trade).bind(2, nbet);
        q.step();
        // A trade and step with no rows at all gives 0.
        if (q.getInt(1) == 0) return 0.0;
        // The newest row's status, trimmed and upper-cased, decides codes 1 ('N') and 6 ('S')
        // before any size is looked at.
        std::string newest = toUpper(trimRight(q.getOptText(0).value_or(""), " "));
        if (newest == "N") return 1.0;
        if (newest == "S") return 6.0;
        // total(Deleted = 0) counts the live rows, so a step whose rows are all deleted gives 5.
        if (q.getDouble(2) == 0) return 5.0;
        double matched = money(q.getDouble(3));
        double required = money(q.getDouble(4));
        // One cent or less outstanding counts as filled. For example, required 10.00 and matched
        // 9.99 give 0.01, so the result is 4. Overmatching also lands here because the difference
        // goes negative.
        if (money(required - matched) <= 0.01) return 4.0;
        // Code 3 needs some stake matched, less than required, and a newest status other than 'M'.
        // Code 2 takes what remains: nothing matched, or status 'M' with more than a cent still
        // open.
        if (matched > 0 && matched < required && newest != "M") return 3.0;
        return 2.0;
    }
    if (is(prop, "bid_type")) {
        // Only the newest live row is read. BidType 'B' maps to 0 and any other value maps to 1.
        // No live row gives nullopt.
        ExprQuery q(db,
                    "SELECT CASE WHEN BidType = 'B' THEN 0 ELSE 1 END FROM tbl_Bets"
                    " WHERE ID_Trade = ?1 AND nBet = ?2 AND Deleted = 0 ORDER BY ID DESC LIMIT 1");
        q.bind(1, trade).bind(2, nbet);
        return q.step() ? Opt(q.getDouble(0)) : std::nullopt;
    }
    // This is the size-weighted mean of live rows. For example, 2 at 3.0 and 6 at 4.0 give (6 +
    // 24) / 8 = 3.75. No live rows gives nullopt, and live rows whose sizes total zero give 0
    // instead of dividing.
    if (is(prop, "avg_price")) {
        ExprQuery q(db,
                    "SELECT count(*), total(Size), total(Size * Price) FROM tbl_Bets"
                    " WHERE ID_Trade = ?1 AND nBet = ?2 AND Deleted = 0");
        q.bind(1, trade).bind(2, nbet);
        q.step();
        if (q.getInt(0) == 0) return std::nullopt;
        double sizes = q.getDouble(1);
        return sizes == 0 ? 0.0 : money(q.getDouble(2) / sizes);
    }
    // The three size properties share one query. The EXISTS test is on tbl_Trades, so an unknown
    // trade gives nullopt. A known trade with no live rows for this step gives matched 0 from
    // total(), and empty required or remaining values because sum() of no rows is NULL.
    const bool sums = is(prop, "matched_size") || is(prop, "required_size") || is(prop, "remaining_size");
    if (sums) {
        ExprQuery q(db,
                    "SELECT EXISTS (SELECT 1 FROM tbl_Trades WHERE ID = ?1), total(Size), sum(RequiredSize),"
                    " sum(RequiredSize - ifnull(Size, 0)) FROM tbl_Bets"
                    " WHERE ID_Trade = ?1 AND nBet = ?2 AND Deleted = 0");
        q.bind(1, trade).bind(2, nbet);
        q.step();
        if (q.getInt(0) == 0) return std::nullopt;
        if (is(prop, "matched_size")) return money(q.getDouble(1));
        // Column 2 answers required_size and column 3 answers remaining_size. Because of
        // ifnull(Size, 0), a row with no matched size counts its whole RequiredSize as remaining.
        // For example, required 10 with size 4 leaves 6.
        return money(q.getOptDouble(is(prop, "required_size") ? 2 : 3));
    }
    if (is(prop, "original_price") || is(prop, "original_size")) {
        // The original values come from the oldest live row (ascending ID). required_price below
        // reads the newest live row instead.
        ExprQuery q(db,
                    "SELECT OriginalPrice, OriginalSize FROM tbl_Bets"
                    " WHERE ID_Trade = ?1 AND nBet = ?2 AND Deleted = 0 ORDER BY ID LIMIT 1");
        q.bind(1, trade).bind(2, nbet);
        if (!q.step()) return std::nullopt;
        return money(q.getOptDouble(is(prop, "original_price") ? 0 : 1));
    }
    if (is(prop, "required_price")) {
        ExprQuery q(db,
                    "SELECT RequiredPrice FROM tbl_Bets"
                    " WHERE ID_Trade = ?1 AND nBet = ?2 AND Deleted = 0 ORDER BY ID DESC LIMIT 1");
        q.bind(1, trade).bind(2, nbet);
        if (!q.step()) return std::nullopt;
        return money(q.getOptDouble(0));
    }
    // Any property name not matched above gives nullopt.
    return std::nullopt;
}

std::optional<std::string> betDateTime(sqlite3* db, int64_t trade, int64_t nbet, std::string_view prop) {
    // `prop` picks the column: "place" reads Data and "match" reads Matched_Date. Any other name
    // returns before the query runs.
    int col;
    if (is(prop, "place"))
        col = 0;
    else if (is(prop, "match"))
        col = 1;
    else
        return std::nullopt;
    // The oldest row is read whether or not it is deleted, since there is no Deleted filter.
    ExprQuery q(
        db, "SELECT Data, Matched_Date FROM tbl_Bets WHERE ID_Trade = ?1 AND nBet = ?2 ORDER BY ID LIMIT 1");
    q.bind(1, trade).bind(2, nbet);
    if (!q.step()) return std::nullopt;
    auto text = q.getOptText(col);
    // For an existing row with an empty or blank date, the fixed timestamp text is returned rather
    // than NULL.
    if (!text || trimRight(*text, " ").empty()) return std::string("2111-01-01 00:00:00.000");
    // Parseable text is rewritten into formatDateTime's layout. Text the parser rejects is passed
    // back exactly as stored.
    if (auto d = db::parseDateTime(*text)) return db::formatDateTime(*d);
    return text;
}

// --- trades ----------------------------------------------------------------

struct SideSums {
    int64_t bets = 0;
    std::optional<double> sizes;  // sum(Size), NULL when every size is empty
    // Unlike `sizes`, this is 0.0 when there are no rows or no sizes, so it can be used directly
    // in arithmetic.
    double sizesTotal = 0;
    double sizeTimesPrice = 0;
};

// `side` is bound as the text 'B' or 'L'. The row count lets callers tell "no bets on this side"
// apart from sums that are zero.
SideSums sideSums(sqlite3* db, int64_t trade, std::string_view side) {
    ExprQuery q(db,
                "SELECT count(*), sum(Size), total(Size), total(Size * Price) FROM tbl_Bets"
                " WHERE ID_Trade = ?1 AND Deleted = 0 AND BidType = ?2");
    q.bind(1, trade).bind(2, side);
    q.step();
    return {q.getInt(0), q.getOptDouble(1), q.getDouble(2), q.getDouble(3)};
}

// Every property first requires the trade row to exist, so an unknown trade gives nullopt even for
// unmatched_bets.
Opt tradeProperty(sqlite3* db, int64_t trade, std::string_view prop) {
    std::optional<double> netProfit;
    {
        ExprQuery q(db, "SELECT NetProfit FROM tbl_Trades WHERE ID = ?1");
        q.bind(1, trade);
        if (!q.step()) return std::nullopt;
        netProfit = q.getOptDouble(0);
    }
    // A NULL NetProfit is reported as 0.
    if (is(prop, "profit")) return money(netProfit.value_or(0));
    if (is(prop, "unmatched_bets")) {
        // This counts rows with status U or P whether or not they are deleted.
        ExprQuery q(db, "SELECT count(*) FROM tbl_Bets WHERE ID_Trade = ?1 AND Status IN ('U', 'P')");
        q.bind(1, trade);
        q.step();
        return static_cast<double>(q.getInt(0));
    }
    const bool back = is(prop, "back_size") || is(prop, "back_avg_price");
    const bool lay = is(prop, "lay_size") || is(prop, "lay_avg_price");
    // Names that are neither back_* nor lay_* stop here, before any bet query runs.
    if (!back && !lay) return std::nullopt;
    SideSums s = sideSums(db, trade, back ? "B" : "L");
    // No live bets on the side gives nullopt. The size properties use sum(), so a side whose sizes
    // are all NULL also gives nullopt. The average returns 0 when the sizes total zero.
    if (s.bets == 0) return std::nullopt;
    if (is(prop, "back_size") || is(prop, "lay_size")) return money(s.sizes);
    return s.sizesTotal == 0 ? 0.0 : money(s.sizeTimesPrice / s.sizesTotal);
}

// This solves for a price from the opposite side's live bets and the wanted profit, then passes it
// through fn_TickAdd with a step of 0. Example for side "l" with a back bet of 10 at 3.0 and
// profit 5: 30 / (10 + 5) = 2.00. Example for the other branch with a lay bet of 10 at 2.0 and
// profit 2: (20 + 2) / (10 - 2) = 2.75.
Opt priceToProfit(sqlite3* db, int64_t trade, double profit, std::string_view side) {
    profit = money(profit);
    double price;
    // Only "l" (any case, trailing blanks ignored) takes the back-bet branch. Every other side
    // text takes the lay-bet branch, including "b" and unknown words.
    if (is(side, "l")) {
        SideSums b = sideSums(db, trade, "B");
        if (b.bets == 0) return std::nullopt;
        double divisor = money(b.sizesTotal) + profit;
        // A zero divisor gives nullopt instead of dividing. For example, back stake 10 with profit
        // -10.
        if (divisor == 0) return std::nullopt;
        price = b.sizeTimesPrice / divisor;
    } else {
        SideSums l = sideSums(db, trade, "L");
        if (l.bets == 0) return std::nullopt;
        double divisor = money(l.sizesTotal) - profit;
        if (divisor == 0) return std::nullopt;
        price = (l.sizeTimesPrice + profit) / divisor;
    }
    return fn_TickAdd(money(price), 0);
}

// This gives the stake on the opposite side: the back stake plus profit for "l", and the lay stake
// minus profit otherwise. For example, back 10 with profit 5 gives 15, and lay 10 with profit 2
// gives 8. A side with no live bets gives nullopt.
Opt sizeToProfit(sqlite3* db, int64_t trade, double profit, std::string_view side) {
    profit = money(profit);
    if (is(side, "l")) {
        SideSums b = sideSums(db, trade, "B");
        if (b.bets == 0) return std::nullopt;
        return money(b.sizesTotal + profit);
    }
    SideSums l = sideSums(db, trade, "L");
    if (l.bets == 0) return std::nullopt;
    return money(l.sizesTotal - profit);
}

Opt tradeCount(sqlite3* db, int64_t race, int64_t horse, int64_t strategy, std::string_view status,
               int64_t pl) {
    // pl 0 counts any trade, 1 counts only positive NetProfit, and 2 counts only negative
    // NetProfit. Any other value gives nullopt.
    if (pl < 0 || pl > 2) return std::nullopt;
    std::string statuses = toUpper(trimRight(status, " "));
    // `status` is a set of letters. instr(?4, upper(Status)) > 0 accepts a trade whose status
    // occurs in it, so "OF" accepts O and F. Only the exact sets O, F, OF and FO skip the archive
    // table tbl_Trades_old.
    const bool liveOnly = statuses == "O" || statuses == "F" || statuses == "OF" || statuses == "FO";
    // The filters are written only for the keys given, so the indexes on
    // market, runner and strategy serve the archive as well.
    std::string where = " WHERE Deleted = 0 AND Status <> '' AND instr(?4, upper(Status)) > 0";
    // A zero key means no filter on that column. ?4 appears in every form of the text, so the
    // statement always has four parameter slots, and binding slots 1 to 3 still succeeds when
    // their filters are left out.
    if (race != 0) where += " AND ID_Race = ?1";
    if (horse != 0) where += " AND ID_Horse = ?2";
    if (strategy != 0) where += " AND ID_Strategy = ?3";
    if (pl == 1) where += " AND NetProfit > 0";
    if (pl == 2) where += " AND NetProfit < 0";
    // The same WHERE text, numbered parameters included, is reused in both subqueries, so one set
    // of bindings serves the live table and the archive.
    std::string sql = "SELECT (SELECT count(*) FROM tbl_Trades" + where + ")";
    if (!liveOnly) sql += " + (SELECT count(*) FROM tbl_Trades_old" + where + ")";
    ExprQuery q(db, sql);
    q.bind(1, race).bind(2, horse).bind(3, strategy).bind(4, statuses);
    q.step();
    return static_cast<double>(q.getInt(0));
}

// --- strategies ------------------------------------------------------------

int64_t strategyId(sqlite3* db, std::string_view name) {
    // The trimmed name is matched case-insensitively against Descr with its right blanks removed.
    // Duplicate names resolve to the lowest ID. No match gives -1, because min() over no rows is
    // NULL.
    ExprQuery q(db, "SELECT min(ID) FROM tbl_Strategies WHERE rtrim(Descr, ' ') = ?1 COLLATE NOCASE");
    q.bind(1, trimRight(name, " "));
    q.step();
    return q.isNull(0) ? -1 : q.getInt(0);
}

double capitalExpression(sqlite3* db, int64_t strategy) {
    // The strategy's 'capital' expression is evaluated through the SQL function fun_SqlExpr on
    // this same connection, so it runs inside the current statement's context.
    ExprQuery q(db, "SELECT fun_SqlExpr(?1, 0, 0, 0, 0, 'capital', 0)");
    q.bind(1, strategy);
    q.step();
    return q.getDouble(0);  // an empty result counts 0
}

Opt strategyProperty(sqlite3* db, int64_t strategy, std::string_view prop) {
    // Each name maps by position to one of the first fifteen columns of the query below. "trades"
    // and "settled_trades" both read Ct, which is why Ct is selected twice.
    static constexpr std::string_view kColumns[] = {"profit",
                                                    "liability",
                                                    "trades",
                                                    "settled_trades",
                                                    "requested_trades",
                                                    "settled_trades_total",
                                                    "winning_trades",
                                                    "winning_trades_total",
                                                    "today_trades",
                                                    "today_winning_trades",
                                                    "today_profit",
                                                    "winning_trades_row",
                                                    "losing_trades_row",
                                                    "winning_reset_row",
                                                    "losing_reset_row"};
    constexpr int kCount = static_cast<int>(std::size(kColumns));
    // Slots 0 to 14 hold the mapped columns. Slots kCount and kCount + 1 hold TotalPL and
    // TotalBFTaxes. Column kCount + 2, Last_Trade_Datestamp, is read separately as text.
    double values[kCount + 2];
    std::optional<std::string> lastTrade;
    {
        // Released before anything below runs: the capital expression may
        // call back into this library and need this very statement.
        ExprQuery q(
            db,
            "SELECT NetPL, liability, Ct, Ct, Ct_Req, Ct_Total, Ct_OK, Ct_OK_Total, Today_Trades,"
            " Today_Trades_Win, Today_Profit, Win_Row_Trades, Lose_Row_Trades, Win_Row_Reset, Lose_Row_Reset,"
            " TotalPL, TotalBFTaxes, Last_Trade_Datestamp FROM tbl_Strategies WHERE ID = ?1");
        q.bind(1, strategy);
        if (!q.step()) return std::nullopt;
        for (int i = 0; i < kCount + 2; ++i) values[i] = q.getDouble(i);
        lastTrade = q.getOptText(kCount + 2);
    }
    for (int i = 0; i < kCount; ++i) {
        if (is(prop, kColumns[i])) return money(values[i]);
    }
    const double netPL = values[0];
    const double liability = values[1];
    // historical_net_profit is TotalPL plus TotalBFTaxes, rounded after adding.
    if (is(prop, "historical_net_profit")) return money(values[kCount] + values[kCount + 1]);
    if (is(prop, "min_since_last_trade")) {
        auto last = readDate(lastTrade);
        // A missing or blank last-trade stamp falls back to the fixed date 2001-01-01, so the
        // answer is a large minute count rather than NULL.
        if (!last) last = db::parseDateTime("2001-01-01");
        // Minutes are counted up to local time here, while the race timings below count against
        // UTC.
        return static_cast<double>(boundaries(*last, db::nowLocal(db::sqlClock()), 60000));
    }
    if (is(prop, "capital") || is(prop, "initial_capital") || is(prop, "balance")) {
        // capital is the expression value plus NetPL, and balance also adds liability. For
        // example, an expression value of 1000, NetPL 50 and liability -20 give capital 1050 and
        // balance 1030. initial_capital is the expression value alone.
        double capital = capitalExpression(db, strategy);
        if (is(prop, "initial_capital")) return money(capital);
        if (is(prop, "capital")) return money(capital + netPL);
        return money(capital + netPL + liability);
    }
    if (is(prop, "active_trades")) {
        ExprQuery c(db,
                    "SELECT count(*) FROM tbl_Trades WHERE ID_Strategy = ?1 AND Status IN ('N', 'O', 'F')");
        c.bind(1, strategy);
        c.step();
        return static_cast<double>(c.getInt(0));
    }
    if (is(prop, "is_last_bet_partially_matched") || is(prop, "last_bet_profit")) {
        // The last bet comes from the archive table tbl_Bets_old. It is the newest by Data, then
        // by ID, skipping status 'C'.
        ExprQuery b(
            db,
            "SELECT Size, RequiredSize, ProfitLoss FROM tbl_Bets_old WHERE ID_Strategy = ?1 AND Status <> 'C'"
            " ORDER BY Data DESC, ID DESC LIMIT 1");
        b.bind(1, strategy);
        const bool found = b.step();
        if (is(prop, "last_bet_profit")) return found ? money(b.getOptDouble(2)) : std::nullopt;
        // No archived bet, or one with a NULL Size, gives 1. Otherwise the result is 0 when the
        // rounded Size reaches the rounded RequiredSize, else 1. For example, size 4 with required
        // 10 gives 1.
        if (!found || b.isNull(0)) return 1.0;
        return money(b.getDouble(0)) >= money(b.getDouble(1)) ? 0.0 : 1.0;
    }
    // The last_bet_* names read the newest row with status 'M' in the live tbl_Bets table, deleted
    // rows included.
    int col = is(prop, "last_bet_id_horse")  ? 0
              : is(prop, "last_bet_price")   ? 1
              : is(prop, "last_bet_id_race") ? 2
                                             : -1;
    if (col >= 0) {
        ExprQuery b(db,
                    "SELECT ID_Horse, Price, ID_Race FROM tbl_Bets WHERE ID_Strategy = ?1 AND Status = 'M'"
                    " ORDER BY ID DESC LIMIT 1");
        b.bind(1, strategy);
        return b.step() ? money(b.getOptDouble(col)) : std::nullopt;
    }
    // The last trade is the highest ID across both the live and archived trade tables.
    col = is(prop, "id_horse_last_trade") ? 0 : is(prop, "id_race_last_trade") ? 1 : -1;
    if (col >= 0) {
        ExprQuery t(db,
                    "SELECT ID_Horse, ID_Race FROM (SELECT ID, ID_Horse, ID_Race FROM tbl_Trades WHERE "
                    "ID_Strategy = ?1"
                    " UNION ALL SELECT ID, ID_Horse, ID_Race FROM tbl_Trades_old WHERE ID_Strategy = ?1)"
                    " ORDER BY ID DESC LIMIT 1");
        t.bind(1, strategy);
        return t.step() ? money(t.getOptDouble(col)) : std::nullopt;
    }
    return std::nullopt;
}

// --- markets ---------------------------------------------------------------

Opt favourite(sqlite3* db, int64_t race, int64_t indx, bool byOdd, bool desc) {
    // indx is 1-based and becomes OFFSET indx - 1, so indx 2 picks the second runner in the chosen
    // order. Zero or a negative indx gives nullopt.
    if (indx < 1) return std::nullopt;
    // The table is indexed as [byOdd][desc]. byOdd orders by QuotaBF and otherwise by order_index,
    // with ID breaking ties. Removed runners and runners without a positive QuotaBF are never
    // counted.
    static constexpr const char* kSql[2][2] = {
        {"SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ?1 AND Status <> 'REMOVED' AND QuotaBF > 0"
         " ORDER BY order_index, ID LIMIT 1 OFFSET ?2",
         "SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ?1 AND Status <> 'REMOVED' AND QuotaBF > 0"
         " ORDER BY order_index DESC, ID LIMIT 1 OFFSET ?2"},
        {"SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ?1 AND Status <> 'REMOVED' AND QuotaBF > 0"
         " ORDER BY QuotaBF, ID LIMIT 1 OFFSET ?2",
         "SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ?1 AND Status <> 'REMOVED' AND QuotaBF > 0"
         " ORDER BY QuotaBF DESC, ID LIMIT 1 OFFSET ?2"}};
    ExprQuery q(db, kSql[byOdd ? 1 : 0][desc ? 1 : 0]);
    q.bind(1, race).bind(2, indx - 1);
    return q.step() ? Opt(q.getDouble(0)) : std::nullopt;
}

Opt raceProperty(sqlite3* db, int64_t race, std::string_view prop, int64_t indx) {
    // The first seven columns are read as numbers. The last three are date text, read from columns
    // 7 to 9 of the query.
    std::optional<double> v[9];
    std::optional<std::string> start, inPlayStamp, actualStart;
    {
        ExprQuery q(
            db,
            "SELECT Distanza, in_play, numberOfWinners, turnInPlayEnabled, Overround_Back_W, Overround_Lay_W,"
            " TAM, Data, in_play_datestamp, StartDateStamp FROM tbl_Races WHERE ID = ?1");
        q.bind(1, race);
        if (!q.step()) return std::nullopt;
        for (int i = 0; i < 7; ++i) v[i] = q.getOptDouble(i);
        start = q.getOptText(7);
        inPlayStamp = q.getOptText(8);
        actualStart = q.getOptText(9);
    }
    // A NULL column becomes 0, except number_of_winners, which becomes 1. Only the overround and
    // tam values are rounded to cents.
    if (is(prop, "distance")) return v[0].value_or(0);
    if (is(prop, "in_play")) return v[1].value_or(0);
    if (is(prop, "number_of_winners")) return v[2].value_or(1);
    if (is(prop, "turn_in_play_enabled")) return v[3].value_or(0);
    if (is(prop, "overround_back")) return money(v[4].value_or(0));
    if (is(prop, "overround_lay")) return money(v[5].value_or(0));
    if (is(prop, "tam")) return money(v[6].value_or(0));
    // This counts boundaries from the current UTC time to the scheduled start, so the value turns
    // negative once the start has passed. For example, at 10:00:30 with a 10:02:00 start, minutes
    // gives 2. An unreadable start gives nullopt.
    if (is(prop, "seconds_to_the_start") || is(prop, "minutes_to_the_start")) {
        auto s = readDate(start);
        if (!s) return std::nullopt;
        const int64_t unit = is(prop, "seconds_to_the_start") ? 1000 : 60000;
        return static_cast<double>(boundaries(db::nowUtc(db::sqlClock()), *s, unit));
    }
    if (is(prop, "seconds_in_play")) {
        auto s = readDate(inPlayStamp);
        // A market with no in-play stamp reports 0 seconds in play.
        if (!s) return 0.0;
        return static_cast<double>(boundaries(*s, db::nowUtc(db::sqlClock()), 1000));
    }
    if (is(prop, "race_delay")) {
        auto actual = readDate(actualStart);
        // A missing actual start gives -1. Otherwise the result is the seconds from the scheduled
        // start to the actual start.
        if (!actual) return -1.0;
        auto s = readDate(start);
        if (!s) return std::nullopt;
        return static_cast<double>(boundaries(*s, *actual, 1000));
    }
    if (is(prop, "runners")) {
        ExprQuery q(db, "SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = ?1 AND Status <> 'REMOVED'");
        q.bind(1, race);
        q.step();
        return static_cast<double>(q.getInt(0));
    }
    if (is(prop, "id_horse_winner")) {
        ExprQuery q(db,
                    "SELECT ID_Horse FROM tbl_Races_Horses WHERE ID_Race = ?1 AND Status = 'WINNER' ORDER BY "
                    "ID LIMIT 1");
        q.bind(1, race);
        // The winner is the lowest-ID runner marked WINNER. A market with none gives 0.
        return q.step() ? q.getDouble(0) : 0.0;
    }
    // indx is used only by these four names. Each name selects one ordering in `favourite`.
    if (is(prop, "favourite_by_odd")) return favourite(db, race, indx, true, false);
    if (is(prop, "favourite_by_odd_desc")) return favourite(db, race, indx, true, true);
    if (is(prop, "favourite_by_bf")) return favourite(db, race, indx, false, false);
    if (is(prop, "favourite_by_bf_desc")) return favourite(db, race, indx, false, true);
    return std::nullopt;
}

// Milliseconds of a time of day 'HH:MM:SS' (as the date reader reads a time alone).
std::optional<int64_t> timeOfDay(std::string_view text) {
    // The base is parsed once. Subtracting it leaves the milliseconds since midnight. For example,
    // "09:30:00" gives 34,200,000.
    static const auto kBase = db::parseDateTime("1900-01-01");
    auto t = db::parseDateTime(text);
    // Text containing '-' is refused, so a value that carries a date, or a negative value, never
    // counts as a time of day.
    if (!t || trimRight(text, " ").find('-') != std::string_view::npos) return std::nullopt;
    return (*t - *kBase).count();
}

std::optional<bool> raceTimeBetween(sqlite3* db, int64_t race, std::string_view from, std::string_view to,
                                    int64_t timezone) {
    std::optional<std::string> startText;
    {
        ExprQuery q(db, "SELECT Data FROM tbl_Races WHERE ID = ?1");
        q.bind(1, race);
        if (!q.step()) return std::nullopt;
        startText = q.getOptText(0);
    }
    // A missing race gives nullopt. So does an unreadable start, from or to value.
    auto start = readDate(startText);
    auto fromMs = timeOfDay(from);
    auto toMs = timeOfDay(to);
    if (!start || !fromMs || !toMs) return std::nullopt;
    const int64_t ms = start->time_since_epoch().count();
    // The start's day is its instant floored to a whole day (86,400,000 ms). Flooring keeps starts
    // before the epoch on their own day.
    const int64_t day = floorDiv(ms, 86400000) * 86400000;
    // More hours than a calendar holds never reach the start's day.
    if (timezone < -1000000 || timezone > 1000000) return false;
    // The window runs from day + from + shift to day + to + shift, bounds included. For example, a
    // 14:00 start with from 13:00, to 15:00 and timezone 1 gives a window of 14:00 to 16:00, so
    // the result is true. A window whose from is after its to never matches. The bound above keeps
    // this product far inside int64.
    const int64_t shift = timezone * 3600000;
    return ms >= day + *fromMs + shift && ms <= day + *toMs + shift;
}

int64_t runnersCount(sqlite3* db, int64_t race, double lower, double upper) {
    // Both bounds are rounded to cents and BETWEEN includes them. Runners are counted whatever
    // their Status, and rows with a NULL QuotaBF never match. A lower bound above the upper bound
    // gives 0.
    ExprQuery q(db, "SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = ?1 AND QuotaBF BETWEEN ?2 AND ?3");
    q.bind(1, race).bind(2, money(lower)).bind(3, money(upper));
    q.step();
    return q.getInt(0);
}

// --- runners ---------------------------------------------------------------

Opt horseProperty(sqlite3* db, int64_t horse, std::string_view prop) {
    // Unknown names return before the query runs. Each known name reads one column of the runner
    // row, and a missing runner gives nullopt.
    int col = is(prop, "flag")                  ? 0
              : is(prop, "birth_year")          ? 1
              : is(prop, "days_since_last_run") ? 2
              : is(prop, "official_rating")     ? 3
                                                : -1;
    if (col < 0) return std::nullopt;
    ExprQuery q(
        db, "SELECT RedFlag, BirthYear, Days_Since_Last_Run, Official_Rating FROM tbl_Horses WHERE ID = ?1");
    q.bind(1, horse);
    if (!q.step()) return std::nullopt;
    return money(q.getDouble(col));
}

// The indx-th ladder row with money on the side: (price, amount).
std::optional<std::pair<double, double>> ladderPosition(sqlite3* db, int64_t race, int64_t horse, bool back,
                                                        int64_t indx) {
    // indx is 1-based, so OFFSET is indx - 1. Only rows with money on the requested side count.
    // Back rows run from the highest price down and lay rows from the lowest price up.
    if (indx < 1) return std::nullopt;
    ExprQuery q(
        db, back
                ? "SELECT Price, Back_Amount_Available FROM tbl_BFPrices WHERE ID_Race = ?1 AND ID_Horse = ?2"
                  " AND Back_Amount_Available > 0 ORDER BY Price DESC LIMIT 1 OFFSET ?3"
                : "SELECT Price, Lay_Amount_Available FROM tbl_BFPrices WHERE ID_Race = ?1 AND ID_Horse = ?2"
                  " AND Lay_Amount_Available > 0 ORDER BY Price LIMIT 1 OFFSET ?3");
    q.bind(1, race).bind(2, horse).bind(3, indx - 1);
    if (!q.step()) return std::nullopt;
    return std::make_pair(money(q.getDouble(0)), money(q.getDouble(1)));
}

// Numero without the letters A, B, C, D and X, as a whole number; 0 when the rest is not a number.
double clothNumber(const std::optional<std::string>& numero) {
    // The letters are removed wherever they appear. For example, "12A" and "1B2" both leave "12"
    // and give 12. Any other letter makes the text invalid, so "12E" gives 0.
    std::string rest;
    for (char c : numero.value_or("")) {
        char u = asciiUpper(c);
        if (u != 'A' && u != 'B' && u != 'C' && u != 'D' && u != 'X') rest += c;
    }
    rest = std::string(trim(rest, " "));
    if (rest.empty()) return 0;
    // A sign is accepted only as the first character. A second dot, or any other character, gives
    // 0.
    size_t i = (rest[0] == '+' || rest[0] == '-') ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < rest.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(rest[i])))
            digits = true;
        else if (rest[i] == '.' && !dot)
            dot = true;
        else
            return 0;
    }
    if (!digits) return 0;
    // The text has already been checked, so strtod reads all of it. trunc drops the fraction
    // toward zero: "3.7" gives 3 and "-2.5" gives -2.
    return std::trunc(std::strtod(rest.c_str(), nullptr));
}

bool weightInKilograms(sqlite3* db) {
    // The setting is read on every call. A missing row or a NULL value means false. Only a value
    // that CfgNumberToInt turns into 1 means true.
    ExprQuery q(db, "SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'weight_in_kilograms'");
    if (!q.step() || q.isNull(0)) return false;
    return db::CfgNumberToInt(q.getDouble(0)).value_or(0) == 1;
}

Opt raceHorseProperty(sqlite3* db, int64_t race, int64_t horse, std::string_view prop, int64_t indx) {
    // The ladder names read from ladderPosition, whose values are already rounded. indx picks the
    // ladder row.
    if (is(prop, "back_prices") || is(prop, "back_sizes")) {
        auto p = ladderPosition(db, race, horse, true, indx);
        if (!p) return std::nullopt;
        return is(prop, "back_prices") ? p->first : p->second;
    }
    if (is(prop, "lay_prices") || is(prop, "lay_sizes")) {
        auto p = ladderPosition(db, race, horse, false, indx);
        if (!p) return std::nullopt;
        return is(prop, "lay_prices") ? p->first : p->second;
    }
    // For rec_back_price, indx must be one of these ages. Its position selects column 8 + i. For
    // example, indx 15 is at position 6, so column 14 (QuotaBF15) is read. Any other indx gives
    // nullopt.
    static constexpr int kSnapshots[] = {1, 2, 3, 4, 5, 10, 15, 30, 60, 120, 180};
    int snapshot = -1;
    if (is(prop, "rec_back_price")) {
        for (int i = 0; i < static_cast<int>(std::size(kSnapshots)); ++i) {
            if (kSnapshots[i] == indx) snapshot = i;
        }
        if (snapshot < 0) return std::nullopt;
    }
    ExprQuery q(
        db,
        "SELECT QuotaBF, Total_Amount_Matched, Min_PriceW, Max_PriceW, Numero, Draw, Weight, Weight_unit,"
        " QuotaBF1, QuotaBF2, QuotaBF3, QuotaBF4, QuotaBF5, QuotaBF10, QuotaBF15, QuotaBF30, QuotaBF60,"
        " QuotaBF120, QuotaBF180 FROM tbl_Races_Horses WHERE ID_Race = ?1 AND ID_Horse = ?2");
    q.bind(1, race).bind(2, horse);
    // A runner missing from the market gives nullopt. Unknown names still run the query and give
    // nullopt at the end.
    if (!q.step()) return std::nullopt;
    if (snapshot >= 0) return money(q.getOptDouble(8 + snapshot));
    if (is(prop, "starting_price")) return money(q.getDouble(0));
    if (is(prop, "tam")) return money(q.getDouble(1));
    if (is(prop, "min_matched_price")) return money(q.getOptDouble(2));
    if (is(prop, "max_matched_price")) return money(q.getOptDouble(3));
    // The number is parsed by clothNumber and is not rounded.
    if (is(prop, "number")) return clothNumber(q.getOptText(4));
    if (is(prop, "draw")) return money(q.getOptDouble(5));
    if (is(prop, "weight")) {
        const double weight = q.getDouble(6);
        const std::string unit = q.getOptText(7).value_or("");
        // The unit must read pounds, pound or kg (case-insensitive, trailing blanks ignored). Any
        // other unit gives 0.
        const bool pounds = is(unit, "pounds") || is(unit, "pound");
        const bool kg = is(unit, "kg");
        constexpr double kKgPerPound = 0.45359237;
        if (!pounds && !kg) return 0.0;
        // With kilograms set, pounds are converted: 140 lb gives 63.50. Otherwise kilograms are
        // converted and truncated: 60 kg gives 132.28, truncated to 132. A weight already in the
        // wanted unit is only rounded.
        if (weightInKilograms(db)) return pounds ? money(weight * kKgPerPound) : money(weight);
        return kg ? std::trunc(money(weight / kKgPerPound)) : money(weight);
    }
    return std::nullopt;
}

Opt getPriceOrStake(sqlite3* db, int64_t race, int64_t horse, std::string_view side, int64_t indx,
                    bool price) {
    // Only "b" selects the back side. Any other side text reads the lay side.
    auto p = ladderPosition(db, race, horse, is(side, "b"), indx);
    if (!p) return std::nullopt;
    return price ? p->first : p->second;
}

Opt weightOfMoney(sqlite3* db, int64_t race, int64_t horse) {
    ExprQuery q(
        db,
        "SELECT B1_Amount, B2_Amount, B3_Amount, B4_Amount, B5_Amount, L1_Amount, L2_Amount, L3_Amount,"
        " L4_Amount, L5_Amount FROM tbl_Races_Horses WHERE ID_Race = ?1 AND ID_Horse = ?2");
    q.bind(1, race).bind(2, horse);
    if (!q.step()) return std::nullopt;
    // Levels 1 to 5 are weighted 1, 0.5, 0.25, 0.12 and 0.06. The result is the back share of the
    // weighted total. For example, B1 = 100 and L1 = 100 with everything else 0 gives 0.50.
    static constexpr double kWeights[] = {1, 0.5, 0.25, 0.12, 0.06};
    double back = 0, lay = 0;
    for (int i = 0; i < 5; ++i) {
        back += kWeights[i] * q.getDouble(i);
        lay += kWeights[i] * q.getDouble(5 + i);
    }
    // A zero weighted total gives nullopt instead of dividing.
    if (back + lay == 0) return std::nullopt;
    return money(back / (back + lay));
}

Opt stakeDiff(sqlite3* db, int64_t race, int64_t horse, double odd1, double odd2) {
    // The two prices may be given in either order. Both bounds are rounded to cents.
    double lo = money(std::min(odd1, odd2));
    double hi = money(std::max(odd1, odd2));
    // For each ladder row in range, this adds the available back amount minus our open lay stake
    // at that price, plus the available lay amount minus our open back stake. Open stakes come
    // from live P or U bets: RequiredSize minus matched Size, grouped by price rounded to cents so
    // they join the ladder rows at the same rounded price. For example, back 100, lay 50 and 20
    // open on lay give 130. No rows give 0 through total().
    ExprQuery q(db,
                "SELECT total(ifnull(p.Back_Amount_Available, 0) - ifnull(o.lay_open, 0)"
                " + ifnull(p.Lay_Amount_Available, 0) - ifnull(o.back_open, 0))"
                " FROM tbl_BFPrices p LEFT JOIN ("
                "SELECT round(RequiredPrice, 2) AS price,"
                " total(CASE WHEN BidType = 'L' THEN RequiredSize - ifnull(Size, 0) END) AS lay_open,"
                " total(CASE WHEN BidType = 'B' THEN RequiredSize - ifnull(Size, 0) END) AS back_open"
                " FROM tbl_Bets WHERE ID_Race = ?1 AND ID_Horse = ?2 AND Status IN ('P', 'U') AND Deleted = 0"
                " GROUP BY round(RequiredPrice, 2)) o ON o.price = round(p.Price, 2)"
                " WHERE p.ID_Race = ?1 AND p.ID_Horse = ?2 AND p.Price BETWEEN ?3 AND ?4");
    q.bind(1, race).bind(2, horse).bind(3, lo).bind(4, hi);
    q.step();
    return money(q.getDouble(0));
}

// --- SQL and C++ entry points -----------------------------------------------

int64_t argInt(sqlite3_value* v) {
    // SQLite converts the value by its usual rules, so text such as "12" reads as 12.
    return sqlite3_value_int64(v);
}
double argDouble(sqlite3_value* v) {
    return sqlite3_value_double(v);
}
std::string_view argText(sqlite3_value* v) {
    // The text is fetched before the byte count, the order SQLite requires for the length to
    // match. The view points into SQLite's memory and is valid only during this call.
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// The overload is chosen by the body's return type. An optional number becomes a double or NULL.
void result(sqlite3_context* ctx, Opt v) {
    if (v)
        sqlite3_result_double(ctx, *v);
    else
        sqlite3_result_null(ctx);
}
void result(sqlite3_context* ctx, std::optional<bool> v) {
    // A bool is returned to SQL as 1 or 0, and an empty value as NULL.
    if (v)
        sqlite3_result_int(ctx, *v ? 1 : 0);
    else
        sqlite3_result_null(ctx);
}
void result(sqlite3_context* ctx, int64_t v) {
    sqlite3_result_int64(ctx, v);
}
void result(sqlite3_context* ctx, const std::optional<std::string>& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, because the string is destroyed once the body's
    // result goes out of scope.
    if (v)
        sqlite3_result_text(ctx, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_null(ctx);
}

// Runs `body` for an SQL call: NULL for a NULL argument, errors reported to SQLite.
template <class Body>
void sqlCall(sqlite3_context* ctx, int argc, sqlite3_value** argv, Body body) {
    // Any NULL argument returns NULL before the body runs, so bodies never see a NULL value.
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    // Exceptions must not cross into SQLite's C callback, so they are turned into SQL errors here.
    // A DbError keeps its own SQLite code. Any other exception keeps the SQLITE_ERROR code set by
    // sqlite3_result_error.
    try {
        result(ctx, body(sqlite3_context_db_handle(ctx), argv));
    } catch (const db::DbError& e) {
        sqlite3_result_error(ctx, e.what(), -1);
        sqlite3_result_error_code(ctx, e.code());
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// Runs `body` for a C++ call, holding the connection's mutex.
template <class Body>
auto cppCall(Connection& conn, Body body) {
    sqlite3* db = conn.handle();
    // The connection's mutex is recursive, so a nested SQL call into this library on the same
    // thread can enter it again without blocking.
    sqlite3_mutex* m = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(m);
    struct Leave {
        sqlite3_mutex* m;
        // The destructor releases the mutex even when the body throws.
        ~Leave() { sqlite3_mutex_leave(m); }
    } leave{m};
    return body(db);
}

// Each entry holds the SQL name, the exact argument count SQLite will enforce, and the C callback.
struct SqlFunction {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// `#name` makes the SQL name match the C++ function name. Both lambdas capture nothing, so the
// outer one converts to the plain function pointer that SqlFunction needs.
#define TARVOLEN_SQL_FN(name, argc, expr)                                                                \
    {                                                                                                    \
#name, argc,                                                                                     \
            [](sqlite3_context * ctx, int n,                                                             \
               sqlite3_value**                                                                           \
                   argv) { sqlCall(ctx, n, argv, [](sqlite3* db, sqlite3_value** a) { return expr; }); } \
    }

// Each argument count must match the highest index the expression reads from `a`, because SQLite
// rejects calls with any other count.
const SqlFunction kFunctions[] = {
    TARVOLEN_SQL_FN(fn_BetProperty, 3, betProperty(db, argInt(a[0]), argInt(a[1]), argText(a[2]))),
    TARVOLEN_SQL_FN(fn_BetDateTime, 3, betDateTime(db, argInt(a[0]), argInt(a[1]), argText(a[2]))),
    TARVOLEN_SQL_FN(fn_TradeProperty, 2, tradeProperty(db, argInt(a[0]), argText(a[1]))),
    TARVOLEN_SQL_FN(fn_PriceToProfit, 3, priceToProfit(db, argInt(a[0]), argDouble(a[1]), argText(a[2]))),
    TARVOLEN_SQL_FN(fn_SizeToProfit, 3, sizeToProfit(db, argInt(a[0]), argDouble(a[1]), argText(a[2]))),
    TARVOLEN_SQL_FN(fn_TradeCount, 5,
                    tradeCount(db, argInt(a[0]), argInt(a[1]), argInt(a[2]), argText(a[3]), argInt(a[4]))),
    TARVOLEN_SQL_FN(fn_StrategyId, 1, strategyId(db, argText(a[0]))),
    TARVOLEN_SQL_FN(fn_StrategyProperty, 2, strategyProperty(db, argInt(a[0]), argText(a[1]))),
    TARVOLEN_SQL_FN(fn_RaceProperty, 3, raceProperty(db, argInt(a[0]), argText(a[1]), argInt(a[2]))),
    TARVOLEN_SQL_FN(fn_RaceTimeBetween, 4,
                    raceTimeBetween(db, argInt(a[0]), argText(a[1]), argText(a[2]), argInt(a[3]))),
    TARVOLEN_SQL_FN(fn_RunnersCount, 3, runnersCount(db, argInt(a[0]), argDouble(a[1]), argDouble(a[2]))),
    TARVOLEN_SQL_FN(fn_HorseProperty, 2, horseProperty(db, argInt(a[0]), argText(a[1]))),
    TARVOLEN_SQL_FN(fn_RaceHorseProperty, 4,
                    raceHorseProperty(db, argInt(a[0]), argInt(a[1]), argText(a[2]), argInt(a[3]))),
    TARVOLEN_SQL_FN(fn_GetPrice, 4,
                    getPriceOrStake(db, argInt(a[0]), argInt(a[1]), argText(a[2]), argInt(a[3]), true)),
    TARVOLEN_SQL_FN(fn_GetStake, 4,
                    getPriceOrStake(db, argInt(a[0]), argInt(a[1]), argText(a[2]), argInt(a[3]), false)),
    TARVOLEN_SQL_FN(fn_WOM, 2, weightOfMoney(db, argInt(a[0]), argInt(a[1]))),
    TARVOLEN_SQL_FN(fn_StakeDiff, 4,
                    stakeDiff(db, argInt(a[0]), argInt(a[1]), argDouble(a[2]), argDouble(a[3]))),
};

#undef TARVOLEN_SQL_FN

}  // namespace

// These C++ entry points call the same helpers as SQL, under the connection's mutex. Unlike
// sqlCall, they do no NULL check and let exceptions reach the caller.
std::optional<double> fn_BetProperty(Connection& db, int64_t idTrade, int64_t nbet, std::string_view prop) {
    return cppCall(db, [&](sqlite3* h) { return betProperty(h, idTrade, nbet, prop); });
}
std::optional<std::string> fn_BetDateTime(Connection& db, int64_t idTrade, int64_t nbet,
                                          std::string_view prop) {
    return cppCall(db, [&](sqlite3* h) { return betDateTime(h, idTrade, nbet, prop); });
}
std::optional<double> fn_TradeProperty(Connection& db, int64_t idTrade, std::string_view prop) {
    return cppCall(db, [&](sqlite3* h) { return tradeProperty(h, idTrade, prop); });
}
std::optional<double> fn_PriceToProfit(Connection& db, int64_t idTrade, double profit,
                                       std::string_view bidType) {
    return cppCall(db, [&](sqlite3* h) { return priceToProfit(h, idTrade, profit, bidType); });
}
std::optional<double> fn_SizeToProfit(Connection& db, int64_t idTrade, double profit,
                                      std::string_view bidType) {
    return cppCall(db, [&](sqlite3* h) { return sizeToProfit(h, idTrade, profit, bidType); });
}
std::optional<double> fn_TradeCount(Connection& db, int64_t idRace, int64_t idHorse, int64_t idStrategy,
                                    std::string_view status, int64_t pl) {
    return cppCall(db, [&](sqlite3* h) { return tradeCount(h, idRace, idHorse, idStrategy, status, pl); });
}
int64_t fn_StrategyId(Connection& db, std::string_view name) {
    return cppCall(db, [&](sqlite3* h) { return strategyId(h, name); });
}
std::optional<double> fn_StrategyProperty(Connection& db, int64_t idStrategy, std::string_view prop) {
    return cppCall(db, [&](sqlite3* h) { return strategyProperty(h, idStrategy, prop); });
}
std::optional<double> fn_RaceProperty(Connection& db, int64_t idRace, std::string_view prop, int64_t indx) {
    return cppCall(db, [&](sqlite3* h) { return raceProperty(h, idRace, prop, indx); });
}
std::optional<bool> fn_RaceTimeBetween(Connection& db, int64_t idRace, std::string_view timeFrom,
                                       std::string_view timeTo, int64_t timezone) {
    return cppCall(db, [&](sqlite3* h) { return raceTimeBetween(h, idRace, timeFrom, timeTo, timezone); });
}
int64_t fn_RunnersCount(Connection& db, int64_t idRace, double lowerPrice, double upperPrice) {
    return cppCall(db, [&](sqlite3* h) { return runnersCount(h, idRace, lowerPrice, upperPrice); });
}
std::optional<double> fn_HorseProperty(Connection& db, int64_t idHorse, std::string_view prop) {
    return cppCall(db, [&](sqlite3* h) { return horseProperty(h, idHorse, prop); });
}
std::optional<double> fn_RaceHorseProperty(Connection& db, int64_t idRace, int64_t idHorse,
                                           std::string_view prop, int64_t indx) {
    return cppCall(db, [&](sqlite3* h) { return raceHorseProperty(h, idRace, idHorse, prop, indx); });
}
std::optional<double> fn_GetPrice(Connection& db, int64_t idRace, int64_t idHorse, std::string_view bidType,
                                  int64_t indx) {
    return cppCall(db, [&](sqlite3* h) { return getPriceOrStake(h, idRace, idHorse, bidType, indx, true); });
}
std::optional<double> fn_GetStake(Connection& db, int64_t idRace, int64_t idHorse, std::string_view bidType,
                                  int64_t indx) {
    return cppCall(db, [&](sqlite3* h) { return getPriceOrStake(h, idRace, idHorse, bidType, indx, false); });
}
std::optional<double> fn_WOM(Connection& db, int64_t idRace, int64_t idHorse) {
    return cppCall(db, [&](sqlite3* h) { return weightOfMoney(h, idRace, idHorse); });
}
std::optional<double> fn_StakeDiff(Connection& db, int64_t idRace, int64_t idHorse, double odd1,
                                   double odd2) {
    return cppCall(db, [&](sqlite3* h) { return stakeDiff(h, idRace, idHorse, odd1, odd2); });
}

void registerExpressionFunctions(sqlite3* db) {
    // The statement store is attached before any function can run. The functions are registered
    // without SQLITE_DETERMINISTIC, which fits results that change with table contents and the
    // clock.
    attachExprStatements(db);
    for (const auto& f : kFunctions) {
        sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8, nullptr, f.fn, nullptr, nullptr, nullptr);
    }
}

}  // namespace tarvolen::core::engine
