#include "core/records/trades_slices.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/db/connection.h"
#include "core/records/trades_list_readers.h"

namespace tarvolen::core::records::tradesread {

namespace {

// Live and archived trades of the day range (or of one market), with their market, runner and
// strategy, and the requested sizes and prices of their live bets where nothing is matched yet.
// The two trade tables are read column by column, never by position.
constexpr const char* kTradeColumns =
    "ID, Datestamp, Racedate, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Back_Size, Back_AvgPrice, "
    "Lay_Size, Lay_AvgPrice, NetProfit, Liability, note, Status, HedgeRequest, Deleted, SP, MinPrice, "
    "MaxPrice, NumReset, Error, market_type, event_type, competition, market_name, Score";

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

// While a slice is read, its statement stops once the read is abandoned: the flag is looked at
// every few thousand of SQLite's steps (microseconds), not only between the rows it gives, as one
// row may come after a long scan of rows the filter leaves out.
class StopWhenAbandoned {
  public:
    StopWhenAbandoned(db::Connection& db, const std::atomic<bool>* abandon) : db_(db), abandon_(abandon) {
        if (abandon_)
            sqlite3_progress_handler(db_.handle(), kStepsBetweenLooks, &StopWhenAbandoned::look,
                                     const_cast<std::atomic<bool>*>(abandon_));
    }
    ~StopWhenAbandoned() {
        if (abandon_) sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr);
    }
    StopWhenAbandoned(const StopWhenAbandoned&) = delete;
    StopWhenAbandoned& operator=(const StopWhenAbandoned&) = delete;
    // Whether the read was abandoned: a statement it stopped failed as interrupted.
    bool abandoned() const { return abandon_ && abandon_->load(std::memory_order_relaxed); }

  private:
    static constexpr int kStepsBetweenLooks = 4096;
    static int look(void* flag) {
        return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
    }
    db::Connection& db_;
    const std::atomic<bool>* abandon_;
};

// The first day of a day text at midnight; throws when it is no date.
db::DateTimeMs dayOf(const std::string& text, const char* which) {
    const auto t = db::parseDateTime(std::string_view(text).substr(0, 10));
    if (!t) throw std::invalid_argument(std::string("the ") + which + " day '" + text + "' is not a date");
    return std::chrono::floor<std::chrono::days>(*t);
}

}  // namespace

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

void readSlice(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, Slice& slice,
               OlderRowsDropped* drop, size_t k) {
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
    const StopWhenAbandoned stop(db, abandon);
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
    const auto step = [&] {
        try {
            return st.step();
        } catch (const db::DbError&) {
            if (stop.abandoned()) throw TradesReadAbandoned();
            throw;
        }
    };
    for (uint32_t n = 1; step(); ++n) {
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

void readSlices(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, std::deque<Slice>& slices,
                TradesListReaders* readers, size_t wanted) {
    slices.resize(1);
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
}

std::vector<Placed> mergeSlices(std::deque<Slice>& slices) {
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
    return placed;
}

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

}  // namespace tarvolen::core::records::tradesread
