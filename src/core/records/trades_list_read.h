#pragma once
// The read of the trades list: its range read in slices (through readers at once, when given),
// ordered, cut to the limit, and the rows listed composed into a sink.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/records/trades_list.h"
#include "core/records/trades_rows.h"
#include "core/records/trades_slices.h"

namespace tarvolen::core::records {
class TradesListReaders;
}

namespace tarvolen::core::records::tradesread {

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

// Every row listed to `sink`, newest placed first (with `filter`, as its boxes and limit say; without,
// every row of the function in no particular order). `listedRows`, when given, is given the
// rows read before they are composed. The rows are read through `readers` when given.
Handed readTrades(db::Connection& db, const TradesArgs& a, const TradesQuery* filter, TradesRowSink& sink,
                  TradesListReaders* readers = nullptr, const ListedRows* listedRows = nullptr);

}  // namespace tarvolen::core::records::tradesread
