#pragma once
// The slices the trades list is read in: one statement over both trade tables (or the live one,
// or archived trades by id) for a range of race starts or of trade ids, its rows kept as read and
// ordered newest placed first. A long range is cut into slices that readers read at once, each
// keeping only the rows that can still be listed or kept below the list, and their rows are
// merged into the list's order.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "core/db/datetime.h"
#include "core/records/trades_list.h"
#include "core/records/trades_rows.h"

namespace tarvolen::core::records {
class TradesListReaders;
}

namespace tarvolen::core::records::tradesread {

// Which trade tables a statement reads: both, the live one alone, or the archived trades of a
// list of ids (a JSON array, :ids).
enum class Tables : uint8_t { Both, Live, ArchivedIds };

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

// The bounds on Racedate (UTC) of the list's day range, or those that take every market's trades.
struct Bounds {
    db::DateTimeMs from{}, to{};
    std::string lo, hi;
    bool operator==(const Bounds& o) const { return lo == o.lo && hi == o.hi; }
};
// Throws std::invalid_argument when a day text (and no market) is given that is no date.
Bounds boundsOf(const TradesArgs& a);

class OlderRowsDropped;
// Reads `slice` on `db`: the rows of the trade statuses the arguments list (with `filter`, only
// those of the market statuses its boxes take) kept in the slice's store, newest first. With
// `drop` (slice `k` of its read), rows older than enough others are counted, not kept. Throws
// TradesReadAbandoned once the filter's abandon flag is raised.
void readSlice(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, Slice& slice,
               OlderRowsDropped* drop = nullptr, size_t k = 0);

// Reads the list's range (or its market) into `slices`: one slice on `db` without readers;
// with them, the range cut into slices that the readers read at once, the newest first, each
// keeping no row older than `wanted` others (0: every row).
void readSlices(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, std::deque<Slice>& slices,
                TradesListReaders* readers, size_t wanted);

// The rows of every slice (each ordered) in the list's order, newest first; each slice's rows are
// left where they are, but those of a single slice, which are taken.
std::vector<Placed> mergeSlices(std::deque<Slice>& slices);

// Keeps each trade id the first time it comes: in one snapshot a trade is in one of the two
// tables, but a database edited by hand may hold one id in both.
void dropRepeatedTrades(std::vector<Placed>& placed);

}  // namespace tarvolen::core::records::tradesread
