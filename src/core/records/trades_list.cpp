#include "core/records/trades_list.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/processors.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/mainwindow/trade_row_fields.h"
#include "core/mainwindow/trades_read.h"

namespace tarvolen::core::records {

namespace {

using mainwindow::Cell;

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

// Which trade tables a statement reads: both, the live one alone, or the archived trades of a
// list of ids (a JSON array, :ids).
enum class Tables : uint8_t { Both, Live, ArchivedIds };

// `belowHi`: the upper bound excluded (a slice of the day range that another slice continues).
// `anyRunner`: no piece of runner name asked for (LIKE '%%' takes every name there is).
// `byId`: the slice is a range of trade ids (:idlo to below :idhi), read in id order, the
// day range checked on each row.
std::string tradesSql(bool marketStatusFilter, bool belowHi, bool anyRunner, bool byId,
                      Tables tables = Tables::Both) {
    const std::string range =
        byId ? std::string(
                   " WHERE ID >= :idlo AND ID < :idhi AND +Racedate >= :lo AND +Racedate <= :hi "
                   "AND (:race = 0 OR ID_Race = :race)")
             : std::string(" WHERE Racedate >= :lo AND Racedate ") + (belowHi ? "<" : "<=") +
                   " :hi AND (:race = 0 OR ID_Race = :race)";
    const std::string live = std::string("SELECT ") + kTradeColumns + ", 0 AS Src FROM tbl_Trades" + range;
    const std::string archived =
        tables == Tables::ArchivedIds
            ? std::string("SELECT ") + kTradeColumns +
                  ", 1 AS Src FROM tbl_Trades_old WHERE ID IN (SELECT value FROM json_each(:ids)) "
                  "AND +Racedate >= :lo AND +Racedate <= :hi AND (:race = 0 OR ID_Race = :race)"
            : std::string("SELECT ") + kTradeColumns + ", 1 FROM tbl_Trades_old" + range;
    const std::string source = tables == Tables::Live          ? live
                               : tables == Tables::ArchivedIds ? archived
                                                               : live + " UNION ALL " + archived;
    std::string sql =
        "WITH t AS (" + source +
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
        "t.event_type, t.competition, t.market_name, R.MarketStatus, RH.ID_Horse, RH.ID_Race, t.Src "
        "FROM t LEFT JOIN tbl_Races R ON R.ID = t.ID_Race "
        "LEFT JOIN tbl_Races_Horses RH ON RH.ID = t.id_race_horse "
        "LEFT JOIN tbl_Horses H ON H.ID = t.ID_Horse "
        "LEFT JOIN tbl_Strategies St ON St.ID = t.ID_Strategy "
        "WHERE " +
        std::string(anyRunner ? "H.Nome IS NOT NULL " : "H.Nome LIKE '%' || :search || '%' ") +
        "AND (St.ID = :strategy OR (:strategy = 0 AND St.ID IS NOT NULL))";
    if (marketStatusFilter) sql += " AND R.MarketStatus IN ('', 'SUSPENDED', :open, :closed)";
    // The trade status is compared in C++ (statusListed), as instr(upper(:status), ',' ||
    // upper(t.Status) || ',') > 0 would: building those texts for every row of a year cost more.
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
    sSrc,  // 0: the live table, 1: the archive
};

constexpr int kSelCount = sSrc + 1;

// How a selected column is read: as the text SQLite gives for it (numbers as their text), or as
// stored (null, whole, real or text) with its whole-number and real readings, and optionally with
// its text reading as well.
enum class Read : uint8_t { Text, Stored, StoredAndText };

constexpr std::array<Read, kSelCount> kReads = [] {
    std::array<Read, kSelCount> r{};
    r.fill(Read::Stored);
    for (int c : {sRacedate, sNumero, sNome, sDescr, sNote, sStatus, sError, sMarketType, sEventType,
                  sCompetition, sMarketName})
        r[c] = Read::Text;
    r[sDatestamp] = Read::StoredAndText;
    return r;
}();

// The stored columns whose number is read even when they hold a text (as SQL would read it):
// the figures tested for zero and the ids. Any other text is only shown or compared as a text.
constexpr std::array<bool, kSelCount> kNumberOfText = [] {
    std::array<bool, kSelCount> r{};
    for (int c : {sId, sDeleted, sStrategyId, sBackSize, sBackAvg, sLaySize, sLayAvg, sReqBackSize,
                  sReqBackAvg, sReqLaySize, sReqLayAvg, sLiability, sRhRace})
        r[c] = true;
    return r;
}();

// One selected value as read from the statement.
struct Value {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string_view s;  // the text reading ("" for null)

    bool isNull() const { return type == SQLITE_NULL; }
};

// The whole number SQL reads from a real: truncated, held within the 64-bit range.
int64_t wholeOf(double d) {
    if (!(d > -9223372036854775808.0)) return d != d ? 0 : INT64_MIN;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    return int64_t(d);
}

// The rows as read, kept byte-packed in large blocks (a year of trades would otherwise cost a
// heap block per cell), each row a run of its selected values in column order, written in place.
class RowStore {
  public:
    // Appends the statement's current row; returns where it starts, with its id and its
    // Datestamp (whose text points into the store).
    const uint8_t* add(sqlite3_stmt* st, int64_t& id, Value& datestamp) {
        row_ = at_;
        size_t datestampText = 0;
        for (int c = 0; c < kSelCount; ++c) {
            if (kReads[c] == Read::Text) {
                const auto* t = sqlite3_column_text(st, c);
                if (!t) {
                    put<uint8_t>(SQLITE_NULL);
                    continue;
                }
                put<uint8_t>(SQLITE_TEXT);
                putText(t, sqlite3_column_bytes(st, c));
                continue;
            }
            const int type = sqlite3_column_type(st, c);
            put<uint8_t>(uint8_t(type));
            if (c == sDatestamp) datestamp = Value{type};
            if (type == SQLITE_NULL) continue;
            if (type == SQLITE_INTEGER) {
                const int64_t i = sqlite3_column_int64(st, c);
                put(i);
                if (c == sId) id = i;
                if (c == sDatestamp) datestamp.i = i, datestamp.d = double(i);
            } else if (type == SQLITE_FLOAT) {
                const double d = sqlite3_column_double(st, c);
                put(d);
                if (c == sId) id = wholeOf(d);
                if (c == sDatestamp) datestamp.d = d, datestamp.i = wholeOf(d);
            } else {
                const auto* t = sqlite3_column_text(st, c);
                const int n = sqlite3_column_bytes(st, c);
                if (c == sDatestamp) datestampText = size_t(at_ - row_);
                putText(t, n);
                if (kNumberOfText[c]) {
                    put(sqlite3_column_double(st, c));
                    const int64_t i = sqlite3_column_int64(st, c);
                    put(i);
                    if (c == sId) id = i;
                }
                continue;
            }
            if (kReads[c] == Read::StoredAndText) {
                if (c == sDatestamp) datestampText = size_t(at_ - row_);
                putText(sqlite3_column_text(st, c), sqlite3_column_bytes(st, c));
            }
        }
        if (datestampText) getText(row_ + datestampText, datestamp.s);
        return row_;
    }
    // The bytes of the row add() wrote last.
    uint32_t lastBytes() const { return uint32_t(at_ - row_); }

    // The values of a row that add() returned.
    static void read(const uint8_t* p, std::array<Value, kSelCount>& out) {
        for (int c = 0; c < kSelCount; ++c) {
            Value& v = out[c];
            v = Value{};
            v.type = *p++;
            if (v.type == SQLITE_NULL) continue;
            if (kReads[c] == Read::Text) {
                p = getText(p, v.s);
                continue;
            }
            if (v.type == SQLITE_INTEGER) {
                p = get(p, v.i);
                v.d = double(v.i);
            } else if (v.type == SQLITE_FLOAT) {
                p = get(p, v.d);
                v.i = wholeOf(v.d);
            } else {
                p = getText(p, v.s);
                if (kNumberOfText[c]) {
                    p = get(p, v.d);
                    p = get(p, v.i);
                }
                continue;
            }
            if (kReads[c] == Read::StoredAndText) p = getText(p, v.s);
        }
    }

  private:
    static constexpr size_t kBlock = size_t{4} << 20;

    template <class T>
    void put(T v) {
        append(&v, sizeof v);
    }
    void putText(const unsigned char* t, int n) {
        put(uint32_t(n));
        if (n > 0) append(t, size_t(n));
    }
    void append(const void* p, size_t n) {
        if (size_t(end_ - at_) < n) grow(n);
        std::memcpy(at_, p, n);
        at_ += n;
    }
    // A new block for the row being written (what it has so far moves along).
    void grow(size_t n) {
        const size_t written = size_t(at_ - row_);
        const size_t size = std::max(kBlock, 2 * (written + n));
        blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]));  // not zeroed: all written first
        uint8_t* block = blocks_.back().get();
        if (written) std::memcpy(block, row_, written);
        row_ = block;
        at_ = block + written;
        end_ = block + size;
    }
    template <class T>
    static const uint8_t* get(const uint8_t* p, T& v) {
        std::memcpy(&v, p, sizeof v);
        return p + sizeof v;
    }
    static const uint8_t* getText(const uint8_t* p, std::string_view& s) {
        uint32_t n = 0;
        p = get(p, n);
        s = std::string_view(reinterpret_cast<const char*>(p), n);
        return p + n;
    }

    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint8_t* row_ = nullptr;  // the row being written
    uint8_t* at_ = nullptr;   // where the next byte goes
    uint8_t* end_ = nullptr;  // of the current block
};

bool zeroOrEmpty(const Value& v) {
    return v.isNull() || v.d == 0.0;
}

// The value as stored: null, a whole number, a real or a text.
void stored(TradesRowSink& sink, int col, const Value& v) {
    switch (v.type) {
        case SQLITE_INTEGER:
            sink.integer(col, v.i);
            break;
        case SQLITE_FLOAT:
            sink.real(col, v.d);
            break;
        case SQLITE_NULL:
            sink.null(col);
            break;
        default:
            sink.text(col, v.s);
    }
}

// As stored, 0 (whole) for null.
void storedOr0(TradesRowSink& sink, int col, const Value& v) {
    if (v.isNull())
        sink.integer(col, 0);
    else
        stored(sink, col, v);
}

// The matched figure when there is one, else the one the live bets request.
void matchedOrRequested(TradesRowSink& sink, int col, const Value& matched, const Value& requested) {
    if (zeroOrEmpty(matched))
        storedOr0(sink, col, requested);
    else
        stored(sink, col, matched);
}

std::string_view statusText(const Value& status, const Value& error) {
    if (!error.isNull() && !error.s.empty()) return error.s;
    if (equalsNoCase(status.s, "C")) return "X";
    if (equalsNoCase(status.s, "F")) return "C";
    return status.s;
}

// "hh:mm" of a moment.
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
int compareStored(const Value& a, const Value& b) {
    const auto rank = [](const Value& v) {
        return v.type == SQLITE_NULL ? 0 : (v.type == SQLITE_INTEGER || v.type == SQLITE_FLOAT) ? 1 : 2;
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
    if (rank(a) == 0) return 0;
    if (rank(a) == 2) {
        const int c = a.s.compare(b.s);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const auto number = [](const Value& v) {
        return v.type == SQLITE_INTEGER ? static_cast<long double>(v.i) : static_cast<long double>(v.d);
    };
    return number(a) < number(b) ? -1 : number(a) > number(b) ? 1 : 0;
}

// A row read, found by what orders the list: newest placed first (Datestamp, then ID, both
// descending), as ORDER BY t.Datestamp DESC, t.ID DESC would give them.
struct Placed {
    const uint8_t* row = nullptr;
    uint32_t bytes = 0;  // of the row
    int64_t id = 0;
    Value datestamp;
};

// The texts of the rows' race start: many trades share a race.
struct RaceTexts {
    bool made = false;
    std::string dateTime, time;
};

// The rows of one slice of the day range as read, with what orders them.
struct Slice {
    std::string lo, hi;
    bool belowHi = false;
    // A slice of trade ids, from idLo to below idHi, when byId.
    bool byId = false;
    int64_t idLo = 0, idHi = 0;
    Tables tables = Tables::Both;
    std::string ids;  // with Tables::ArchivedIds: a JSON array of trade ids
    RowStore store;
    std::vector<Placed> placed;
    std::exception_ptr error;
};

// ASCII letters in upper case, as SQL's upper() gives them.
std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Whether a stored trade status (null: never) is in the list of statuses, as instr(upper(list),
// ',' || upper(status) || ',') > 0: the status between commas, case aside.
bool statusListed(const unsigned char* status, int bytes, const std::string& upperList) {
    if (!status) return false;
    const std::string wanted = "," + asciiUpper({reinterpret_cast<const char*>(status), size_t(bytes)}) + ",";
    return upperList.find(wanted) != std::string::npos;
}

// Newest placed first: Datestamp, then ID, both descending.
bool newer(const Placed& x, const Placed& y) {
    const int c = compareStored(x.datestamp, y.datestamp);
    if (c != 0) return c > 0;
    return x.id > y.id;
}

// How many rows a read steps or composes between looks at whether it is abandoned.
constexpr uint32_t kRowsBetweenLooks = 1024;

void readSlice(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, Slice& slice) {
    const bool marketFilter = filter && !(filter->active && filter->closed);
    const bool anyRunner = a.searchText.empty();
    db::Statement st =
        db.prepare(tradesSql(marketFilter, slice.belowHi, anyRunner, slice.byId, slice.tables));
    st.bind(":lo", slice.lo).bind(":hi", slice.hi).bind(":race", a.raceId);
    if (slice.byId) st.bind(":idlo", slice.idLo).bind(":idhi", slice.idHi);
    if (slice.tables == Tables::ArchivedIds) st.bind(":ids", slice.ids);
    st.bind(":strategy", a.strategyId);
    if (!anyRunner) st.bind(":search", a.searchText);
    const std::string statuses = asciiUpper(a.tradeStatus);
    if (marketFilter) {
        st.bind(":open", filter->active ? std::optional<std::string>("OPEN") : std::nullopt);
        st.bind(":closed", filter->closed ? std::optional<std::string>("CLOSED") : std::nullopt);
    }
    const std::atomic<bool>* abandon = filter ? filter->abandon : nullptr;
    for (uint32_t n = 1; st.step(); ++n) {
        if (abandon && n % kRowsBetweenLooks == 0 && abandon->load(std::memory_order_relaxed))
            throw TradesReadAbandoned();
        if (!statusListed(sqlite3_column_text(st.handle(), sStatus),
                          sqlite3_column_bytes(st.handle(), sStatus), statuses))
            continue;
        Placed& p = slice.placed.emplace_back();
        p.row = slice.store.add(st.handle(), p.id, p.datestamp);
        p.bytes = slice.store.lastBytes();
    }
    // Rows come in the order of their ids or race starts, which is mostly the order they were
    // placed in: turned round, they are often in order already.
    std::reverse(slice.placed.begin(), slice.placed.end());
    if (!std::is_sorted(slice.placed.begin(), slice.placed.end(), newer))
        std::sort(slice.placed.begin(), slice.placed.end(), newer);
}

// Composes the rows from `begin` to `end` into `sink`.
void compose(const Placed* begin, const Placed* end, TradesRowSink& sink,
             const std::atomic<bool>* abandon = nullptr) {
    db::UtcToLocalCache toLocal;
    std::unordered_map<std::string_view, RaceTexts> races;
    std::unordered_map<int64_t, std::string> strategies;
    std::pair<const std::string_view, RaceTexts>* race = nullptr;
    std::pair<const int64_t, std::string>* strategy = nullptr;
    std::string runner;
    char number[24];
    std::array<Value, kSelCount> v;
    for (const Placed* p = begin; p != end; ++p) {
        if (abandon && (p - begin) % kRowsBetweenLooks == 0 && abandon->load(std::memory_order_relaxed))
            throw TradesReadAbandoned();
        RowStore::read(p->row, v);
        sink.beginRow();
        sink.text(kTrId, std::string_view(
                             number, std::to_chars(number, number + sizeof number, v[sId].i).ptr - number));
        sink.integer(kTrDel, !v[sDeleted].isNull() && v[sDeleted].i == 1 ? 1 : 0);
        {
            // Rows placed one after another are mostly of one race and strategy.
            if (!race || race->first != v[sRacedate].s) race = &*races.try_emplace(v[sRacedate].s).first;
            if (!race->second.made) {
                race->second.made = true;
                if (const auto raceUtc = db::parseDateTime(v[sRacedate].s)) {
                    const db::DateTimeMs local = toLocal(*raceUtc);
                    race->second.dateTime = mainwindow::PlacedText(db::formatDateTime(local));
                    race->second.time = clockText(local);
                } else {
                    race->second.dateTime = std::string(v[sRacedate].s);
                }
            }
            sink.text(kTrRaceDateTime, race->second.dateTime);
            sink.text(kTrRacecourse, {});
            runner.assign(v[sNumero].s).append(".").append(v[sNome].s);
            sink.text(kTrRunner, runner);
            if (!strategy || strategy->first != v[sStrategyId].i) {
                auto [at, first] = strategies.try_emplace(v[sStrategyId].i);
                if (first) at->second = std::to_string(v[sStrategyId].i) + ") " + std::string(v[sDescr].s);
                strategy = &*at;
            }
            sink.text(kTrStrategy, strategy->second);
            sink.text(kTrPlaced, mainwindow::PlacedText(v[sDatestamp].s));
            matchedOrRequested(sink, kTrBackSize, v[sBackSize], v[sReqBackSize]);
            matchedOrRequested(sink, kTrBackAvgPrice, v[sBackAvg], v[sReqBackAvg]);
            matchedOrRequested(sink, kTrLaySize, v[sLaySize], v[sReqLaySize]);
            matchedOrRequested(sink, kTrLayAvgPrice, v[sLayAvg], v[sReqLayAvg]);
            storedOr0(sink, kTrPnl, v[sNetProfit]);
            stored(sink, kTrScore, v[sScore]);
            stored(sink, kTrIcon, v[sRaceStatus]);
            sink.text(kTrNote, v[sNote].s);
            sink.text(kTrRaceTime, race->second.time);
        }
        sink.text(kTrStatus, statusText(v[sStatus], v[sError]));
        stored(sink, kTrHedgeRequest, v[sHedgeRequest]);
        sink.real(kTrInvestment, v[sLiability].isNull() ? 0.0 : -v[sLiability].d);
        sink.integer(kTrBackIsReq, zeroOrEmpty(v[sBackSize]) ? 1 : 0);
        sink.integer(kTrLayIsReq, zeroOrEmpty(v[sLaySize]) ? 1 : 0);
        storedOr0(sink, kTrLp, v[sSp]);
        storedOr0(sink, kTrMinPrice, v[sMinPrice]);
        storedOr0(sink, kTrMaxPrice, v[sMaxPrice]);
        storedOr0(sink, kTrRound, v[sNumReset]);
        sink.text(kTrMarketType, v[sMarketType].s);
        sink.text(kTrEventType, v[sEventType].s);
        sink.text(kTrCompetition, v[sCompetition].s);
        sink.text(kTrMarketName, v[sMarketName].s);
        stored(sink, kTrMarketStatus, v[sMarketStatus]);
        stored(sink, kTrIdHorse, v[sRhHorse]);
        if (v[sRhRace].isNull())
            sink.null(kTrIdRace);
        else
            sink.text(kTrIdRace,
                      std::string_view(
                          number, std::to_chars(number, number + sizeof number, v[sRhRace].i).ptr - number));
        stored(sink, kTrDatestamp, v[sDatestamp]);
        sink.endRow();
    }
}

// Keeps each trade id the first time it comes: in one snapshot a trade is in one of the two
// tables, but a database edited by hand may hold one id in both.
void dropRepeatedTrades(std::vector<Placed>& placed) {
    if (placed.size() < 2) return;
    const auto [lo, hi] = std::minmax_element(placed.begin(), placed.end(),
                                              [](const Placed& x, const Placed& y) { return x.id < y.id; });
    const uint64_t span = uint64_t(hi->id) - uint64_t(lo->id) + 1;
    const int64_t first = lo->id;
    if (span <= 64 * placed.size()) {
        std::vector<bool> seen(span);
        std::erase_if(placed, [&](const Placed& p) {
            auto bit = seen[uint64_t(p.id) - uint64_t(first)];
            if (bit) return true;
            bit = true;
            return false;
        });
    } else {
        std::unordered_set<int64_t> seen;
        seen.reserve(placed.size());
        std::erase_if(placed, [&](const Placed& p) { return !seen.insert(p.id).second; });
    }
}

// The trade ids to read in slices when the day range holds most of the trades there are: then
// the trades are read in id order, each checked against the range, rather than through the
// race-start index, whose every entry costs a look-up of its row. Both tables share one
// numbering, so each trade falls in one slice whichever table holds it. nullopt: the range is
// read through the index.
std::optional<std::pair<int64_t, int64_t>> idSlicing(db::Connection& db, const std::string& lo,
                                                     const std::string& hi) {
    db::Statement st = db.prepare(
        "SELECT min(a), max(b), min(c), max(d) FROM ("
        "SELECT (SELECT min(ID) FROM tbl_Trades) a, (SELECT max(ID) FROM tbl_Trades) b, "
        "(SELECT min(Racedate) FROM tbl_Trades) c, (SELECT max(Racedate) FROM tbl_Trades) d "
        "UNION ALL SELECT (SELECT min(ID) FROM tbl_Trades_old), (SELECT max(ID) FROM tbl_Trades_old), "
        "(SELECT min(Racedate) FROM tbl_Trades_old), (SELECT max(Racedate) FROM tbl_Trades_old))");
    if (!st.step() || st.isNull(0) || st.isNull(2)) return std::nullopt;
    const auto first = db::parseDateTime(st.getText(2)), last = db::parseDateTime(st.getText(3));
    const auto from = db::parseDateTime(lo), to = db::parseDateTime(hi);
    if (!first || !last || !from || !to || *last <= *first) return std::nullopt;
    const auto covered = std::min(*to, *last) - std::max(*from, *first);
    if (covered * 2 < *last - *first) return std::nullopt;
    return std::make_pair(st.getInt64(0), st.getInt64(1));
}

// Rows composed in one run at least; the most threads that compose at once, and the runs for
// each (each thread takes the next run left, so that one on a busy processor does fewer).
constexpr int64_t kRowsPerRun = 2048;
constexpr int kMostRunThreads = 8;
constexpr int kRunsPerThread = 4;

// The bounds on Racedate (UTC) of the list's day range, or those that take every market's trades.
struct Bounds {
    db::DateTimeMs from{}, to{};
    std::string lo, hi;
    bool operator==(const Bounds& o) const { return lo == o.lo && hi == o.hi; }
};
Bounds boundsOf(const TradesArgs& a) {
    Bounds b;
    if (a.raceId != 0) {
        b.lo = "1900-01-01";
        b.hi = "2100-01-01";
        return b;
    }
    using namespace std::chrono;
    // Bounds without milliseconds below and with them above, so that stored texts with or
    // without milliseconds compare alike.
    b.from = db::localToUtc(dayOf(a.from, "first"));
    b.to = db::localToUtc(dayOf(a.to, "last") + hours(23) + minutes(59) + seconds(59) + milliseconds(999));
    b.lo = db::formatDateTime(b.from).substr(0, 19);
    b.hi = db::formatDateTime(b.to);
    return b;
}

// Given the rows listed (newest first, before they are composed) and whether the limit cut
// the list.
using ListedRows = std::function<void(const std::vector<Placed>& listed, bool cut)>;

int64_t readTrades(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, TradesRowSink& sink,
                   TradesListReaders* readers = nullptr, const ListedRows* listedRows = nullptr) {
    // Every row is read first and ordered; only those listed are composed. The list is ordered
    // and limited here: a sort of every row of a year in SQL went through a temporary B-tree on
    // disk.
    std::deque<Slice> slices(1);
    if (a.raceId == 0) {
        const Bounds bounds = boundsOf(a);
        const db::DateTimeMs from = bounds.from, to = bounds.to;
        slices[0].lo = bounds.lo;
        slices[0].hi = bounds.hi;
        // With readers of its own, the range is read in slices at once, each reader taking the
        // next slice left; every race start falls in exactly one slice (each but the last stops
        // below where the next starts). Each slice reads both trade tables in one snapshot: the
        // trades of a race move between them together and share their race start.
        const int n = readers && to > from ? readers->count() * TradesListReaders::kSlicesPerReader : 1;
        const auto ids = n > 1 ? idSlicing(db, slices[0].lo, slices[0].hi) : std::nullopt;
        if (ids) {
            const std::string lo = slices[0].lo, hi = slices[0].hi;
            slices.clear();
            const int64_t span = ids->second - ids->first + 1;
            for (int k = 0; k < n; ++k) {
                Slice& s = slices.emplace_back();
                s.lo = lo;
                s.hi = hi;
                s.byId = true;
                s.idLo = ids->first + span * k / n;
                s.idHi = ids->first + span * (k + 1) / n;
            }
        } else if (n > 1) {
            const auto step = (to - from) / n;
            const std::string last = slices[0].hi;
            for (int k = 1; k < n; ++k) {
                slices.back().hi = db::formatDateTime(from + step * k);
                slices.back().belowHi = true;
                slices.emplace_back().lo = slices[size_t(k) - 1].hi;
            }
            slices.back().hi = last;
        }
    } else {
        slices[0].lo = "1900-01-01";
        slices[0].hi = "2100-01-01";
    }
    if (!readers) {
        readSlice(db, a, filter, slices[0]);
    } else {
        readers->run(int(slices.size()), [&](int k, db::Connection& conn) {
            try {
                readSlice(conn, a, filter, slices[size_t(k)]);
            } catch (...) {
                slices[size_t(k)].error = std::current_exception();
            }
        });
        for (const Slice& slice : slices)
            if (slice.error) std::rethrow_exception(slice.error);
    }
    // Each slice comes ordered: merged at once, newest first, and cut to the limit.
    const int64_t limit = filter ? filter->limit : -1;
    const std::atomic<bool>* abandon = filter ? filter->abandon : nullptr;
    std::vector<Placed> placed;
    if (slices.size() == 1) {
        placed = std::move(slices[0].placed);
    } else {
        size_t total = 0;
        using Head = std::pair<const Placed*, const Placed*>;  // the next row of a slice, its end
        std::vector<Head> heads;
        for (const Slice& slice : slices) {
            total += slice.placed.size();
            if (!slice.placed.empty())
                heads.emplace_back(slice.placed.data(), slice.placed.data() + slice.placed.size());
        }
        placed.reserve(total);
        // Slices of ids or race starts mostly follow one another in the order of placing: when
        // none overlaps the next, newest slice first, they are laid end to end.
        std::sort(heads.begin(), heads.end(),
                  [](const Head& x, const Head& y) { return newer(*x.first, *y.first); });
        bool apart = true;
        for (size_t k = 1; apart && k < heads.size(); ++k)
            apart = !newer(*heads[k].first, *(heads[k - 1].second - 1));
        if (apart) {
            for (const Head& h : heads) placed.insert(placed.end(), h.first, h.second);
            heads.clear();
        }
        // A heap of the slices by their next row, the newest on top. The slice on top gives rows
        // until one is no newer than the next row of the others (slices that overlap only at
        // their ends give long runs, each row compared once).
        const auto later = [](const Head& x, const Head& y) { return newer(*y.first, *x.first); };
        std::make_heap(heads.begin(), heads.end(), later);
        while (!heads.empty()) {
            std::pop_heap(heads.begin(), heads.end(), later);
            Head& h = heads.back();
            const Placed* rival = heads.size() > 1 ? heads.front().first : nullptr;
            do {
                placed.push_back(*h.first++);
            } while (h.first != h.second && (!rival || newer(*h.first, *rival)));
            if (h.first == h.second)
                heads.pop_back();
            else
                std::push_heap(heads.begin(), heads.end(), later);
        }
    }
    dropRepeatedTrades(placed);
    const bool cut = limit >= 0 && placed.size() > static_cast<size_t>(limit);
    if (cut) placed.resize(static_cast<size_t>(limit));
    if (listedRows) (*listedRows)(placed, cut);

    // A long list is composed in runs at once when the sink allows it, each run on its own
    // thread into its own part of the sink.
    const auto count = int64_t(placed.size());
    sink.expect(count);
    // Composing needs no connection: as many runs as there are processors to run them.
    const int threads = readers ? UsableProcessors(kMostRunThreads) : 1;
    const int runs = int(std::clamp<int64_t>(count / kRowsPerRun, 1, threads * kRunsPerThread));
    std::vector<TradesRowSink*> parts;
    for (int k = 0; runs > 1 && k < runs; ++k) {
        TradesRowSink* part = sink.part(count * k / runs);
        if (!part) break;
        parts.push_back(part);
    }
    if (parts.size() < size_t(runs) || runs == 1) {
        compose(placed.data(), placed.data() + count, sink, abandon);
    } else {
        readers->workers().atOnce(
            runs,
            [&](int k, int) {
                compose(placed.data() + count * k / runs, placed.data() + count * (k + 1) / runs,
                        *parts[size_t(k)], abandon);
            },
            threads);
    }
    return count;
}

// Gathers the rows as cells.
class CellRows final : public TradesRowSink {
  public:
    explicit CellRows(std::vector<std::vector<Cell>>& rows) : rows_(rows) {}
    void beginRow() override { rows_.emplace_back(kTradesColumnCount); }
    void null(int col) override { rows_.back()[col] = std::monostate{}; }
    void integer(int col, int64_t value) override { rows_.back()[col] = value; }
    void real(int col, double value) override { rows_.back()[col] = value; }
    void text(int col, std::string_view value) override { rows_.back()[col] = std::string(value); }
    void endRow() override {}

  private:
    std::vector<std::vector<Cell>>& rows_;
};

ReadResult readTradeCells(db::Connection& db, const TradesArgs& a, const TradesQuery* filter) {
    ReadResult out;
    out.columns = TradesColumnNames();
    CellRows sink(out.rows);
    readTrades(db, a, filter, sink);
    return out;
}

// A listed row's place in the list, kept between reads: newest placed first.
struct ListedKey {
    int type = SQLITE_NULL;
    int64_t i = 0;
    double d = 0;
    std::string s;
    int64_t id = 0;

    Placed placed() const {
        Placed p;
        p.id = id;
        p.datestamp = Value{type, i, d, s};
        return p;
    }
    static ListedKey of(const Placed& p) {
        return {p.datestamp.type, p.datestamp.i, p.datestamp.d, std::string(p.datestamp.s), p.id};
    }
    bool operator==(const ListedKey& o) const {
        return compareStored(placed().datestamp, o.placed().datestamp) == 0 && id == o.id;
    }
};

// Equal digests: the row read holds the same values (its table included).
uint64_t digestOf(const Placed& p) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p.row), p.bytes));
}

// The names of the strategies, which every row shows, and which of them exist.
uint64_t strategiesDigest(db::Connection& db) {
    db::Statement st = db.prepare("SELECT ID, Descr FROM tbl_Strategies ORDER BY ID");
    uint64_t h = 0x84222325cbf29ce4ULL;
    while (st.step()) {
        h = (h ^ uint64_t(st.getInt64(0))) * 0x100000001b3ULL;
        h = (h ^ std::hash<std::string_view>{}(st.isNull(1) ? std::string_view("\x01null") : st.getText(1))) *
            0x100000001b3ULL;
    }
    return h;
}

}  // namespace

std::span<const std::string_view> TradesColumnNames() {
    return kNames;
}

ReadResult fun_tbl_Trades(db::Connection& db, const TradesArgs& args) {
    return readTradeCells(db, args, nullptr);
}

ReadResult ReadTradesList(db::Connection& db, const TradesQuery& query) {
    return readTradeCells(db, query.args, &query);
}

int64_t ReadTradesList(db::Connection& db, const TradesQuery& query, TradesRowSink& sink,
                       TradesListReaders* readers) {
    return readTrades(db, query.args, &query, sink, readers);
}

struct TradesListFollower::State {
    struct Entry {
        ListedKey key;
        uint64_t digest = 0;
        double pnl = 0;  // as the list's profit column gives it
        bool live = false;
    };
    struct Newer {
        bool operator()(const Entry* x, const Entry* y) const {
            return newer(x->key.placed(), y->key.placed());
        }
    };
    bool valid = false;
    bool logged = false;  // the database keeps the change log
    bool cut = false;     // the limit cut the list: trades older than the last listed are not held
    int64_t seq = 0;      // the change log read up to here
    uint64_t strategies = 0;
    Bounds bounds;
    std::unordered_map<int64_t, Entry> listed;
    std::set<const Entry*, Newer> order;
    std::vector<int64_t> live;  // listed trades read from the live table

    static Entry entryOf(const Placed& p) {
        std::array<Value, kSelCount> v;
        RowStore::read(p.row, v);
        Entry e;
        e.key = ListedKey::of(p);
        e.digest = digestOf(p);
        e.pnl = v[sNetProfit].type == SQLITE_INTEGER ? double(v[sNetProfit].i)
                : v[sNetProfit].type == SQLITE_FLOAT ? v[sNetProfit].d
                                                     : 0.0;
        e.live = !v[sSrc].isNull() && v[sSrc].i == 0;
        return e;
    }
    void put(const Placed& p) {
        auto [at, added] = listed.try_emplace(p.id);
        if (!added) order.erase(&at->second);
        at->second = entryOf(p);
        order.insert(&at->second);
    }
    void remove(int64_t id) {
        const auto at = listed.find(id);
        if (at == listed.end()) return;
        order.erase(&at->second);
        listed.erase(at);
    }
    Found found(bool whole) const {
        Found f;
        f.whole = whole;
        f.rows = int64_t(listed.size());
        for (const auto& [id, e] : listed) f.total += e.pnl;
        return f;
    }
};

TradesListFollower::TradesListFollower(TradesQuery query) : query_(std::move(query)) {
    query_.abandon = nullptr;
}

TradesListFollower::~TradesListFollower() = default;

void TradesListFollower::forget() {
    if (state_) state_->valid = false;
}

TradesListFollower::Found TradesListFollower::readWhole(db::Connection& db, TradesRowSink& sink,
                                                        TradesListReaders* readers,
                                                        const std::atomic<bool>* abandon) {
    TradesQuery query = query_;
    query.abandon = abandon;
    auto next = std::make_unique<State>();
    next->logged =
        db.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'tbl_Trades_Changes'")
            .value_or(0) > 0;
    // Where the log stands before the list is read: a change made while it is read is read again
    // by the next read.
    if (next->logged)
        next->seq = db.queryInt("SELECT ifnull(max(Seq), 0) FROM tbl_Trades_Changes").value_or(0);
    next->strategies = strategiesDigest(db);
    next->bounds = boundsOf(query.args);
    const ListedRows keep = [&](const std::vector<Placed>& listed, bool cut) {
        next->cut = cut;
        next->listed.reserve(listed.size());
        for (const Placed& p : listed) {
            next->put(p);
            if (next->listed[p.id].live) next->live.push_back(p.id);
        }
    };
    readTrades(db, query.args, &query, sink, readers, &keep);
    next->valid = true;
    state_ = std::move(next);
    return state_->found(true);
}

TradesListFollower::Found TradesListFollower::readChanges(db::Connection& db, TradesRowSink& sink,
                                                          TradesListReaders* readers,
                                                          const std::atomic<bool>* abandon) {
    State* st = state_.get();
    if (!st || !st->valid || !st->logged) return readWhole(db, sink, readers, abandon);
    TradesQuery query = query_;
    query.abandon = abandon;
    if (!(boundsOf(query.args) == st->bounds)) return readWhole(db, sink, readers, abandon);

    // In one snapshot: what the log names since the last read, the live trades, and the archived
    // trades named (or of a market named), with those listed from the live table last time (gone
    // to the archive or deleted).
    Slice live, archived;
    std::vector<int64_t> asked = st->live;
    int64_t seq = st->seq;
    bool whole = false;
    {
        db::Transaction snapshot(db, db::Transaction::Mode::Deferred);
        seq = db.queryInt("SELECT ifnull(max(Seq), 0) FROM tbl_Trades_Changes").value_or(0);
        // A log that went back (emptied), lost rows not read yet, or holds more than a whole read costs.
        whole = seq < st->seq;
        if (!whole && seq > st->seq)
            whole =
                db.queryInt("SELECT ifnull(min(Seq), 0) FROM tbl_Trades_Changes").value_or(0) > st->seq + 1 ||
                db.queryInt("SELECT count(*) FROM tbl_Trades_Changes WHERE Seq > ?", st->seq).value_or(0) >
                    kMostChanges;
        whole = whole || strategiesDigest(db) != st->strategies;
        if (!whole) {
            if (seq > st->seq) {
                db::Statement named = db.prepare(
                    "SELECT ID_Trade FROM tbl_Trades_Changes WHERE Seq > ?1 AND ID_Trade IS NOT NULL "
                    "UNION SELECT ID FROM tbl_Trades_old WHERE ID_Race IN (SELECT ID_Race FROM "
                    "tbl_Trades_Changes WHERE Seq > ?1 AND ID_Race IS NOT NULL)");
                named.bind(1, st->seq);
                while (named.step()) asked.push_back(named.getInt64(0));
            }
            std::sort(asked.begin(), asked.end());
            asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
            live.tables = Tables::Live;
            live.lo = archived.lo = st->bounds.lo;
            live.hi = archived.hi = st->bounds.hi;
            readSlice(db, query.args, &query, live);
            if (!asked.empty()) {
                archived.tables = Tables::ArchivedIds;
                archived.ids = "[";
                for (const int64_t id : asked) archived.ids += std::to_string(id) + ",";
                archived.ids.back() = ']';
                readSlice(db, query.args, &query, archived);
            }
        }
        snapshot.commit();
    }
    if (whole) return readWhole(db, sink, readers, abandon);

    // The rows read, newest first, each trade once (as the whole read keeps them).
    std::vector<Placed> rows = std::move(live.placed);
    rows.insert(rows.end(), archived.placed.begin(), archived.placed.end());
    std::sort(rows.begin(), rows.end(), newer);
    dropRepeatedTrades(rows);
    std::unordered_set<int64_t> read;
    read.reserve(rows.size());
    for (const Placed& p : rows) read.insert(p.id);
    for (const Placed& p : rows) asked.push_back(p.id);
    std::vector<int64_t> leaving;
    for (const int64_t id : asked)
        if (!read.count(id) && st->listed.count(id)) leaving.push_back(id);
    std::sort(leaving.begin(), leaving.end());
    leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
    std::vector<const Placed*> changed;
    for (const Placed& p : rows) {
        const auto at = st->listed.find(p.id);
        if (at != st->listed.end() && at->second.digest == digestOf(p)) continue;
        // A cut list knows no trade below its last: one that goes, or moves, would let one in.
        if (st->cut && at != st->listed.end() && !(at->second.key == ListedKey::of(p)))
            return readWhole(db, sink, readers, abandon);
        changed.push_back(&p);
    }
    if (st->cut && !leaving.empty()) return readWhole(db, sink, readers, abandon);

    Found out;
    for (const int64_t id : leaving) {
        st->remove(id);
        out.gone.push_back(id);
    }
    std::unordered_set<int64_t> added;
    for (const Placed* p : changed) {
        if (!st->listed.count(p->id)) {
            // Older than the last of a cut list: not listed.
            if (st->cut && !st->order.empty() && !newer(*p, (*st->order.rbegin())->key.placed())) continue;
            added.insert(p->id);
        }
        st->put(*p);
    }
    const int64_t limit = query.limit;
    while (limit >= 0 && int64_t(st->listed.size()) > limit) {
        const int64_t id = (*st->order.rbegin())->key.id;
        st->remove(id);
        st->cut = true;
        if (!added.erase(id)) out.gone.push_back(id);
    }
    std::vector<Placed> send;
    for (const Placed* p : changed)
        if (st->listed.count(p->id)) send.push_back(*p);
    st->seq = seq;
    st->live.clear();
    for (const Placed& p : rows)
        if (const auto at = st->listed.find(p.id); at != st->listed.end() && at->second.live)
            st->live.push_back(p.id);
    // Few rows: composed here, not abandoned (the list above already holds them).
    sink.expect(int64_t(send.size()));
    compose(send.data(), send.data() + send.size(), sink);
    const Found f = st->found(false);
    out.rows = f.rows;
    out.total = f.total;
    return out;
}

TradesListReaders::TradesListReaders(std::string file, int count)
    : file_(std::move(file)),
      connections_(size_t(count > 0 ? count : UsableProcessors(kMostReaders))),
      workers_(std::max(int(connections_.size()), UsableProcessors(kMostRunThreads))) {}

TradesListReaders::~TradesListReaders() = default;

void TradesListReaders::run(int tasks, const std::function<void(int, db::Connection&)>& work) {
    // Thread t reads through reader t, opened at its first task.
    workers_.atOnce(
        tasks,
        [&](int k, int t) {
            auto& conn = connections_[size_t(t)];
            if (!conn) {
                conn = db::Connection::open(file_, {.cacheSizeKiB = kReaderCacheKiB, .oneThread = true});
                // Pages read straight from the file's mapping: every commit elsewhere empties a
                // connection's page cache, and a year read through it copied every page.
                conn->execute("PRAGMA mmap_size = " + std::to_string(kReaderMapBytes));
            }
            work(k, *conn);
        },
        count());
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
