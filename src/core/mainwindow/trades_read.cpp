/*
 * Builds the trades grid rows for one market or for every market of its event. Each read runs one
 * cached statement, picked by whether cancelled trades are hidden, that returns each trade with
 * its strategy, runner, market runner row and live-bet aggregates. readTrades turns every result
 * row into the 44 cells in kNames order and uses its src column to apply the live or the archive
 * rules. ReadMainTrades first asks EventHasArchivedTrades which entry point to call, then drops
 * cancelled rows and caps the count. Sizes go through Cents, so every size test compares whole
 * cents.
 */
#include "core/mainwindow/trades_read.h"

#include <array>
#include <cstdio>

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/result_columns.h"
#include "core/mainwindow/trade_row_fields.h"

namespace tarvolen::core::mainwindow {

namespace {

using core::Decimal;

// Column titles indexed by TradeColumn, so entry i is the header of cell r[i]. Adding a column
// means changing the enum, this list and readTrades together; the array length is fixed by
// kTradeColumnCount.
constexpr std::array<std::string_view, kTradeColumnCount> kNames = {
    "ID trade",
    "del",
    "Trade",
    "Strategy",
    "Placed",
    "Back Size",
    "Back Price",
    "Lay Size",
    "Lay Price",
    "P&L",
    "arrive",
    "silk",
    "note",
    "Status",
    "Hedge Request",
    "Investment",
    "Matched Back Size",
    "Matched Lay Size",
    "LP",
    "Min Price",
    "Max Price",
    "Num",
    "Round",
    "Return",
    "Liability",
    "Error",
    "Cancel",
    "Hedge",
    "Persistence Back",
    "Persistence Lay",
    "Required Size Back",
    "Required Size Lay",
    "show_persistence_back",
    "show_persistence_lay",
    "Market Type",
    "TotalBetsCountBack",
    "TotalBetsCountLay",
    "TotalSPBetsCountBack",
    "TotalSPBetsCountLay",
    "TotalSPLBetsCountBack",
    "TotalSPLBetsCountLay",
    "ID_Horse",
    "ID_Race",
    "Datestamp",
};

// Whether a trade is listed when the cancelled ones are hidden: not one whose status word (its
// error, else its status) reads "Cancelled". The first term is the condition of the partial indexes
// of the listed trades: a late day's cancelled trades, each with the log of its bets in its note,
// are then not read at every tick only to be dropped.
#define TARVOLEN_TRADE_LISTED                                                                     \
    "(Status IS NOT 'C' OR Error IS NOT NULL) AND NOT (CASE WHEN Error IS NOT NULL THEN Error = " \
    "'Cancelled' COLLATE NOCASE ELSE ifnull(Status, '') COLLATE NOCASE IN ('C', 'Cancelled') END)"
// The markets of the event of :race (the market itself also when it has no event), their trades
// (live, and archived when :archive is 1, each row marked with its source), and per trade its
// runner, strategy and the figures of its live bets. A trade whose strategy row is gone is left out.
// The silk is the runner's in the trade's own market (its number there and its silk go together),
// never the runner identity's: every refresh of any market of the runner writes that market's silk
// file there, and in a race whose silks go by number that picture is another runner's here.
// The trades are looked up market by market (CROSS JOIN keeps that order): read as `IN ev`, the
// planner may choose to scan every trade of the day, which grows at every tick as the day goes on.
// clang-format off
#define TARVOLEN_TRADES_SQL(LISTED)                                                                        \
    "WITH ev(ID) AS (SELECT ID FROM tbl_Races WHERE EventId = (SELECT EventId FROM tbl_Races "             \
    "WHERE ID = :race) OR ID = :race), "                                                                   \
    "t AS (SELECT 0 AS src, T.ID, Datestamp, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Back_Size, "   \
    "Back_AvgPrice, Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, Status, HedgeRequest, Deleted, "   \
    "SP, MinPrice, MaxPrice, NumReset, Hedge_Size, Persistence_Back, Persistence_lay, Error, market_type " \
    "FROM ev CROSS JOIN tbl_Trades T ON T.ID_Race = ev.ID "                                                \
    "WHERE (:whole = 1 OR ID_Race = :race) AND " LISTED " "                                                \
    "UNION ALL "                                                                                           \
    "SELECT 1, T.ID, Datestamp, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Back_Size, Back_AvgPrice, " \
    "Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, Status, HedgeRequest, Deleted, SP, MinPrice, "    \
    "MaxPrice, NumReset, Hedge_Size, Persistence_Back, Persistence_lay, Error, market_type "               \
    "FROM ev CROSS JOIN tbl_Trades_old T ON T.ID_Race = ev.ID "                                            \
    "WHERE :archive = 1 AND (:whole = 1 OR ID_Race = :race) AND " LISTED ") "                              \
    "SELECT t.src, t.ID, t.Datestamp, t.Back_Size, t.Back_AvgPrice, t.Lay_Size, t.Lay_AvgPrice, "          \
    "t.NetProfit, t.Liability, t.note, t.Status, t.HedgeRequest, t.Deleted, t.SP, t.MinPrice, "            \
    "t.MaxPrice, t.NumReset, t.Hedge_Size, t.Persistence_Back, t.Persistence_lay, t.Error, "               \
    "t.market_type, t.ID_Strategy, St.Descr, H.Nome, RH.silkpath, RH.Numero, RH.ID_Horse, RH.ID_Race, "    \
    "ifnull(b.nb, 0) AS nb, ifnull(b.nl, 0) AS nl, b.reqb, b.reql, b.avgb, b.avgl, "                       \
    "ifnull(b.mocb, 0) AS mocb, ifnull(b.mocl, 0) AS mocl, ifnull(b.locb, 0) AS locb, "                    \
    "ifnull(b.locl, 0) AS locl "                                                                           \
    "FROM t JOIN tbl_Strategies St ON St.ID = t.ID_Strategy "                                              \
    "LEFT JOIN tbl_Races_Horses RH ON RH.ID = t.id_race_horse "                                            \
    "LEFT JOIN tbl_Horses H ON H.ID = t.ID_Horse "                                                         \
    "LEFT JOIN (SELECT ID_Trade, sum(BidType = 'B') AS nb, sum(BidType = 'L') AS nl, "                     \
    "sum(CASE WHEN BidType = 'B' THEN RequiredSize END) AS reqb, "                                         \
    "sum(CASE WHEN BidType = 'L' THEN RequiredSize END) AS reql, "                                         \
    "avg(CASE WHEN BidType = 'B' THEN RequiredPrice END) AS avgb, "                                        \
    "avg(CASE WHEN BidType = 'L' THEN RequiredPrice END) AS avgl, "                                        \
    "sum(BidType = 'B' AND OrderType = 'MARKET_ON_CLOSE') AS mocb, "                                       \
    "sum(BidType = 'L' AND OrderType = 'MARKET_ON_CLOSE') AS mocl, "                                       \
    "sum(BidType = 'B' AND OrderType = 'LIMIT_ON_CLOSE') AS locb, "                                        \
    "sum(BidType = 'L' AND OrderType = 'LIMIT_ON_CLOSE') AS locl "                                         \
    "FROM tbl_Bets WHERE Deleted = 0 AND ID_Trade IN (SELECT ID FROM t) GROUP BY ID_Trade) b "             \
    "ON b.ID_Trade = t.ID "                                                                                \
    "WHERE :strategy = 0 OR :whole = 1 OR t.ID_Strategy = :strategy "                                      \
    "ORDER BY t.ID DESC"
// clang-format on
constexpr const char* kTradesSql = TARVOLEN_TRADES_SQL("1");
// The two texts differ only in the filter on both branches of t: "1" keeps every trade, the listed
// form drops cancelled ones before the bet aggregate runs. Examples: Status 'C' with Error NULL is
// dropped; Status 'F' with Error 'cancelled' is dropped (NOCASE); Status 'C' with Error 'Timeout'
// is kept, matching statusWord, which lets the error win.
constexpr const char* kListedTradesSql = TARVOLEN_TRADES_SQL(TARVOLEN_TRADE_LISTED);
#undef TARVOLEN_TRADES_SQL
#undef TARVOLEN_TRADE_LISTED

// Result column names in the exact order of the final SELECT, so kCol["name"] yields its index.
// kCol.check(st) runs against the statement before the first step.
constexpr auto kCol = db::Columns(
    // The trade (src 1: from the archive).
    "src", "ID", "Datestamp", "Back_Size", "Back_AvgPrice", "Lay_Size", "Lay_AvgPrice", "NetProfit",
    "Liability", "note", "Status", "HedgeRequest", "Deleted", "SP", "MinPrice", "MaxPrice", "NumReset",
    "Hedge_Size", "Persistence_Back", "Persistence_lay", "Error", "market_type", "ID_Strategy",
    // Its strategy, runner and market runner row.
    "Descr", "Nome", "silkpath", "Numero", "ID_Horse", "ID_Race",
    // Its live bets, by side: how many, the required sizes, the average required prices, and how
    // many are on-close orders (market and limit).
    "nb", "nl", "reqb", "reql", "avgb", "avgl", "mocb", "mocl", "locb", "locl");

// NULL reads as 0.0, so a trade with no live bets on a side (reqb and avgb NULL from the LEFT
// JOIN) gets a required size and bet price of 0.
double dbl(const db::Statement& st, int col) {
    return st.isNull(col) ? 0.0 : st.getDouble(col);
}
// A money amount held with its two decimals.
double money(int64_t cents) {
    // For example, 250 cents gives 2.5.
    return static_cast<double>(cents) / 100.0;
}

// A non-NULL Error is shown as the status. Otherwise the one-letter codes map case-insensitively:
// 'o' becomes "Open", and 'C' becomes "Cancelled". Any other status text is returned unchanged.
std::string statusWord(const db::Statement& st) {
    if (!st.isNull(kCol["Error"])) return st.getText(kCol["Error"]);
    const std::string s = st.getText(kCol["Status"]);
    if (equalsNoCase(s, "C")) return "Cancelled";
    if (equalsNoCase(s, "F")) return "Closed";
    if (equalsNoCase(s, "O")) return "Open";
    if (equalsNoCase(s, "S")) return "Settled";
    return s;
}

// One side's figures: matched M and required R in cents, and whether it has an on-close bet.
struct Side {
    // The trade's own Back_Size or Lay_Size, in cents.
    int64_t matched = 0;
    // Sum of RequiredSize over the live bets on this side, in cents; 0 when there are none.
    int64_t required = 0;
    // Set when at least one live bet on this side is MARKET_ON_CLOSE or LIMIT_ON_CLOSE.
    bool onClose = false;
    // The size shown: the matched size when there is one, else the required size.
    int64_t shown() const { return matched > 0 ? matched : required; }
    // A side with no required size never counts. Required 500 with matched 200 is true; required
    // 500 with matched 500 is false.
    bool partlyUnmatched() const { return required > 0 && matched < required; }
};

// The size text of one side: " (40%) 2.00€" by the live rules, "2.00€ (40%)" by the archive rules.
std::string sizeText(const Side& s, bool archived, const std::string& symbol, const std::string& sep) {
    // The amount is the matched size, or the required size when nothing is matched. It is followed
    // directly by the currency symbol.
    const std::string size = WithDecimalSeparator(MoneyText(money(s.shown())), sep) + symbol;
    // The percentage appears only when required differs from matched. Live rows with an on-close
    // bet skip it; archived rows show it regardless.
    const bool percent = s.required > 0 && s.required != s.matched && (archived || !s.onClose);
    const std::string p =
        percent ? " (" + std::to_string(s.matched * 100 / s.required) + "%)" : std::string();
    // Without a percentage, the live form still starts with the separating space (" 2.00€"), while
    // the archive form is the bare size.
    return archived ? size + p : p + " " + size;
}

// withArchive binds :archive = 1 so the tbl_Trades_old branch contributes rows, each marked src 1.
ReadResult readTrades(db::Connection& db, const TradesArgs& a, bool withArchive) {
    ReadResult out;
    out.columns = TradeColumnNames();
    // The statement comes from the connection's cache, so it is reset on both exits to leave it
    // ready for the next call.
    auto& st = db.cached(a.hideCancelled ? kListedTradesSql : kTradesSql);
    // :strategy 0 or :whole 1 turns off the strategy filter. :whole 1 also takes every market of
    // the event instead of :race alone.
    st.bind(":race", a.raceId)
        .bind(":whole", a.wholeEvent ? 1 : 0)
        .bind(":archive", withArchive ? 1 : 0)
        .bind(":strategy", a.strategyId);
    // If check, step or any getter throws, the statement is reset and the exception rethrown.
    try {
        kCol.check(st);
        while (st.step()) {
            std::vector<Cell> r(kTradeColumnCount);
            const bool archived = st.getInt64(kCol["src"]) == 1;
            Side back, lay;
            back.matched = Cents(dbl(st, kCol["Back_Size"]));
            lay.matched = Cents(dbl(st, kCol["Lay_Size"]));
            back.required = Cents(dbl(st, kCol["reqb"]));
            lay.required = Cents(dbl(st, kCol["reql"]));
            back.onClose = st.getInt64(kCol["mocb"]) + st.getInt64(kCol["locb"]) > 0;
            lay.onClose = st.getInt64(kCol["mocl"]) + st.getInt64(kCol["locl"]) > 0;
            const std::string status = statusWord(st);
            // Taken from the status word, so an Error text other than "Open" or "Closed" turns off
            // both Cancel and Hedge.
            const bool openOrClosed = equalsNoCase(status, "Open") || equalsNoCase(status, "Closed");
            // A NULL HedgeRequest counts as requested; only a stored non-NULL 0 means no request.
            const bool hedgeRequested =
                st.isNull(kCol["HedgeRequest"]) || st.getInt64(kCol["HedgeRequest"]) != 0;

            // The trade's stored average wins unless it is NULL or 0 in cents. Otherwise the
            // average RequiredPrice of the side's live bets is used, or 0. Example: Back_AvgPrice
            // NULL with avgb 3.5 gives 3.5.
            auto price = [&](int avgCol, int betsAvgCol) -> double {
                if (!st.isNull(avgCol) && Cents(st.getDouble(avgCol)) != 0) return st.getDouble(avgCol);
                return dbl(st, betsAvgCol);
            };
            const double backPrice = price(kCol["Back_AvgPrice"], kCol["avgb"]);
            const double layPrice = price(kCol["Lay_AvgPrice"], kCol["avgl"]);

            r[kTradeId] = std::to_string(st.getInt64(kCol["ID"]));
            // 1 only for a stored 1; NULL or any other value shows 0.
            r[kTradeDel] = int64_t{!st.isNull(kCol["Deleted"]) && st.getInt64(kCol["Deleted"]) == 1 ? 1 : 0};
            r[kTradeRunner] = StoredCell(st, kCol["Nome"]);
            // The strategy id, ") " and the strategy description, e.g. "7) " followed by the
            // description.
            r[kTradeStrategy] =
                std::to_string(st.getInt64(kCol["ID_Strategy"])) + ") " + st.getText(kCol["Descr"]);
            r[kTradePlaced] = PlacedText(st.getText(kCol["Datestamp"]));
            r[kTradeBackSize] = sizeText(back, archived, a.symbol, a.decimalSeparator);
            r[kTradeBackPrice] = backPrice;
            r[kTradeLaySize] = sizeText(lay, archived, a.symbol, a.decimalSeparator);
            r[kTradeLayPrice] = layPrice;
            // A NULL profit shows as whole 0 instead of an empty cell.
            r[kTradePnl] = StoredCellOr0(st, kCol["NetProfit"]);
            // Always written empty here.
            r[kTradeArrive] = std::string();
            r[kTradeSilk] = st.getText(kCol["silkpath"]);
            r[kTradeNote] = st.getText(kCol["note"]);
            r[kTradeStatus] = status;
            r[kTradeHedgeRequest] = StoredCell(st, kCol["HedgeRequest"]);
            // The liability is negated; the zero test keeps a 0 liability from becoming -0.0. For
            // example, Liability 12.5 gives -12.5.
            r[kTradeInvestment] = dbl(st, kCol["Liability"]) == 0 ? 0.0 : -dbl(st, kCol["Liability"]);
            r[kTradeMatchedBackSize] = money(back.matched);
            r[kTradeMatchedLaySize] = money(lay.matched);
            r[kTradeLp] = StoredCellOr0(st, kCol["SP"]);
            r[kTradeMinPrice] = StoredCellOr0(st, kCol["MinPrice"]);
            r[kTradeMaxPrice] = StoredCellOr0(st, kCol["MaxPrice"]);
            r[kTradeNum] = st.getText(kCol["Numero"]);
            r[kTradeRound] = StoredCellOr0(st, kCol["NumReset"]);
            // Shown size times (price − 1), computed in Decimal. Back 2.00 at 3.5 gives 5.0
            // return; lay 2.00 at 4.0 gives 6.0 liability.
            auto profit = [](const Side& s, double p) {
                return (Decimal::fromDouble(money(s.shown())) *
                        (Decimal::fromDouble(p) - Decimal::fromInt(1)))
                    .toDouble();
            };
            r[kTradeReturn] = profit(back, backPrice);
            r[kTradeLiability] = profit(lay, layPrice);
            r[kTradeError] = st.getText(kCol["Error"]);
            // Counts of all live bets and of the on-close ones, used by the live Cancel test.
            const int64_t bets = st.getInt64(kCol["nb"]) + st.getInt64(kCol["nl"]);
            const int64_t onCloseBets = st.getInt64(kCol["mocb"]) + st.getInt64(kCol["mocl"]) +
                                        st.getInt64(kCol["locb"]) + st.getInt64(kCol["locl"]);
            const bool unmatched = back.partlyUnmatched() || lay.partlyUnmatched();
            if (archived) {
                // Archive Cancel: open or closed, some side partly unmatched, and no hedge
                // requested; on-close bets play no part.
                r[kTradeCancel] = int64_t{openOrClosed && unmatched && !hedgeRequested ? 1 : 0};
                r[kTradeHedge] = int64_t{0};
                // The persistence text is blanked when the stored matched size is present and 0 in
                // cents. A NULL size still shows the text.
                auto persistence = [&](int sizeCol, int textCol) {
                    if (!st.isNull(sizeCol) && Cents(st.getDouble(sizeCol)) == 0) return std::string();
                    return st.getText(textCol);
                };
                r[kTradePersistenceBack] = persistence(kCol["Back_Size"], kCol["Persistence_Back"]);
                r[kTradePersistenceLay] = persistence(kCol["Lay_Size"], kCol["Persistence_lay"]);
                r[kTradeShowPersistenceBack] = int64_t{0};
                r[kTradeShowPersistenceLay] = int64_t{0};
            } else {
                // Live Cancel needs at least one live bet that is not on-close, and ignores
                // HedgeRequest. Example: two back bets, both MARKET_ON_CLOSE, give 0.
                r[kTradeCancel] = int64_t{openOrClosed && unmatched && bets != onCloseBets ? 1 : 0};
                const bool hedgeSize =
                    !st.isNull(kCol["Hedge_Size"]) && Cents(st.getDouble(kCol["Hedge_Size"])) != 0;
                // Hedge needs a non-zero Hedge_Size in cents and HedgeRequest stored as 0.
                r[kTradeHedge] = int64_t{openOrClosed && hedgeSize && !hedgeRequested ? 1 : 0};
                r[kTradePersistenceBack] = st.getText(kCol["Persistence_Back"]);
                r[kTradePersistenceLay] = st.getText(kCol["Persistence_lay"]);
                const bool cancelled = equalsNoCase(status, "Cancelled");
                auto show = [&](const Side& s) {
                    // Live rows flag persistence only when not cancelled and the side's required
                    // size differs from its matched size.
                    return int64_t{!cancelled && s.required != 0 && s.required != s.matched ? 1 : 0};
                };
                r[kTradeShowPersistenceBack] = show(back);
                r[kTradeShowPersistenceLay] = show(lay);
            }
            // Required sizes go back to amounts from cents, so they match the cent precision of
            // the size texts.
            r[kTradeRequiredSizeBack] = money(back.required);
            r[kTradeRequiredSizeLay] = money(lay.required);
            r[kTradeMarketType] = st.getText(kCol["market_type"]);
            r[kTradeBetsBack] = st.getInt64(kCol["nb"]);
            r[kTradeBetsLay] = st.getInt64(kCol["nl"]);
            r[kTradeSpBetsBack] = st.getInt64(kCol["mocb"]);
            r[kTradeSpBetsLay] = st.getInt64(kCol["mocl"]);
            r[kTradeSplBetsBack] = st.getInt64(kCol["locb"]);
            r[kTradeSplBetsLay] = st.getInt64(kCol["locl"]);
            r[kTradeIdHorse] = StoredCell(st, kCol["ID_Horse"]);
            // The market runner row's race id as text, or a default Cell when that row is missing
            // or its value is NULL.
            r[kTradeIdRace] = st.isNull(kCol["ID_Race"]) ? Cell() : Cell(st.getText(kCol["ID_Race"]));
            r[kTradeDatestamp] = StoredCell(st, kCol["Datestamp"]);
            out.rows.push_back(std::move(r));
        }
    } catch (...) {
        st.reset();
        throw;
    }
    // Reset after the last row so the cached statement can be rebound on the next call.
    st.reset();
    return out;
}

}  // namespace

// A view of the static kNames array, valid for the program's lifetime.
std::span<const std::string_view> TradeColumnNames() {
    return kNames;
}

ReadResult fun_tbl_Trades_Main(db::Connection& db, const TradesArgs& args) {
    return readTrades(db, args, false);
}

ReadResult fun_tbl_Trades_Main_old(db::Connection& db, const TradesArgs& args) {
    return readTrades(db, args, true);
}

bool EventHasArchivedTrades(db::Connection& db, int64_t raceId) {
    // Uses the same set of event markets as ev in the trades query. Only archived trades with
    // Status 'C' or 'S' count. ?1 is bound once and used twice. A missing result reads as 0,
    // meaning false.
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Trades_old WHERE Status IN ('C', 'S') AND ID_Race IN "
                 "(SELECT ID FROM tbl_Races WHERE EventId = (SELECT EventId FROM tbl_Races WHERE ID = ?1) "
                 "OR ID = ?1))",
                 raceId)
               .value_or(0) == 1;
}

ReadResult ReadMainTrades(db::Connection& db, const MainTradesQuery& q) {
    // A copy, so hideCancelled can follow showCancelled without touching the caller's query.
    TradesArgs args = q.args;
    args.hideCancelled = !q.showCancelled;
    ReadResult trades = EventHasArchivedTrades(db, args.raceId) ? fun_tbl_Trades_Main_old(db, args)
                                                                : fun_tbl_Trades_Main(db, args);
    std::vector<std::vector<Cell>> kept;
    kept.reserve(trades.rows.size());
    for (auto& row : trades.rows) {
        // The cap is checked before each row is taken, so maxRecords 0 yields no rows. Because
        // rows arrive newest first, the kept ones are the newest.
        if (static_cast<int64_t>(kept.size()) >= q.maxRecords) break;
        // Cancelled rows are also dropped here by the composed status word.
        if (!q.showCancelled && equalsNoCase(CellText(row[kTradeStatus]), "Cancelled")) continue;
        kept.push_back(std::move(row));
    }
    trades.rows = std::move(kept);
    return trades;
}

std::string PlacedText(std::string_view datestamp) {
    // Text that does not parse as a date is returned unchanged.
    const auto t = db::parseDateTime(datestamp);
    if (!t) return std::string(datestamp);
    const auto day = std::chrono::floor<std::chrono::days>(*t);
    const std::chrono::year_month_day ymd(day);
    // The time of day is floored to seconds, so 14:07:09.750 shows as 14:07:09.
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(*t - day));
    char buf[32];
    // Month abbreviation, then the two-digit day and the zero-padded hours, minutes and seconds.
    std::snprintf(buf, sizeof buf, "%s %02u %02d:%02d:%02d",
                  db::MonthAbbreviation(static_cast<unsigned>(ymd.month())).c_str(),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace tarvolen::core::mainwindow
