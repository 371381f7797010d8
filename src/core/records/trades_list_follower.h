#pragma once
// The follower of the trades list: a list read once whole, then kept up to date by reading only
// what changed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/records/trades_list.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

class TradesListReaders;

// Keeps a list up to date by reading only what changed since its last read: the live trades
// (whose figures move) again, and of the archive only the trades that the database's change log
// (tbl_Trades_Changes, filled by triggers) names since then, or whose market it names. When the
// limit cut the list it also holds the places of the rows below it (up to kMostBelow of them), so
// that a listed trade that goes, or moves down, is replaced by the next row below through one read
// of those rows by id. A first read, and any read that cannot tell what changed, reads the whole
// list: when the log lost rows this list has not seen or holds too many, when the strategies'
// names changed, when the range's bounds moved, when the rows held below a cut list ran out, and
// on a database without the log. One read at a time; the query is fixed (a new search is a new one).
class TradesListFollower {
  public:
    explicit TradesListFollower(TradesQuery query);
    ~TradesListFollower();
    TradesListFollower(const TradesListFollower&) = delete;
    TradesListFollower& operator=(const TradesListFollower&) = delete;

    struct Found {
        bool whole = false;         // every row listed was handed over (newest first)
        std::vector<int64_t> gone;  // else: the trades no longer listed
        // Else: the last `filled` rows handed over are rows from below the list that took the
        // places of listed trades that left it (they go after its last row, newest first); the
        // rows before them are new or changed.
        int64_t filled = 0;
        int64_t rows = 0;  // the rows the list holds now
        double total = 0;  // their profit
    };
    // Every row of the list to `sink`, remembered for the reads that follow. With readers and
    // `keepLater`, it returns once the rows are handed over while what the next read needs of them
    // is still being made on a thread of its own (the next read, or the follower's end, waits for
    // it; a failure there comes out of the next read, which then reads the whole list).
    // `whileKeeping` is held until the rows read are freed (by that thread, when there is one).
    Found readWhole(db::Connection& db, TradesRowSink& sink, TradesListReaders* readers = nullptr,
                    const std::atomic<bool>* abandon = nullptr, bool keepLater = false,
                    std::shared_ptr<void> whileKeeping = {});
    // The rows that are new or changed since the last read to `sink` (newest first) and the
    // trades no longer listed; or, when it cannot tell, the whole list as readWhole gives it.
    // Abandoned (TradesReadAbandoned), it keeps what it had.
    Found readChanges(db::Connection& db, TradesRowSink& sink, TradesListReaders* readers = nullptr,
                      const std::atomic<bool>* abandon = nullptr);
    // The list no longer holds what the last read gave: the next read is whole.
    void forget();

    // Changes since the last read beyond which the whole list is read again.
    static constexpr int64_t kMostChanges = 5000;
    // The most rows a cut list holds the places of below its last row.
    static constexpr int64_t kMostBelow = 50000;

  private:
    struct State;
    struct Keeper;
    // Waits for the rows a whole read is keeping, and holds them.
    void settle();
    TradesQuery query_;
    std::unique_ptr<State> state_;
    std::unique_ptr<Keeper> keeper_;  // the last whole read's, until settled
    bool forgotten_ = false;          // forget() came while it was keeping
};

}  // namespace tarvolen::core::records
