/*
 * Builds the rows and texts of the strategies list and runs the list's two commands that change
 * strategies. fun_tbl_Strategies reads each strategy not deleted and turns its raw counters into
 * shown figures through the helpers above it: money, whole, ResetProgressText and LastTradeText.
 * It then reorders the rows by their Strategy text. SetStrategyActive and StopAndHedge write
 * Active to tbl_Strategies and to the strategy's rows in tbl_Strategies_defs together, so the two
 * tables agree. StopAndHedge then hedges each market of the strategy and clears its selections.
 */
#include "core/engine/strategies_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/engine/returns.h"

namespace tarvolen::core::engine {

namespace {

// numeric(18,2): what the list shows of a money column.
double money(const std::optional<double>& v) {
    // An absent value shows as 0; any other is rounded to cents, halves away from zero (2.345
    // gives 2.35, -2.345 gives -2.35).
    if (!v) return 0;
    return std::round(*v * 100.0) / 100.0;
}

// Drops the fraction toward zero (3.9 gives 3, -3.9 gives -3); an absent value gives 0.
int64_t whole(const std::optional<double>& v) {
    return v ? static_cast<int64_t>(std::trunc(*v)) : 0;
}

// The database compares texts without trailing blanks, so a text of blanks counts as empty.
bool isEmpty(const std::string& s) {
    // Also true for "", since find_first_not_of finds nothing there either.
    return s.find_first_not_of(' ') == std::string::npos;
}

// The database's NOCASE order (ASCII letters only).
bool lessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
            // Only 'A' to 'Z' are folded, so "abc" and "ABC" compare equal and bytes above 127
            // keep their own order.
            auto low = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : int(c); };
            return low(x) < low(y);
        });
}

// Puts a backslash before %, _ and the backslash itself, so the LIKE below, with ESCAPE '\',
// matches the typed text literally: "10%" only matches names that contain "10%".
std::string likeEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

const std::vector<std::string_view>& StrategiesListColumns() {
    // The order here follows the members of StrategyListRow.
    static const std::vector<std::string_view> columns = {"ID",
                                                          "Active",
                                                          "Strategy",
                                                          "Group Name",
                                                          "Liability",
                                                          "Trades",
                                                          "Avg Price",
                                                          "Trades won",
                                                          "Reset",
                                                          "P&L",
                                                          "Net P&L",
                                                          "Fees Last Round",
                                                          "P&L Last Round",
                                                          "Fees",
                                                          "Investment",
                                                          "R.O.I",
                                                          "Place bet error",
                                                          "Update bet error",
                                                          "Status",
                                                          "Td trades",
                                                          "Td won trades",
                                                          "Today Net P&L",
                                                          "Winning trades in a row",
                                                          "Losing trades in a row",
                                                          "Winning reset in a row",
                                                          "Losing reset in a row",
                                                          "Last Trade",
                                                          "xml"};
    return columns;
}

std::string ResetProgressText(double done, double total) {
    // Guards the division: done 3 with total 0 shows "(300.0%)".
    if (total == 0) total = 1;
    // numeric(18,1): half away from zero, then shown with its one decimal.
    const double percent = std::round(done / total * 100.0 * 10.0) / 10.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%.1f%%)", percent);
    return buf;
}

std::string LastTradeText(std::string_view t) {
    // Only the length and the separator positions are checked: '-' at 4 and 7, a blank or 'T' at
    // 10, ':' at 13.
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != ' ' && t[10] != 'T') || t[13] != ':')
        return {};
    // Month digits at 5 and 6; anything outside 1 to 12 gives "" instead of indexing the
    // abbreviations.
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    if (month < 1 || month > 12) return {};
    // The day is taken from characters 8–9 and the time from 11–18, so fractions of a second are
    // dropped.
    return db::MonthAbbreviation(unsigned(month)) + " " + std::string(t.substr(8, 2)) + " " +
           std::string(t.substr(11, 8));
}

std::vector<StrategyListRow> fun_tbl_Strategies(db::Connection& db, std::string_view strategyName) {
    // The column numbers read below are positions in this SELECT list, 0 for ID to 34 for
    // ResetRacesTotal; a column added in the middle shifts every later number. An empty name gives
    // the pattern '%%', which lists every strategy not deleted.
    auto st = db.prepare(
        "SELECT ID, Active, Descr, GroupNm, liability, Ct_Req, Ct_Total, Ct_OK_Total, NumReset, Ct, "
        "Open_Trades, "
        "Ct_OK, AvgPrice, MaxReset, PL, NetPL, TotalPL, TotalBFTaxes, BFTaxes, Investment, PlaceError, "
        "UpdateError, DeleteError, Today_Trades, Today_Trades_Win, Today_Profit, Win_Row_Trades, "
        "Lose_Row_Trades, "
        "Win_Row_Reset, Lose_Row_Reset, Last_Trade_Datestamp, Xml, ResetStatus, ResetRacesCt, "
        "ResetRacesTotal "
        "FROM tbl_Strategies WHERE Deleted = 0 AND Descr LIKE '%' || ?1 || '%' ESCAPE '\\' ORDER BY ID");
    st.bind(1, likeEscaped(strategyName));
    std::vector<StrategyListRow> rows;
    while (st.step()) {
        StrategyListRow r;
        auto num = [&](int c) { return st.getOptDouble(c); };
        r.id = st.getInt64(0);
        // Active may be stored as any number; a value that truncates to 0 (0.4, say) reads as
        // inactive.
        r.active = whole(num(1)) != 0;
        const int64_t resetStatus = whole(num(32));
        // The blank always follows the name; the progress text is added only while ResetStatus is
        // 1 or 2, with ResetRacesCt as the part done and ResetRacesTotal as the whole.
        r.strategy = st.getText(2) + " ";
        if (resetStatus == 1 || resetStatus == 2)
            r.strategy += ResetProgressText(num(33).value_or(0), num(34).value_or(0));
        r.groupName = st.getText(3);
        r.liability = money(num(4));
        const int64_t numReset = whole(num(8));
        // Ct_Req 3, Ct_Total 10, Ct_OK_Total 6 give "[3]  10/6  "; after a reset, with Ct 2,
        // Open_Trades 1 and Ct_OK 1, "3/1" is added.
        r.trades = "[" + std::to_string(whole(num(5))) + "]  " + std::to_string(whole(num(6))) + "/" +
                   std::to_string(whole(num(7))) + "  ";
        if (numReset != 0)
            r.trades += std::to_string(whole(num(9)) + whole(num(10))) + "/" + std::to_string(whole(num(11)));
        r.avgPrice = money(num(12));
        // This is Ct_OK, the current cycle's wins, not Ct_OK_Total.
        r.tradesWon = whole(num(11));
        r.reset = std::to_string(numReset) + "/" + std::to_string(whole(num(13)));
        r.pl = money(num(14));
        // The last round's P&L is the same PL value, and feesLastRound below is BFTaxes.
        r.plLastRound = r.pl;
        const double totalPl = num(16).value_or(0), totalFees = num(17).value_or(0);
        r.netPl = numReset == 0 ? money(num(15)) : money(totalPl + totalFees);
        r.feesLastRound = money(num(18));
        r.fees = numReset == 0 ? money(num(18)) : money(num(17));
        r.investment = money(num(19));
        // (TotalPL, else PL) + (TotalBFTaxes, else BFTaxes) over the investment (1 when none);
        // an empty sum gives 0.
        const std::optional<double> gain = num(16) ? num(16) : num(14);
        const std::optional<double> fees = num(17) ? num(17) : num(18);
        const double invested = num(19).value_or(0) == 0 ? 1.0 : *num(19);
        // If both the total and the round value of either the gain or the fees are absent, the ROI
        // is 0.
        r.roi = (gain && fees) ? (*gain + *fees) / invested : 0.0;
        r.placeBetError = st.getText(20);
        r.updateBetError = st.getText(21);
        const std::string deleteError = st.getText(22);
        // Blank-only error texts are passed over as empty, so a status of "   " falls through to
        // the next error or to "OK".
        r.status = !isEmpty(r.placeBetError)    ? r.placeBetError
                   : !isEmpty(r.updateBetError) ? r.updateBetError
                   : !isEmpty(deleteError)      ? deleteError
                                                : "OK";
        r.tdTrades = whole(num(23));
        r.tdWonTrades = whole(num(24));
        r.todayNetPl = money(num(25));
        r.winRowTrades = whole(num(26));
        r.loseRowTrades = whole(num(27));
        r.winRowReset = whole(num(28));
        r.loseRowReset = whole(num(29));
        r.lastTrade = LastTradeText(st.getText(30));
        r.xml = st.getText(31);
        rows.push_back(std::move(r));
    }
    // The rows leave SQL in ID order; the stable sort keeps that order among strategies whose
    // Strategy texts are equal when case is ignored.
    std::stable_sort(rows.begin(), rows.end(), [](const StrategyListRow& a, const StrategyListRow& b) {
        return lessNoCase(a.strategy, b.strategy);
    });
    return rows;
}

bool SetStrategyActive(db::Connection& db, int64_t strategyId, bool active) {
    // The read and both updates share one transaction, so Active is never changed while a reset
    // starts in between.
    db::Transaction tx(db);
    const auto status =
        db.queryDouble("SELECT ifnull(ResetStatus, -1) FROM tbl_Strategies WHERE ID = ?", strategyId);
    if (!status || *status != 0) return false;
    db.execute("UPDATE tbl_Strategies SET Active = ? WHERE ID = ?", active ? 1 : 0, strategyId);
    db.execute("UPDATE tbl_Strategies_defs SET Active = ? WHERE ID_Strategy = ?", active ? 1 : 0, strategyId);
    tx.commit();
    return true;
}

StopAndHedgeResult StopAndHedge(db::Connection& db, int64_t s) {
    StopAndHedgeResult result;
    // Once a step has failed, each later step is skipped. The first exception replaces the result,
    // which keeps that step's name and message.
    auto step = [&](const std::string& what, auto&& work) {
        if (!result.done) return;
        try {
            work();
        } catch (const std::exception& e) {
            result = {false, what, e.what()};
        }
    };
    // The deactivation commits on its own, so it stays even if a later hedge fails.
    step("deactivation of the strategy", [&] {
        db::Transaction tx(db);
        db.execute("UPDATE tbl_Strategies SET Active = 0 WHERE ID = ?", s);
        db.execute("UPDATE tbl_Strategies_defs SET Active = 0 WHERE ID_Strategy = ?", s);
        tx.commit();
    });
    std::vector<int64_t> markets;
    step("reading the strategy's markets", [&] {
        auto st = db.prepare(
            "SELECT DISTINCT ID_Race FROM tbl_Trades WHERE ID_Strategy = ? AND ID_Race IS NOT NULL ORDER BY "
            "ID_Race");
        st.bind(1, s);
        while (st.step()) markets.push_back(st.getInt64(0));
    });
    // Each market is its own step: a failure at one market names that market and leaves the later
    // markets unhedged, while earlier hedges stay done.
    for (int64_t market : markets)
        step("hedge of market " + std::to_string(market),
             [&] { sp_PrepareRunnerHedge(db, market, 0, s, "lapse", 0, 0); });
    // Only Selected and the two custom values are cleared here; the counters and returns are left
    // as they are.
    step("clearing the strategy's selections", [&] {
        db::Transaction tx(db);
        db.execute("UPDATE tbl_Races_Strategies SET Selected = 0 WHERE ID_Strategy = ?", s);
        db.execute(
            "UPDATE tbl_Races_Horses_Strategies SET Selected = 0, CustomValue1 = NULL, CustomValue2 = NULL "
            "WHERE ID_Strategy = ?",
            s);
        tx.commit();
    });
    return result;
}

}  // namespace tarvolen::core::engine
