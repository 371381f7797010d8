#pragma once
// The rows below a trades list that its limit cut: the places of the rows that follow its last
// row, so that a listed trade that goes, or moves down, is replaced by the next row below through
// one read of those rows by id instead of a whole read of the range.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/records/trades_list_follower.h"
#include "core/records/trades_rows.h"

namespace tarvolen::core::records::tradesread {

// The rows below the list, oldest first: with the listed rows, every row of the list down to the
// oldest of them (and, when exhausted(), none below it). A trade that changes gets a new entry and
// its old one goes stale: each trade names the entry of it that counts, and an entry of a listed
// trade never counts; the stale ones are dropped now and then (tidy). The live trades below the
// list are held with their digests: one that did not change stays as it is.
class RowsBelow {
  public:
    // A row held below the list: its id and its place (its Datestamp as stored, the text kept
    // with the rows).
    struct Row {
        int64_t id = 0;
        int64_t i = 0;
        double d = 0;
        uint32_t at = 0, bytes = 0;  // its text in texts_
        uint32_t serial = 0;         // which of a trade's entries is the one that counts
        int type = SQLITE_NULL;
    };
    // Whether a trade is listed now (its entries below do not count).
    using Listed = std::function<bool(int64_t id)>;

    // The most rows a cut list holds the places of below its last row.
    static constexpr int64_t kMost = TradesListFollower::kMostBelow;

    // Room for `rows` rows as a whole read holds them.
    void reserve(size_t rows);
    // Holds `p` above the rows held so far (a whole read gives them oldest first); a live one with
    // its digest.
    void holdNext(const Placed& p, bool live, uint64_t digest);
    // Rows beyond those held were read: none below the oldest held is known.
    void setExhausted(bool exhausted) { exhausted_ = exhausted; }
    bool exhausted() const { return exhausted_; }

    // Rows may exist below the listed ones.
    bool cut() const { return exhausted_ || !rows_.empty(); }
    // A live trade held below the list whose row has this digest still.
    bool liveAsWas(int64_t id, uint64_t digest) const;
    bool holdsLive(int64_t id) const { return liveBelow_.count(id) > 0; }

    // A trade that is listed now: it is no live trade below the list.
    void listed(int64_t id) { liveBelow_.erase(id); }
    // A trade no longer held below the list (gone, or listed).
    void leave(int64_t id);
    // A row that belongs below the list, in its place there; not held when older than the oldest
    // row held while rows beyond it are unknown.
    void put(const Placed& p, bool live, uint64_t digest);
    // The last listed row moved below the list (it is newer than every row there).
    void demote(const ListedKey& key, bool live, uint64_t digest);
    // The newest row held below the list, taken from there; nullopt when none is.
    std::optional<Row> take(const Listed& isListed);
    // Drops the stale entries once they are many, and the oldest rows beyond kMost.
    void tidy(const Listed& isListed);

  private:
    static constexpr uint32_t kNotHeld = UINT32_MAX;
    Placed placedOf(const Row& b) const;
    Row rowOf(const Placed& p);
    bool counts(const Row& b, const Listed& isListed) const;

    std::vector<Row> rows_;
    std::string texts_;
    bool exhausted_ = false;
    std::unordered_map<int64_t, uint32_t> moved_;  // the entry of a trade that counts (kNotHeld: none)
    uint32_t serial_ = 0;
    std::unordered_map<int64_t, uint64_t> liveBelow_;
};

}  // namespace tarvolen::core::records::tradesread
