#include "core/records/trades_list.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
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
    uint32_t slice = 0;  // of the read, which holds the row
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
    size_t dropped = 0;  // rows read and not kept: older than enough others (OlderRowsDropped)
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

// A row's place in the list (newest placed first), held apart from the rows read: a listed row's
// between reads, or the bound below which a long read keeps no row.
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

// How many rows a read steps or composes between looks at whether it is abandoned.
constexpr uint32_t kRowsBetweenLooks = 1024;

// The id and Datestamp of the statement's row as RowStore::add() reads them, read without
// converting either (which would change what add() reads); false for an id that is not a whole
// number or a Datestamp that is neither null, a number nor a text.
bool peekPlace(sqlite3_stmt* st, Placed& row) {
    if (sqlite3_column_type(st, sId) != SQLITE_INTEGER) return false;
    row.id = sqlite3_column_int64(st, sId);
    const int type = sqlite3_column_type(st, sDatestamp);
    row.datestamp = Value{type};
    if (type == SQLITE_INTEGER) {
        row.datestamp.i = sqlite3_column_int64(st, sDatestamp);
        row.datestamp.d = double(row.datestamp.i);
    } else if (type == SQLITE_FLOAT) {
        row.datestamp.d = sqlite3_column_double(st, sDatestamp);
        row.datestamp.i = wholeOf(row.datestamp.d);
    } else if (type == SQLITE_TEXT) {
        row.datestamp.s = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, sDatestamp)),
                                           size_t(sqlite3_column_bytes(st, sDatestamp)));
    } else if (type != SQLITE_NULL) {
        return false;
    }
    return true;
}

// While a long range is read in slices, a row that cannot be listed nor kept below the list is
// not kept: once the slices have kept `wanted` rows no older than some row, each row older than it
// has that many newer ones. Only the archive's rows are counted, as no two of them share an id (a
// trade found in both tables is listed once). Each slice tells, every few thousand rows, how many
// it kept and the oldest of them; the bound only moves up.
class OlderRowsDropped {
  public:
    OlderRowsDropped(size_t wanted, size_t slices) : wanted_(wanted), slices_(slices) {}

    // Slice `k` has kept `count` rows of the archive, none older than `oldest`.
    void kept(size_t k, size_t count, const Placed& oldest) {
        std::lock_guard lock(mutex_);
        Kept& mine = slices_[k];
        mine.count = count;
        mine.oldest = ListedKey::of(oldest);
        std::vector<const Kept*> by;
        for (const Kept& s : slices_)
            if (s.count > 0) by.push_back(&s);
        std::sort(by.begin(), by.end(),
                  [](const Kept* x, const Kept* y) { return newer(x->oldest.placed(), y->oldest.placed()); });
        size_t newerRows = 0;
        for (const Kept* s : by) {
            newerRows += s->count;
            if (newerRows < wanted_) continue;
            if (!bounded_ || newer(s->oldest.placed(), bound_.placed())) {
                bound_ = s->oldest;
                bounded_ = true;
                moves_.fetch_add(1, std::memory_order_release);
            }
            return;
        }
    }
    // The bound into `bound` when it moved since the move `seen` (updated); false when it did not.
    bool moved(uint32_t& seen, ListedKey& bound) const {
        if (moves_.load(std::memory_order_acquire) == seen) return false;
        std::lock_guard lock(mutex_);
        seen = moves_.load(std::memory_order_relaxed);
        bound = bound_;
        return true;
    }

  private:
    struct Kept {
        size_t count = 0;
        ListedKey oldest;
    };
    const size_t wanted_;
    mutable std::mutex mutex_;
    std::vector<Kept> slices_;
    ListedKey bound_;
    bool bounded_ = false;
    std::atomic<uint32_t> moves_{0};
};

// With `drop` (slice `k` of its read), rows older than enough others are counted, not kept.
void readSlice(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, Slice& slice,
               OlderRowsDropped* drop = nullptr, size_t k = 0) {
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
    // The rows of the archive kept, and the oldest of them; the bound below which none is kept, as
    // the slices read before this one, or beside it, have set it.
    size_t counted = 0;
    Placed oldest;
    ListedKey boundKey;
    Placed bound;
    bool bounded = false;
    uint32_t boundSeen = 0;
    const auto lookAtBound = [&] {
        if (drop->moved(boundSeen, boundKey)) {
            bound = boundKey.placed();
            bounded = true;
        }
    };
    if (drop) lookAtBound();
    for (uint32_t n = 1; st.step(); ++n) {
        if (n % kRowsBetweenLooks == 0) {
            if (abandon && abandon->load(std::memory_order_relaxed)) throw TradesReadAbandoned();
            if (drop) {
                if (counted) drop->kept(k, counted, oldest);
                lookAtBound();
            }
        }
        if (!statusListed(sqlite3_column_text(st.handle(), sStatus),
                          sqlite3_column_bytes(st.handle(), sStatus), statuses))
            continue;
        if (bounded) {
            Placed row;
            if (peekPlace(st.handle(), row) && newer(bound, row)) {
                ++slice.dropped;
                continue;
            }
        }
        Placed& p = slice.placed.emplace_back();
        p.row = slice.store.add(st.handle(), p.id, p.datestamp);
        p.bytes = slice.store.lastBytes();
        if (drop && sqlite3_column_int64(st.handle(), sSrc) == 1 && (counted++ == 0 || newer(oldest, p)))
            oldest = p;
    }
    if (drop && counted) drop->kept(k, counted, oldest);
    // Rows come in the order of their ids or race starts, which is mostly the order they were
    // placed in: turned round, they are often in order already.
    std::reverse(slice.placed.begin(), slice.placed.end());
    if (!std::is_sorted(slice.placed.begin(), slice.placed.end(), newer))
        std::sort(slice.placed.begin(), slice.placed.end(), newer);
}

// A trade's profit as the list's profit column gives it (0 when not a number).
double profitOf(const Value& netProfit) {
    return netProfit.type == SQLITE_INTEGER ? double(netProfit.i)
           : netProfit.type == SQLITE_FLOAT ? netProfit.d
                                            : 0.0;
}

// Composes the rows from `begin` to `end` into `sink`; returns the sum of their profits.
double compose(const Placed* begin, const Placed* end, TradesRowSink& sink,
               const std::atomic<bool>* abandon = nullptr) {
    db::UtcToLocalCache toLocal;
    std::unordered_map<std::string_view, RaceTexts> races;
    std::unordered_map<int64_t, std::string> strategies;
    std::pair<const std::string_view, RaceTexts>* race = nullptr;
    std::pair<const int64_t, std::string>* strategy = nullptr;
    std::string runner;
    char number[24];
    std::array<Value, kSelCount> v;
    double total = 0;
    for (const Placed* p = begin; p != end; ++p) {
        if (abandon && (p - begin) % kRowsBetweenLooks == 0 && abandon->load(std::memory_order_relaxed))
            throw TradesReadAbandoned();
        RowStore::read(p->row, v);
        total += profitOf(v[sNetProfit]);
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
    return total;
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

// The trades there are, both tables together (they share one numbering, given in the order of
// placing), against a day range.
struct History {
    int64_t firstId = 0, lastId = 0;
    double share = 0;  // of the span of the trades' race starts that the range covers

    // When the range holds most of the trades, they are read in slices of their ids, each trade
    // checked against the range, rather than through the race-start index, whose every entry costs
    // a look-up of its row; each trade falls in one slice whichever table holds it.
    bool byId() const { return share * 2 >= 1; }
    // About how many trades the range holds.
    double trades() const { return double(lastId - firstId + 1) * share; }
};
// nullopt: no trades, or all of one race start.
std::optional<History> historyOf(db::Connection& db, const std::string& lo, const std::string& hi) {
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
    History h;
    h.firstId = st.getInt64(0);
    h.lastId = st.getInt64(1);
    h.share = std::clamp(double(covered.count()) / double((*last - *first).count()), 0.0, 1.0);
    return h;
}

// The most slices a range is read in.
constexpr int kMostSlices = 256;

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

// The rows a read gave, newest first (`placed`), with the slices that hold them: as many as are
// listed and kept below the list, of `rowsRead` in all (those dropped while read included).
struct ReadRows {
    std::deque<Slice> slices;
    std::vector<Placed> placed;
    size_t rowsRead = 0;
};

// Given every row read (before they are composed; they may be used on another thread for as
// long as the pointer is kept) and how many of them are listed (fewer than all when the limit cut
// the list).
using ListedRows = std::function<void(std::shared_ptr<const ReadRows> read, size_t listed)>;

// What readTrades handed over: the rows, and the sum of their profits.
struct Handed {
    int64_t rows = 0;
    double total = 0;
};

Handed readTrades(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, TradesRowSink& sink,
                  TradesListReaders* readers = nullptr, const ListedRows* listedRows = nullptr) {
    // Every row is read first and ordered; only those listed are composed. The list is ordered
    // and limited here: a sort of every row of a year in SQL went through a temporary B-tree on
    // disk.
    auto read = std::make_shared<ReadRows>();
    std::deque<Slice>& slices = read->slices;
    slices.resize(1);
    // The rows used: those listed, and those kept below them for whoever keeps the list.
    const int64_t limit = filter ? filter->limit : -1;
    const size_t wanted =
        limit < 0 ? 0 : size_t(limit) + (listedRows ? size_t(TradesListFollower::kMostBelow) : 0);
    if (a.raceId == 0) {
        const Bounds bounds = boundsOf(a);
        const db::DateTimeMs from = bounds.from, to = bounds.to;
        slices[0].lo = bounds.lo;
        slices[0].hi = bounds.hi;
        // With readers of its own, the range is read in slices at once, each reader taking the
        // next slice left; every race start falls in exactly one slice (each but the last stops
        // below where the next starts). Each slice reads both trade tables in one snapshot: the
        // trades of a race move between them together and share their race start.
        int n = readers && to > from ? readers->count() * TradesListReaders::kSlicesPerReader : 1;
        const auto history = n > 1 ? historyOf(db, slices[0].lo, slices[0].hi) : std::nullopt;
        // A range of many more trades than are used is read in more slices, each of about a
        // reader's share of the rows used, the newest first: the first slices read then bound
        // what the others keep, and a read keeps about what it uses, however long the history.
        if (history && wanted > 0 && history->trades() > 2 * double(wanted))
            n = int(std::min(std::ceil(history->trades() * n / double(wanted)), double(kMostSlices)));
        if (history && history->byId()) {
            const std::string lo = slices[0].lo, hi = slices[0].hi;
            slices.clear();
            const int64_t span = history->lastId - history->firstId + 1;
            for (int k = 0; k < n; ++k) {
                Slice& s = slices.emplace_back();
                s.lo = lo;
                s.hi = hi;
                s.byId = true;
                s.idLo = history->firstId + span * k / n;
                s.idHi = history->firstId + span * (k + 1) / n;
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
        // Slices later in the range hold the trades placed later: the newest are read first.
        const auto drop = wanted > 0 && slices.size() > 1
                              ? std::make_unique<OlderRowsDropped>(wanted, slices.size())
                              : nullptr;
        readers->run(int(slices.size()), [&](int task, db::Connection& conn) {
            const size_t k = slices.size() - 1 - size_t(task);
            try {
                readSlice(conn, a, filter, slices[k], drop.get(), k);
                for (Placed& p : slices[k].placed) p.slice = uint32_t(k);
            } catch (...) {
                slices[k].error = std::current_exception();
            }
        });
        for (const Slice& slice : slices)
            if (slice.error) std::rethrow_exception(slice.error);
    }
    // Each slice comes ordered: merged at once, newest first, and cut to the limit.
    const std::atomic<bool>* abandon = filter ? filter->abandon : nullptr;
    std::vector<Placed>& placed = read->placed;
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
    const auto count = cut ? limit : int64_t(placed.size());
    // Only the rows listed, and those kept below them, are used from here on: the slices that
    // hold none of them are freed at once (of a long range, most of what was read).
    read->rowsRead = placed.size();
    for (const Slice& slice : slices) read->rowsRead += slice.dropped;
    const size_t used =
        std::min(placed.size(), size_t(count) + (listedRows ? size_t(TradesListFollower::kMostBelow) : 0));
    if (slices.size() > 1) {
        std::vector<bool> holds(slices.size());
        for (size_t k = 0; k < used; ++k) holds[placed[k].slice] = true;
        for (size_t k = 0; k < slices.size(); ++k) {
            std::vector<Placed>().swap(slices[k].placed);
            if (!holds[k]) slices[k].store = RowStore();
        }
    }
    if (used < placed.size()) {
        placed.resize(used);
        placed.shrink_to_fit();
    }
    // Whoever keeps the rows listed is given them before they are composed.
    if (listedRows) (*listedRows)(read, size_t(count));

    // A long list is composed in runs at once when the sink allows it, each run on its own
    // thread into its own part of the sink.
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
    Handed handed{count, 0};
    if (parts.size() < size_t(runs) || runs == 1) {
        handed.total = compose(placed.data(), placed.data() + count, sink, abandon);
    } else {
        std::vector<double> totals(size_t(runs), 0.0);
        readers->workers().atOnce(
            runs,
            [&](int k, int) {
                totals[size_t(k)] =
                    compose(placed.data() + count * k / runs, placed.data() + count * (k + 1) / runs,
                            *parts[size_t(k)], abandon);
            },
            threads);
        for (const double t : totals) handed.total += t;
    }
    return handed;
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

// A JSON array of trade ids (json_each reads it).
std::string idList(const std::vector<int64_t>& ids) {
    std::string list = "[";
    for (const int64_t id : ids) list += std::to_string(id) + ",";
    if (list.size() > 1) list.pop_back();
    return list + "]";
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
    return readTrades(db, query.args, &query, sink, readers).rows;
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
    // A row held below the list: its id and its place (its Datestamp as stored, the text kept in
    // `belowTexts`).
    struct Below {
        int64_t id = 0;
        int64_t i = 0;
        double d = 0;
        uint32_t at = 0, bytes = 0;  // its text in belowTexts
        uint32_t serial = 0;         // which of a trade's entries is the one that counts
        int type = SQLITE_NULL;
    };
    static constexpr uint32_t kNotHeld = UINT32_MAX;

    bool valid = false;
    bool logged = false;  // the database keeps the change log
    int64_t seq = 0;      // the change log read up to here
    uint64_t strategies = 0;
    Bounds bounds;
    std::unordered_map<int64_t, Entry> listed;
    std::set<const Entry*, Newer> order;
    std::vector<int64_t> live;  // live trades held, listed or below the list (each read is asked for them)

    // The rows below the list, oldest first, which fill it when listed trades leave a list the
    // limit cut: with the listed rows, every row of the list down to the oldest of them (and, when
    // `belowCut`, none below it). A trade that changes gets a new entry and its old one goes stale:
    // `belowMoved` names the entry of such a trade that counts (kNotHeld: none), and an entry of a
    // listed trade never counts; the stale ones are dropped now and then (dropStaleBelow).
    std::vector<Below> below;
    std::string belowTexts;
    bool belowCut = false;
    std::unordered_map<int64_t, uint32_t> belowMoved;
    uint32_t serial = 0;
    // The live trades below the list, with their digests: one that did not change stays as it is.
    std::unordered_map<int64_t, uint64_t> liveBelow;

    static Entry entryOf(const Placed& p) {
        std::array<Value, kSelCount> v;
        RowStore::read(p.row, v);
        Entry e;
        e.key = ListedKey::of(p);
        e.digest = digestOf(p);
        e.pnl = profitOf(v[sNetProfit]);
        e.live = isLive(v);
        return e;
    }
    static bool isLive(const std::array<Value, kSelCount>& v) { return !v[sSrc].isNull() && v[sSrc].i == 0; }
    static bool isLive(const Placed& p) {
        std::array<Value, kSelCount> v;
        RowStore::read(p.row, v);
        return isLive(v);
    }
    // Holds the rows of a whole read: `read` newest first, the first `listed` of them listed.
    void keep(const std::vector<Placed>& read, size_t listedRows, size_t rowsRead) {
        // Each trade comes once, in the list's order: each goes at the end of it.
        listed.reserve(listedRows);
        for (size_t k = 0; k < listedRows; ++k) {
            Entry& e = listed.try_emplace(read[k].id).first->second;
            e = entryOf(read[k]);
            order.emplace_hint(order.end(), &e);
            if (e.live) live.push_back(read[k].id);
        }
        // The rows below the list, oldest first, as far as they are kept.
        const size_t kept = std::min(read.size() - listedRows, size_t(kMostBelow));
        below.reserve(kept);
        belowTexts.reserve(kept * 24);
        for (size_t k = listedRows + kept; k-- > listedRows;) {
            below.push_back(belowOf(read[k]));
            if (isLive(read[k])) {
                live.push_back(read[k].id);
                liveBelow.emplace(read[k].id, digestOf(read[k]));
            }
        }
        belowCut = rowsRead > listedRows + kept;
    }
    void put(const Placed& p) {
        auto [at, added] = listed.try_emplace(p.id);
        if (!added) order.erase(&at->second);
        at->second = entryOf(p);
        order.insert(&at->second);
        liveBelow.erase(p.id);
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

    // Rows may exist below the listed ones.
    bool cut() const { return belowCut || !below.empty(); }
    Placed placedOf(const Below& b) const {
        Placed p;
        p.id = b.id;
        p.datestamp = Value{b.type, b.i, b.d, std::string_view(belowTexts).substr(b.at, b.bytes)};
        return p;
    }
    Below belowOf(const Placed& p) {
        Below b;
        b.id = p.id;
        b.type = p.datestamp.type;
        b.i = p.datestamp.i;
        b.d = p.datestamp.d;
        b.at = uint32_t(belowTexts.size());
        b.bytes = uint32_t(p.datestamp.s.size());
        belowTexts.append(p.datestamp.s);
        return b;
    }
    bool counts(const Below& b) const {
        if (listed.count(b.id)) return false;
        const auto m = belowMoved.find(b.id);
        return m == belowMoved.end() || m->second == b.serial;
    }
    // A trade no longer held below the list (gone, or listed).
    void notBelow(int64_t id) {
        if (cut()) belowMoved[id] = kNotHeld;
        liveBelow.erase(id);
    }
    // A row that belongs below the list, in its place there; not held when older than the
    // oldest row held.
    void putBelow(const Placed& p, bool live) {
        if (belowCut && (below.empty() || newer(placedOf(below.front()), p))) {
            notBelow(p.id);
            return;
        }
        Below b = belowOf(p);
        b.serial = ++serial;
        const auto at = std::upper_bound(below.begin(), below.end(), p, [&](const Placed& x, const Below& e) {
            return newer(placedOf(e), x);
        });
        below.insert(at, b);
        belowMoved[p.id] = b.serial;
        if (live)
            liveBelow[p.id] = digestOf(p);
        else
            liveBelow.erase(p.id);
    }
    // The last listed row moved below the list (it is newer than every row there).
    void demoteLast() {
        const Entry& last = **order.rbegin();
        Below b = belowOf(last.key.placed());
        b.serial = ++serial;
        below.push_back(b);
        belowMoved[b.id] = b.serial;
        if (last.live) liveBelow[b.id] = last.digest;
        remove(b.id);
    }
    // The newest row held below the list, taken from there; nullopt when none is.
    std::optional<Below> takeBelow() {
        while (!below.empty()) {
            const Below b = below.back();
            below.pop_back();
            if (!counts(b)) continue;
            belowMoved[b.id] = kNotHeld;
            return b;
        }
        return std::nullopt;
    }
    // Drops the stale entries once they are many, and the oldest rows beyond a bound.
    void dropStaleBelow() {
        if (belowMoved.size() < 4096 + below.size() / 4 && below.size() <= 2 * kMostBelow &&
            belowTexts.size() < 64 * (below.size() + 1024))
            return;
        std::vector<Below> kept;
        std::string texts;
        kept.reserve(std::min(below.size(), size_t(2 * kMostBelow)));
        for (const Below& b : below) {
            if (!counts(b)) continue;
            Below k = b;
            k.at = uint32_t(texts.size());
            k.serial = 0;
            texts.append(belowTexts, b.at, b.bytes);
            kept.push_back(k);
        }
        if (kept.size() > size_t(kMostBelow)) {
            const size_t drop = kept.size() - size_t(kMostBelow);
            for (size_t k = 0; k < drop; ++k) liveBelow.erase(kept[k].id);
            kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(drop));
            belowCut = true;
        }
        below.swap(kept);
        belowTexts.swap(texts);
        belowMoved.clear();
    }

    // Brings the list in line with the rows read (`read`, newest first) of the trades asked for
    // and the live ones: the rows to hand over go to `rows` (newest first), those from below the
    // list that take the places of listed trades that left to `filled` (read by id in `fills`
    // when this read did not read them), the trades no longer listed to `gone`. False when the
    // list can only be made whole again by a whole read (its rows below ran out).
    bool takeChanges(db::Connection& db, const TradesQuery& query, const std::vector<Placed>& read,
                     const std::vector<int64_t>& asked, std::deque<Slice>& fills, std::vector<Placed>& rows,
                     std::vector<Placed>& filled, std::vector<int64_t>& gone) {
        std::unordered_map<int64_t, const Placed*> byId;
        byId.reserve(read.size());
        for (const Placed& p : read) byId.emplace(p.id, &p);
        std::vector<int64_t> dropped;       // listed when this read began, maybe no longer
        std::unordered_set<int64_t> fresh;  // listed by this read
        const auto unlist = [&](int64_t id) {
            remove(id);
            notBelow(id);
            dropped.push_back(id);
        };
        // The trades asked for and not read are no longer in the list.
        for (const int64_t id : asked) {
            if (byId.count(id)) continue;
            if (listed.count(id))
                unlist(id);
            else
                notBelow(id);
        }
        // The new and changed rows; a listed one whose place changed leaves it first.
        std::vector<const Placed*> changed;
        for (const Placed& p : read) {
            if (const auto at = listed.find(p.id); at != listed.end()) {
                if (at->second.digest == digestOf(p)) continue;
                if (!(at->second.key == ListedKey::of(p))) unlist(p.id);
            } else if (const auto lb = liveBelow.find(p.id);
                       lb != liveBelow.end() && lb->second == digestOf(p)) {
                continue;  // a live trade below the list, as it was
            }
            changed.push_back(&p);
        }
        // Each listed when newer than the last listed row (or when nothing is below the list),
        // else below the list.
        for (const Placed* p : changed) {
            if (!listed.count(p->id)) {
                const bool above = !cut() || (!order.empty() && newer(*p, (*order.rbegin())->key.placed()));
                if (!above) {
                    putBelow(*p, isLive(*p));
                    continue;
                }
                fresh.insert(p->id);
            }
            put(*p);
        }
        const int64_t limit = query.limit;
        while (limit >= 0 && int64_t(listed.size()) > limit) {
            const int64_t id = (*order.rbegin())->key.id;
            demoteLast();
            if (!fresh.count(id)) dropped.push_back(id);
        }
        // The places of the trades that left a cut list: the next rows below it, those not read
        // above read by id at once (the change of a row below, or its going, was read above).
        std::unordered_set<int64_t> filledIds;
        TradesQuery byIds = query;
        byIds.abandon = nullptr;  // the list has changed already
        while (limit >= 0 && int64_t(listed.size()) < limit) {
            std::vector<Below> next;
            while (int64_t(listed.size() + next.size()) < limit) {
                const auto b = takeBelow();
                if (!b) break;
                next.push_back(*b);
            }
            if (next.empty()) break;
            std::vector<int64_t> unread;
            for (const Below& b : next)
                if (!byId.count(b.id)) unread.push_back(b.id);
            std::unordered_map<int64_t, const Placed*> got;
            if (!unread.empty()) {
                Slice& fill = fills.emplace_back();
                fill.tables = Tables::ArchivedIds;
                fill.lo = bounds.lo;
                fill.hi = bounds.hi;
                fill.ids = idList(unread);
                readSlice(db, byIds.args, &byIds, fill);
                for (const Placed& p : fill.placed) got.emplace(p.id, &p);
            }
            for (const Below& b : next) {
                const auto r = byId.find(b.id);
                const Placed* p = r != byId.end() ? r->second : nullptr;
                if (!p)
                    if (const auto g = got.find(b.id); g != got.end()) p = g->second;
                if (!p) continue;  // no longer in the list
                put(*p);
                if (filledIds.insert(p->id).second) filled.push_back(*p);
            }
        }
        if (limit >= 0 && int64_t(listed.size()) < limit && belowCut) return false;
        std::sort(dropped.begin(), dropped.end());
        dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
        for (const int64_t id : dropped)
            if (!listed.count(id)) gone.push_back(id);
        for (const Placed* p : changed)
            if (listed.count(p->id) && !filledIds.count(p->id)) rows.push_back(*p);
        std::sort(filled.begin(), filled.end(), newer);
        live.clear();
        for (const Placed& p : read) {
            const auto at = listed.find(p.id);
            if (at != listed.end() ? at->second.live : liveBelow.count(p.id) > 0) live.push_back(p.id);
        }
        dropStaleBelow();
        return true;
    }
};

// The rows of a whole read being kept on a thread of its own (joined when it goes).
struct TradesListFollower::Keeper {
    std::unique_ptr<State> state = std::make_unique<State>();
    std::thread thread;
    std::exception_ptr error;
    ~Keeper() {
        if (thread.joinable()) thread.join();
    }
};

TradesListFollower::TradesListFollower(TradesQuery query) : query_(std::move(query)) {
    query_.abandon = nullptr;
}

TradesListFollower::~TradesListFollower() = default;

void TradesListFollower::forget() {
    if (keeper_)
        forgotten_ = true;
    else if (state_)
        state_->valid = false;
}

void TradesListFollower::settle() {
    if (!keeper_) return;
    const std::unique_ptr<Keeper> keeper = std::move(keeper_);
    if (keeper->thread.joinable()) keeper->thread.join();
    if (keeper->error) {
        // The list handed over is not held: the next read reads it whole.
        state_.reset();
        std::rethrow_exception(keeper->error);
    }
    state_ = std::move(keeper->state);
    state_->valid = !forgotten_;
}

TradesListFollower::Found TradesListFollower::readWhole(db::Connection& db, TradesRowSink& sink,
                                                        TradesListReaders* readers,
                                                        const std::atomic<bool>* abandon, bool keepLater,
                                                        std::shared_ptr<void> whileKeeping) {
    settle();
    TradesQuery query = query_;
    query.abandon = abandon;
    auto next = std::make_unique<Keeper>();
    State& st = *next->state;
    st.logged =
        db.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'tbl_Trades_Changes'")
            .value_or(0) > 0;
    // Where the log stands before the list is read: a change made while it is read is read again
    // by the next read.
    if (st.logged) st.seq = db.queryInt("SELECT ifnull(max(Seq), 0) FROM tbl_Trades_Changes").value_or(0);
    st.strategies = strategiesDigest(db);
    st.bounds = boundsOf(query.args);
    st.valid = true;
    // With readers, the rows are kept on a thread of their own (the calling thread is often a
    // window's): while they are composed, or once they are when it returns before they are kept
    // (the composing threads then have the processors to themselves).
    std::shared_ptr<const ReadRows> rowsRead;
    size_t rowsListed = 0;
    const auto keepOnThread = [&] {
        next->thread = std::thread([keeper = next.get(), read = std::move(rowsRead), listed = rowsListed,
                                    held = std::move(whileKeeping)]() mutable {
            try {
                keeper->state->keep(read->placed, listed, read->rowsRead);
            } catch (...) {
                keeper->error = std::current_exception();
            }
            read.reset();
            held.reset();
        });
    };
    const ListedRows keep = [&](std::shared_ptr<const ReadRows> read, size_t listed) {
        if (!readers) {
            st.keep(read->placed, listed, read->rowsRead);
            return;
        }
        rowsRead = std::move(read);
        rowsListed = listed;
        if (!keepLater) keepOnThread();
    };
    const Handed handed = readTrades(db, query.args, &query, sink, readers, &keep);
    if (rowsRead) keepOnThread();
    keeper_ = std::move(next);
    forgotten_ = false;
    if (keepLater) {
        Found f;
        f.whole = true;
        f.rows = handed.rows;
        f.total = handed.total;
        return f;
    }
    settle();
    return state_->found(true);
}

TradesListFollower::Found TradesListFollower::readChanges(db::Connection& db, TradesRowSink& sink,
                                                          TradesListReaders* readers,
                                                          const std::atomic<bool>* abandon) {
    settle();
    State* st = state_.get();
    if (!st || !st->valid || !st->logged) return readWhole(db, sink, readers, abandon);
    TradesQuery query = query_;
    query.abandon = abandon;
    if (!(boundsOf(query.args) == st->bounds)) return readWhole(db, sink, readers, abandon);

    // In one snapshot: what the log names since the last read, the live trades, and the archived
    // trades named (or of a market named), with the live trades held last time (gone to the
    // archive or deleted); then, when listed trades left a list the limit cut, the rows below it
    // that take their places.
    Slice live, archived;
    std::deque<Slice> fills;     // the reads of rows below the list by id
    std::vector<Placed> read;    // the rows read, newest first
    std::vector<Placed> rows;    // the rows to hand over: new or changed ones that are listed,
    std::vector<Placed> filled;  // then the rows from below the list that took the places of those that left
    std::vector<int64_t> asked = st->live;
    Found out;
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
                archived.ids = idList(asked);
                readSlice(db, query.args, &query, archived);
            }
            // The rows read, newest first, each trade once (as the whole read keeps them).
            read = std::move(live.placed);
            read.insert(read.end(), archived.placed.begin(), archived.placed.end());
            std::sort(read.begin(), read.end(), newer);
            dropRepeatedTrades(read);
            // From here the list changes: a failure leaves it unknown (the next read is whole).
            try {
                whole = !st->takeChanges(db, query, read, asked, fills, rows, filled, out.gone);
            } catch (...) {
                st->valid = false;
                throw;
            }
        }
        snapshot.commit();
    }
    if (whole) return readWhole(db, sink, readers, abandon);
    st->seq = seq;

    // Few rows: composed here, not abandoned (the list above already holds them).
    sink.expect(int64_t(rows.size() + filled.size()));
    compose(rows.data(), rows.data() + rows.size(), sink);
    compose(filled.data(), filled.data() + filled.size(), sink);
    out.filled = int64_t(filled.size());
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
            if (!conn)
                conn = db::Connection::open(file_, {.cacheSizeKiB = kReaderCacheKiB, .oneThread = true});
            // Pages are read straight from a mapping of the file: every commit elsewhere empties a
            // connection's page cache, and a read through it also costs more for every page it looks
            // at. The mapping is made for each task and goes with it: for as long as it stays, every
            // page it touched, and those about them, count in the process's resident memory, once for
            // each reader (a year's read of a large archive mapped well over a gigabyte).
            conn->execute("PRAGMA mmap_size = " + std::to_string(kReaderMapBytes));
            struct Unmapped {
                db::Connection& conn;
                ~Unmapped() {
                    try {
                        conn.execute("PRAGMA mmap_size = 0");
                    } catch (...) {
                        // The mapping stays until the next task or the reader's end.
                    }
                }
            } unmapped{*conn};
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
