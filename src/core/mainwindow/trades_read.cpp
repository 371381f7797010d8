#include "core/mainwindow/trades_read.h"

#include <array>
#include <cstdio>

#include "core/base/decimal.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/mainwindow/trade_row_fields.h"

namespace tarvolen::core::mainwindow {

namespace {

using core::Decimal;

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

// The markets of the event of :race (the market itself also when it has no event), their trades
// (live, and archived when :archive is 1, each row marked with its source), and per trade its
// runner, strategy and the figures of its live bets. A trade whose strategy row is gone is left out.
constexpr const char* kTradesSql =
    "WITH ev(ID) AS (SELECT ID FROM tbl_Races WHERE EventId = (SELECT EventId FROM tbl_Races WHERE ID = "
    ":race) "
    "OR ID = :race), "
    "t AS (SELECT 0 AS src, ID, Datestamp, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Back_Size, "
    "Back_AvgPrice, Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, Status, HedgeRequest, Deleted, SP, "
    "MinPrice, MaxPrice, NumReset, Hedge_Size, Persistence_Back, Persistence_lay, Error, market_type "
    "FROM tbl_Trades WHERE ID_Race IN ev AND (:whole = 1 OR ID_Race = :race) "
    "UNION ALL "
    "SELECT 1, ID, Datestamp, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Back_Size, Back_AvgPrice, "
    "Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, Status, HedgeRequest, Deleted, SP, MinPrice, "
    "MaxPrice, NumReset, Hedge_Size, Persistence_Back, Persistence_lay, Error, market_type "
    "FROM tbl_Trades_old WHERE :archive = 1 AND ID_Race IN ev AND (:whole = 1 OR ID_Race = :race)) "
    "SELECT t.src, t.ID, t.Datestamp, t.Back_Size, t.Back_AvgPrice, t.Lay_Size, t.Lay_AvgPrice, t.NetProfit, "
    "t.Liability, t.note, t.Status, t.HedgeRequest, t.Deleted, t.SP, t.MinPrice, t.MaxPrice, t.NumReset, "
    "t.Hedge_Size, t.Persistence_Back, t.Persistence_lay, t.Error, t.market_type, t.ID_Strategy, St.Descr, "
    "H.Nome, H.SilkPath, RH.Numero, RH.ID_Horse, RH.ID_Race, "
    "ifnull(b.nb, 0), ifnull(b.nl, 0), b.reqb, b.reql, b.avgb, b.avgl, ifnull(b.mocb, 0), ifnull(b.mocl, 0), "
    "ifnull(b.locb, 0), ifnull(b.locl, 0) "
    "FROM t JOIN tbl_Strategies St ON St.ID = t.ID_Strategy "
    "LEFT JOIN tbl_Races_Horses RH ON RH.ID = t.id_race_horse "
    "LEFT JOIN tbl_Horses H ON H.ID = t.ID_Horse "
    "LEFT JOIN (SELECT ID_Trade, sum(BidType = 'B') AS nb, sum(BidType = 'L') AS nl, "
    "sum(CASE WHEN BidType = 'B' THEN RequiredSize END) AS reqb, "
    "sum(CASE WHEN BidType = 'L' THEN RequiredSize END) AS reql, "
    "avg(CASE WHEN BidType = 'B' THEN RequiredPrice END) AS avgb, "
    "avg(CASE WHEN BidType = 'L' THEN RequiredPrice END) AS avgl, "
    "sum(BidType = 'B' AND OrderType = 'MARKET_ON_CLOSE') AS mocb, "
    "sum(BidType = 'L' AND OrderType = 'MARKET_ON_CLOSE') AS mocl, "
    "sum(BidType = 'B' AND OrderType = 'LIMIT_ON_CLOSE') AS locb, "
    "sum(BidType = 'L' AND OrderType = 'LIMIT_ON_CLOSE') AS locl "
    "FROM tbl_Bets WHERE Deleted = 0 AND ID_Trade IN (SELECT ID FROM t) GROUP BY ID_Trade) b "
    "ON b.ID_Trade = t.ID "
    "WHERE :strategy = 0 OR :whole = 1 OR t.ID_Strategy = :strategy "
    "ORDER BY t.ID DESC";

enum Sel : int {
    sSrc,
    sId,
    sDatestamp,
    sBackSize,
    sBackAvg,
    sLaySize,
    sLayAvg,
    sNetProfit,
    sLiability,
    sNote,
    sStatus,
    sHedgeRequest,
    sDeleted,
    sSp,
    sMinPrice,
    sMaxPrice,
    sNumReset,
    sHedgeSize,
    sPersistenceBack,
    sPersistenceLay,
    sError,
    sMarketType,
    sStrategyId,
    sDescr,
    sNome,
    sSilk,
    sNumero,
    sRhHorse,
    sRhRace,
    sBetsBack,
    sBetsLay,
    sReqBack,
    sReqLay,
    sAvgBack,
    sAvgLay,
    sMocBack,
    sMocLay,
    sLocBack,
    sLocLay,
};

double dbl(const db::Statement& st, int col) {
    return st.isNull(col) ? 0.0 : st.getDouble(col);
}
// A money amount held with its two decimals.
double money(int64_t cents) {
    return static_cast<double>(cents) / 100.0;
}

std::string statusWord(const db::Statement& st) {
    if (!st.isNull(sError)) return st.getText(sError);
    const std::string s = st.getText(sStatus);
    if (equalsNoCase(s, "C")) return "Cancelled";
    if (equalsNoCase(s, "F")) return "Closed";
    if (equalsNoCase(s, "O")) return "Open";
    if (equalsNoCase(s, "S")) return "Settled";
    return s;
}

// One side's figures: matched M and required R in cents, and whether it has an on-close bet.
struct Side {
    int64_t matched = 0;
    int64_t required = 0;
    bool onClose = false;
    // The size shown: the matched size when there is one, else the required size.
    int64_t shown() const { return matched > 0 ? matched : required; }
    bool partlyUnmatched() const { return required > 0 && matched < required; }
};

// The size text of one side: " (40%) 2.00€" by the live rules, "2.00€ (40%)" by the archive rules.
std::string sizeText(const Side& s, bool archived, const std::string& symbol, const std::string& sep) {
    const std::string size = WithDecimalSeparator(MoneyText(money(s.shown())), sep) + symbol;
    const bool percent = s.required > 0 && s.required != s.matched && (archived || !s.onClose);
    const std::string p =
        percent ? " (" + std::to_string(s.matched * 100 / s.required) + "%)" : std::string();
    return archived ? size + p : p + " " + size;
}

ReadResult readTrades(db::Connection& db, const TradesArgs& a, bool withArchive) {
    ReadResult out;
    out.columns = TradeColumnNames();
    auto& st = db.cached(kTradesSql);
    st.bind(":race", a.raceId)
        .bind(":whole", a.wholeEvent ? 1 : 0)
        .bind(":archive", withArchive ? 1 : 0)
        .bind(":strategy", a.strategyId);
    try {
        while (st.step()) {
            std::vector<Cell> r(kTradeColumnCount);
            const bool archived = st.getInt64(sSrc) == 1;
            Side back, lay;
            back.matched = Cents(dbl(st, sBackSize));
            lay.matched = Cents(dbl(st, sLaySize));
            back.required = Cents(dbl(st, sReqBack));
            lay.required = Cents(dbl(st, sReqLay));
            back.onClose = st.getInt64(sMocBack) + st.getInt64(sLocBack) > 0;
            lay.onClose = st.getInt64(sMocLay) + st.getInt64(sLocLay) > 0;
            const std::string status = statusWord(st);
            const bool openOrClosed = equalsNoCase(status, "Open") || equalsNoCase(status, "Closed");
            const bool hedgeRequested = st.isNull(sHedgeRequest) || st.getInt64(sHedgeRequest) != 0;

            auto price = [&](int avgCol, int betsAvgCol) -> double {
                if (!st.isNull(avgCol) && Cents(st.getDouble(avgCol)) != 0) return st.getDouble(avgCol);
                return dbl(st, betsAvgCol);
            };
            const double backPrice = price(sBackAvg, sAvgBack);
            const double layPrice = price(sLayAvg, sAvgLay);

            r[kTradeId] = std::to_string(st.getInt64(sId));
            r[kTradeDel] = int64_t{!st.isNull(sDeleted) && st.getInt64(sDeleted) == 1 ? 1 : 0};
            r[kTradeRunner] = StoredCell(st, sNome);
            r[kTradeStrategy] = std::to_string(st.getInt64(sStrategyId)) + ") " + st.getText(sDescr);
            r[kTradePlaced] = PlacedText(st.getText(sDatestamp));
            r[kTradeBackSize] = sizeText(back, archived, a.symbol, a.decimalSeparator);
            r[kTradeBackPrice] = backPrice;
            r[kTradeLaySize] = sizeText(lay, archived, a.symbol, a.decimalSeparator);
            r[kTradeLayPrice] = layPrice;
            r[kTradePnl] = StoredCellOr0(st, sNetProfit);
            r[kTradeArrive] = std::string();
            r[kTradeSilk] = st.getText(sSilk);
            r[kTradeNote] = st.getText(sNote);
            r[kTradeStatus] = status;
            r[kTradeHedgeRequest] = StoredCell(st, sHedgeRequest);
            r[kTradeInvestment] = dbl(st, sLiability) == 0 ? 0.0 : -dbl(st, sLiability);
            r[kTradeMatchedBackSize] = money(back.matched);
            r[kTradeMatchedLaySize] = money(lay.matched);
            r[kTradeLp] = StoredCellOr0(st, sSp);
            r[kTradeMinPrice] = StoredCellOr0(st, sMinPrice);
            r[kTradeMaxPrice] = StoredCellOr0(st, sMaxPrice);
            r[kTradeNum] = st.getText(sNumero);
            r[kTradeRound] = StoredCellOr0(st, sNumReset);
            auto profit = [](const Side& s, double p) {
                return (Decimal::fromDouble(money(s.shown())) *
                        (Decimal::fromDouble(p) - Decimal::fromInt(1)))
                    .toDouble();
            };
            r[kTradeReturn] = profit(back, backPrice);
            r[kTradeLiability] = profit(lay, layPrice);
            r[kTradeError] = st.getText(sError);
            const int64_t bets = st.getInt64(sBetsBack) + st.getInt64(sBetsLay);
            const int64_t onCloseBets =
                st.getInt64(sMocBack) + st.getInt64(sMocLay) + st.getInt64(sLocBack) + st.getInt64(sLocLay);
            const bool unmatched = back.partlyUnmatched() || lay.partlyUnmatched();
            if (archived) {
                r[kTradeCancel] = int64_t{openOrClosed && unmatched && !hedgeRequested ? 1 : 0};
                r[kTradeHedge] = int64_t{0};
                auto persistence = [&](int sizeCol, int textCol) {
                    if (!st.isNull(sizeCol) && Cents(st.getDouble(sizeCol)) == 0) return std::string();
                    return st.getText(textCol);
                };
                r[kTradePersistenceBack] = persistence(sBackSize, sPersistenceBack);
                r[kTradePersistenceLay] = persistence(sLaySize, sPersistenceLay);
                r[kTradeShowPersistenceBack] = int64_t{0};
                r[kTradeShowPersistenceLay] = int64_t{0};
            } else {
                r[kTradeCancel] = int64_t{openOrClosed && unmatched && bets != onCloseBets ? 1 : 0};
                const bool hedgeSize = !st.isNull(sHedgeSize) && Cents(st.getDouble(sHedgeSize)) != 0;
                r[kTradeHedge] = int64_t{openOrClosed && hedgeSize && !hedgeRequested ? 1 : 0};
                r[kTradePersistenceBack] = st.getText(sPersistenceBack);
                r[kTradePersistenceLay] = st.getText(sPersistenceLay);
                const bool cancelled = equalsNoCase(status, "Cancelled");
                auto show = [&](const Side& s) {
                    return int64_t{!cancelled && s.required != 0 && s.required != s.matched ? 1 : 0};
                };
                r[kTradeShowPersistenceBack] = show(back);
                r[kTradeShowPersistenceLay] = show(lay);
            }
            r[kTradeRequiredSizeBack] = money(back.required);
            r[kTradeRequiredSizeLay] = money(lay.required);
            r[kTradeMarketType] = st.getText(sMarketType);
            r[kTradeBetsBack] = st.getInt64(sBetsBack);
            r[kTradeBetsLay] = st.getInt64(sBetsLay);
            r[kTradeSpBetsBack] = st.getInt64(sMocBack);
            r[kTradeSpBetsLay] = st.getInt64(sMocLay);
            r[kTradeSplBetsBack] = st.getInt64(sLocBack);
            r[kTradeSplBetsLay] = st.getInt64(sLocLay);
            r[kTradeIdHorse] = StoredCell(st, sRhHorse);
            r[kTradeIdRace] = st.isNull(sRhRace) ? Cell() : Cell(st.getText(sRhRace));
            r[kTradeDatestamp] = StoredCell(st, sDatestamp);
            out.rows.push_back(std::move(r));
        }
    } catch (...) {
        st.reset();
        throw;
    }
    st.reset();
    return out;
}

}  // namespace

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
    return db.queryInt(
                 "SELECT EXISTS (SELECT 1 FROM tbl_Trades_old WHERE Status IN ('C', 'S') AND ID_Race IN "
                 "(SELECT ID FROM tbl_Races WHERE EventId = (SELECT EventId FROM tbl_Races WHERE ID = ?1) "
                 "OR ID = ?1))",
                 raceId)
               .value_or(0) == 1;
}

ReadResult ReadMainTrades(db::Connection& db, const MainTradesQuery& q) {
    ReadResult trades = EventHasArchivedTrades(db, q.args.raceId) ? fun_tbl_Trades_Main_old(db, q.args)
                                                                  : fun_tbl_Trades_Main(db, q.args);
    std::vector<std::vector<Cell>> kept;
    kept.reserve(trades.rows.size());
    for (auto& row : trades.rows) {
        if (static_cast<int64_t>(kept.size()) >= q.maxRecords) break;
        if (!q.showCancelled && equalsNoCase(CellText(row[kTradeStatus]), "Cancelled")) continue;
        kept.push_back(std::move(row));
    }
    trades.rows = std::move(kept);
    return trades;
}

std::string PlacedText(std::string_view datestamp) {
    const auto t = db::parseDateTime(datestamp);
    if (!t) return std::string(datestamp);
    const auto day = std::chrono::floor<std::chrono::days>(*t);
    const std::chrono::year_month_day ymd(day);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(*t - day));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %02u %02d:%02d:%02d",
                  db::MonthAbbreviation(static_cast<unsigned>(ymd.month())).c_str(),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace tarvolen::core::mainwindow
