#pragma once
// The rows of the trades list as read, before they are composed: the columns the read selects,
// each row kept byte-packed in a store of large blocks, and the order of the list (newest placed
// first). Shared by the slices that read the rows, the composing that turns them into the list's
// columns, and the follower that keeps a list up to date.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::records::tradesread {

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
inline int64_t wholeOf(double d) {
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
    const uint8_t* add(sqlite3_stmt* st, int64_t& id, Value& datestamp);
    // The bytes of the row add() wrote last.
    uint32_t lastBytes() const { return uint32_t(at_ - row_); }

    // The values of a row that add() returned.
    static void read(const uint8_t* p, std::array<Value, kSelCount>& out);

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
    void grow(size_t n);

    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint8_t* row_ = nullptr;  // the row being written
    uint8_t* at_ = nullptr;   // where the next byte goes
    uint8_t* end_ = nullptr;  // of the current block
};

inline bool zeroOrEmpty(const Value& v) {
    return v.isNull() || v.d == 0.0;
}

// SQLite's order of stored values: null, then numbers by value, then texts byte by byte.
inline int compareStored(const Value& a, const Value& b) {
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

// Newest placed first: Datestamp, then ID, both descending.
inline bool newer(const Placed& x, const Placed& y) {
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
    int64_t id = 0;

    Placed placed() const {
        Placed p;
        p.id = id;
        p.datestamp = Value{type, i, d, text()};
        return p;
    }
    static ListedKey of(const Placed& p) {
        ListedKey k;
        k.type = p.datestamp.type;
        k.i = p.datestamp.i;
        k.d = p.datestamp.d;
        k.id = p.id;
        k.setText(p.datestamp.s);
        return k;
    }
    bool operator==(const ListedKey& o) const {
        return compareStored(placed().datestamp, o.placed().datestamp) == 0 && id == o.id;
    }

  private:
    // The Datestamp's text: in place when it fits, as the program's stamps do ("YYYY-MM-DD
    // HH:MM:SS.fff"), so that a list's keys cost no heap block each.
    std::string_view text() const {
        return inPlace_ ? std::string_view(short_, length_) : std::string_view(long_);
    }
    void setText(std::string_view t) {
        inPlace_ = t.size() <= sizeof short_;
        if (inPlace_) {
            std::memcpy(short_, t.data(), t.size());
            length_ = uint8_t(t.size());
        } else {
            long_.assign(t);
        }
    }
    char short_[24] = {};
    uint8_t length_ = 0;
    bool inPlace_ = true;
    std::string long_;
};

// How many rows a read steps or composes between looks at whether it is abandoned.
constexpr uint32_t kRowsBetweenLooks = 1024;

// A trade's profit as the list's profit column gives it (0 when not a number).
double profitOf(const Value& netProfit);

// Equal digests: the row read holds the same values (its table included).
uint64_t digestOf(const Placed& p);

}  // namespace tarvolen::core::records::tradesread
