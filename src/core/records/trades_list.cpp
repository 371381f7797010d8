#include "core/records/trades_list.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/mainwindow/trade_row_fields.h"
#include "core/mainwindow/trades_read.h"

namespace tarvolen::core::records {

namespace {

using mainwindow::Cell;
using mainwindow::StoredCell;
using mainwindow::StoredCellOr0;

constexpr std::array<std::string_view, kTradesColumnCount> kNames = {
    "ID trade",   "del",         "Race DateTime",  "racecourse",  "Runner",        "Strategy",
    "Placed",     "Back Size",   "Back Avg Price", "Lay Size",    "Lay Avg Price", "P&L",
    "Score",      "icon",        "note",           "Race time",   "Status",        "Hedge Request",
    "Investment", "back_is_req", "lay_is_req",     "LP",          "Min Price",     "Max Price",
    "Round",      "market_type", "event_type",     "competition", "market_name",   "MarketStatus",
    "ID_Horse",   "ID_Race",     "Datestamp",
};

// Live and archived trades of the day range (or of one market), with their market, runner and
// strategy, and the requested sizes and prices of their live bets where nothing is matched yet.
// The two trade tables are read column by column, never by position.
constexpr const char* kTradeColumns =
    "ID, Datestamp, Racedate, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Back_Size, Back_AvgPrice, "
    "Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, Status, HedgeRequest, Deleted, SP, MinPrice, "
    "MaxPrice, NumReset, Error, market_type, event_type, competition, market_name, Score";

std::string tradesSql(bool marketStatusFilter) {
    const std::string range = " WHERE Racedate >= :lo AND Racedate <= :hi AND (:race = 0 OR ID_Race = :race)";
    std::string sql = std::string("WITH t AS (SELECT ") + kTradeColumns + " FROM tbl_Trades" + range +
                      " UNION ALL SELECT " + kTradeColumns + " FROM tbl_Trades_old" + range +
                      ") "
                      "SELECT t.ID, t.Deleted, t.Racedate, RH.Numero, H.Nome, t.ID_Strategy, St.Descr, "
                      "t.Datestamp, t.Back_Size, t.Back_AvgPrice, t.Lay_Size, t.Lay_AvgPrice, "
                      "CASE WHEN ifnull(t.Back_Size, 0) = 0 THEN (SELECT ifnull(sum(RequiredSize), 0) "
                      "FROM tbl_Bets WHERE ID_Trade = t.ID AND Deleted = 0 AND BidType = 'B') END, "
                      "CASE WHEN ifnull(t.Back_AvgPrice, 0) = 0 THEN (SELECT ifnull(avg(RequiredPrice), 0) "
                      "FROM tbl_Bets WHERE ID_Trade = t.ID AND Deleted = 0 AND BidType = 'B') END, "
                      "CASE WHEN ifnull(t.Lay_Size, 0) = 0 THEN (SELECT ifnull(sum(RequiredSize), 0) "
                      "FROM tbl_Bets WHERE ID_Trade = t.ID AND Deleted = 0 AND BidType = 'L') END, "
                      "CASE WHEN ifnull(t.Lay_AvgPrice, 0) = 0 THEN (SELECT ifnull(avg(RequiredPrice), 0) "
                      "FROM tbl_Bets WHERE ID_Trade = t.ID AND Deleted = 0 AND BidType = 'L') END, "
                      "t.NetProfit, ifnull(R.Result, t.Score), R.RaceStatus, t.note, t.Status, t.Error, "
                      "t.HedgeRequest, t.Liability, t.SP, t.MinPrice, t.MaxPrice, t.NumReset, t.market_type, "
                      "t.event_type, t.competition, t.market_name, R.MarketStatus, RH.ID_Horse, RH.ID_Race "
                      "FROM t LEFT JOIN tbl_Races R ON R.ID = t.ID_Race "
                      "LEFT JOIN tbl_Races_Horses RH ON RH.ID = t.id_race_horse "
                      "LEFT JOIN tbl_Horses H ON H.ID = t.ID_Horse "
                      "LEFT JOIN tbl_Strategies St ON St.ID = t.ID_Strategy "
                      "WHERE instr(upper(:status), ',' || upper(t.Status) || ',') > 0 "
                      "AND H.Nome LIKE '%' || :search || '%' "
                      "AND (St.ID = :strategy OR (:strategy = 0 AND St.ID IS NOT NULL))";
    if (marketStatusFilter) sql += " AND R.MarketStatus IN ('', 'SUSPENDED', :open, :closed)";
    // Ordered and limited in C++ (newestFirst): a sort of every row of a year in SQL went
    // through a temporary B-tree on disk.
    return sql;
}

enum Sel : int {
    sId,
    sDeleted,
    sRacedate,
    sNumero,
    sNome,
    sStrategyId,
    sDescr,
    sDatestamp,
    sBackSize,
    sBackAvg,
    sLaySize,
    sLayAvg,
    sReqBackSize,
    sReqBackAvg,
    sReqLaySize,
    sReqLayAvg,
    sNetProfit,
    sScore,
    sRaceStatus,
    sNote,
    sStatus,
    sError,
    sHedgeRequest,
    sLiability,
    sSp,
    sMinPrice,
    sMaxPrice,
    sNumReset,
    sMarketType,
    sEventType,
    sCompetition,
    sMarketName,
    sMarketStatus,
    sRhHorse,
    sRhRace,
};

bool zeroOrEmpty(const db::Statement& st, int col) {
    return st.isNull(col) || st.getDouble(col) == 0.0;
}

// The matched figure when there is one, else the one the live bets request.
Cell matchedOrRequested(const db::Statement& st, int matched, int requested) {
    return zeroOrEmpty(st, matched) ? StoredCellOr0(st, requested) : StoredCell(st, matched);
}

std::string statusText(const db::Statement& st) {
    if (!st.isNull(sError) && !st.getText(sError).empty()) return st.getText(sError);
    const std::string s = st.getText(sStatus);
    if (equalsNoCase(s, "C")) return "X";
    if (equalsNoCase(s, "F")) return "C";
    return s;
}

// "hh:mm" of a date text.
std::string clockText(const db::DateTimeMs& t) {
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()));
    return buf;
}

// The first day of a day text at midnight; throws when it is no date.
db::DateTimeMs dayOf(const std::string& text, const char* which) {
    const auto t = db::parseDateTime(std::string_view(text).substr(0, 10));
    if (!t) throw std::invalid_argument(std::string("the ") + which + " day '" + text + "' is not a date");
    return std::chrono::floor<std::chrono::days>(*t);
}

// SQLite's order of stored values: null, then numbers by value, then texts byte by byte.
int compareStored(const Cell& a, const Cell& b) {
    const auto rank = [](const Cell& c) { return c.index() == 0 ? 0 : c.index() == 3 ? 2 : 1; };
    if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
    if (rank(a) == 0) return 0;
    if (rank(a) == 2) {
        const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const auto number = [](const Cell& c) {
        return c.index() == 1 ? static_cast<long double>(std::get<int64_t>(c))
                              : static_cast<long double>(std::get<double>(c));
    };
    return number(a) < number(b) ? -1 : number(a) > number(b) ? 1 : 0;
}

// The rows newest placed first (Datestamp, then ID, both descending), at most `limit` of them
// (all when negative), as ORDER BY t.Datestamp DESC, t.ID DESC LIMIT would give them.
void newestFirst(std::vector<std::vector<Cell>>& rows, const std::vector<int64_t>& ids, int64_t limit) {
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        const int c = compareStored(rows[x][kTrDatestamp], rows[y][kTrDatestamp]);
        if (c != 0) return c > 0;
        return ids[x] > ids[y];
    });
    if (limit >= 0 && order.size() > static_cast<size_t>(limit)) order.resize(static_cast<size_t>(limit));
    std::vector<std::vector<Cell>> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

ReadResult readTrades(db::Connection& db, const TradesArgs& a, const TradesQuery* filter) {
    std::string lo = "1900-01-01", hi = "2100-01-01";
    if (a.raceId == 0) {
        using namespace std::chrono;
        // Bounds without milliseconds below and with them above, so that stored texts with or
        // without milliseconds compare alike.
        lo = db::formatDateTime(db::localToUtc(dayOf(a.from, "first"))).substr(0, 19);
        hi = db::formatDateTime(
            db::localToUtc(dayOf(a.to, "last") + hours(23) + minutes(59) + seconds(59) + milliseconds(999)));
    }
    const bool marketFilter = filter && !(filter->active && filter->closed);
    db::Statement st = db.prepare(tradesSql(marketFilter));
    st.bind(":lo", lo).bind(":hi", hi).bind(":race", a.raceId);
    st.bind(":status", a.tradeStatus).bind(":search", a.searchText).bind(":strategy", a.strategyId);
    if (marketFilter) {
        st.bind(":open", filter->active ? std::optional<std::string>("OPEN") : std::nullopt);
        st.bind(":closed", filter->closed ? std::optional<std::string>("CLOSED") : std::nullopt);
    }

    ReadResult out;
    out.columns = TradesColumnNames();
    std::vector<int64_t> ids;
    db::UtcToLocalCache toLocal;
    while (st.step()) {
        ids.push_back(st.getInt64(sId));
        std::vector<Cell> r(kTradesColumnCount);
        r[kTrId] = std::to_string(st.getInt64(sId));
        r[kTrDel] = int64_t{!st.isNull(sDeleted) && st.getInt64(sDeleted) == 1 ? 1 : 0};
        const auto raceUtc = db::parseDateTime(st.getText(sRacedate));
        if (raceUtc) {
            const db::DateTimeMs local = toLocal(*raceUtc);
            r[kTrRaceDateTime] = mainwindow::PlacedText(db::formatDateTime(local));
            r[kTrRaceTime] = clockText(local);
        } else {
            r[kTrRaceDateTime] = st.getText(sRacedate);
            r[kTrRaceTime] = std::string();
        }
        r[kTrRacecourse] = std::string();
        r[kTrRunner] = st.getText(sNumero) + "." + st.getText(sNome);
        r[kTrStrategy] = std::to_string(st.getInt64(sStrategyId)) + ") " + st.getText(sDescr);
        r[kTrPlaced] = mainwindow::PlacedText(st.getText(sDatestamp));
        r[kTrBackSize] = matchedOrRequested(st, sBackSize, sReqBackSize);
        r[kTrBackAvgPrice] = matchedOrRequested(st, sBackAvg, sReqBackAvg);
        r[kTrLaySize] = matchedOrRequested(st, sLaySize, sReqLaySize);
        r[kTrLayAvgPrice] = matchedOrRequested(st, sLayAvg, sReqLayAvg);
        r[kTrPnl] = StoredCellOr0(st, sNetProfit);
        r[kTrScore] = StoredCell(st, sScore);
        r[kTrIcon] = StoredCell(st, sRaceStatus);
        r[kTrNote] = st.getText(sNote);
        r[kTrStatus] = statusText(st);
        r[kTrHedgeRequest] = StoredCell(st, sHedgeRequest);
        r[kTrInvestment] = st.isNull(sLiability) ? 0.0 : -st.getDouble(sLiability);
        r[kTrBackIsReq] = int64_t{zeroOrEmpty(st, sBackSize) ? 1 : 0};
        r[kTrLayIsReq] = int64_t{zeroOrEmpty(st, sLaySize) ? 1 : 0};
        r[kTrLp] = StoredCellOr0(st, sSp);
        r[kTrMinPrice] = StoredCellOr0(st, sMinPrice);
        r[kTrMaxPrice] = StoredCellOr0(st, sMaxPrice);
        r[kTrRound] = StoredCellOr0(st, sNumReset);
        r[kTrMarketType] = st.getText(sMarketType);
        r[kTrEventType] = st.getText(sEventType);
        r[kTrCompetition] = st.getText(sCompetition);
        r[kTrMarketName] = st.getText(sMarketName);
        r[kTrMarketStatus] = StoredCell(st, sMarketStatus);
        r[kTrIdHorse] = StoredCell(st, sRhHorse);
        r[kTrIdRace] = st.isNull(sRhRace) ? Cell() : Cell(std::to_string(st.getInt64(sRhRace)));
        r[kTrDatestamp] = StoredCell(st, sDatestamp);
        out.rows.push_back(std::move(r));
    }
    newestFirst(out.rows, ids, filter ? filter->limit : -1);
    return out;
}

}  // namespace

std::span<const std::string_view> TradesColumnNames() {
    return kNames;
}

ReadResult fun_tbl_Trades(db::Connection& db, const TradesArgs& args) {
    return readTrades(db, args, nullptr);
}

ReadResult ReadTradesList(db::Connection& db, const TradesQuery& query) {
    return readTrades(db, query.args, &query);
}

std::string TradeStatusList(bool open, bool closed, bool cancelled, bool settled) {
    std::string list = ",";
    if (open) list += "O,";
    if (closed) list += "F,";
    if (cancelled) list += "C,";
    if (settled) list += "S,";
    return list;
}

std::optional<std::pair<std::string, std::string>> TradeDateRange(TradeDateItem item,
                                                                  std::chrono::year_month_day today) {
    using namespace std::chrono;
    auto text = [](year_month_day d) {
        if (!d.ok()) d = d.year() / d.month() / last;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
        return std::string(buf);
    };
    const auto plus = [&](int n) { return year_month_day(sys_days(today) + days(n)); };
    std::string from, to;
    switch (item) {
        case TradeDateItem::Today:
            from = to = text(today);
            break;
        case TradeDateItem::TodayAndNext:
            from = text(today);
            to = text(today + years(1));
            break;
        case TradeDateItem::Yesterday:
            from = to = text(plus(-1));
            break;
        case TradeDateItem::Last3Days:
            from = text(plus(-2));
            to = text(today);
            break;
        case TradeDateItem::CustomRange:
            return std::nullopt;
    }
    return std::make_pair(from + " 00:00:00", to + " 23:59:59");
}

}  // namespace tarvolen::core::records
