/*
 * Holds the ids and Datestamps of the rows that follow a limited trades list, oldest at the front
 * of rows_ and newest at the back, with their texts packed into texts_. Each trade that moves gets
 * a new entry, and moved_ records that entry's serial so its older entries go stale; take pops the
 * newest entry that still counts.
 */
#include "core/records/trades_cut_list.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tarvolen::core::records::tradesread {

void RowsBelow::reserve(size_t rows) {
    rows_.reserve(rows);
    texts_.reserve(rows * 24);
}

void RowsBelow::holdNext(const Placed& p, bool live, uint64_t digest) {
    rows_.push_back(rowOf(p));
    // With no serial and no moved_ entry, counts treats this row as current until put, take or
    // leave records another entry.
    if (live) liveBelow_.emplace(p.id, digest);
}

bool RowsBelow::liveAsWas(int64_t id, uint64_t digest) const {
    const auto at = liveBelow_.find(id);
    return at != liveBelow_.end() && at->second == digest;
}

Placed RowsBelow::placedOf(const Row& b) const {
    Placed p;
    p.id = b.id;
    // The view points into texts_ and holds only until texts_ next grows.
    p.datestamp = Value{b.type, b.i, b.d, std::string_view(texts_).substr(b.at, b.bytes)};
    return p;
}

RowsBelow::Row RowsBelow::rowOf(const Placed& p) {
    Row b;
    b.id = p.id;
    b.type = p.datestamp.type;
    b.i = p.datestamp.i;
    b.d = p.datestamp.d;
    b.at = uint32_t(texts_.size());
    b.bytes = uint32_t(p.datestamp.s.size());
    texts_.append(p.datestamp.s);
    return b;
}

bool RowsBelow::counts(const Row& b, const Listed& isListed) const {
    if (isListed(b.id)) return false;
    const auto m = moved_.find(b.id);
    return m == moved_.end() || m->second == b.serial;
}

void RowsBelow::leave(int64_t id) {
    // kNotHeld matches no serial, so every entry of the trade goes stale.
    if (cut()) moved_[id] = kNotHeld;
    liveBelow_.erase(id);
}

void RowsBelow::put(const Placed& p, bool live, uint64_t digest) {
    // While the rows beyond are unknown, a row older than the oldest held has no known place, so
    // it is not held and its earlier entries go stale.
    if (exhausted_ && (rows_.empty() || newer(placedOf(rows_.front()), p))) {
        leave(p.id);
        return;
    }
    Row b = rowOf(p);
    b.serial = ++serial_;
    // upper_bound finds the first entry newer than p, which keeps the order ascending; entries not
    // newer than p stay before it.
    const auto at = std::upper_bound(rows_.begin(), rows_.end(), p,
                                     [&](const Placed& x, const Row& e) { return newer(placedOf(e), x); });
    rows_.insert(at, b);
    moved_[p.id] = b.serial;
    if (live)
        liveBelow_[p.id] = digest;
    else
        liveBelow_.erase(p.id);
}

void RowsBelow::demote(const ListedKey& key, bool live, uint64_t digest) {
    Row b = rowOf(key.placed());
    b.serial = ++serial_;
    rows_.push_back(b);
    moved_[b.id] = b.serial;
    if (live) liveBelow_[b.id] = digest;
}

std::optional<RowsBelow::Row> RowsBelow::take(const Listed& isListed) {
    while (!rows_.empty()) {
        const Row b = rows_.back();
        rows_.pop_back();
        if (!counts(b, isListed)) continue;
        moved_[b.id] = kNotHeld;
        return b;
    }
    return std::nullopt;
}

void RowsBelow::tidy(const Listed& isListed) {
    // Compacts only past a threshold: with 1000 rows, that is 4346 moved_ entries, more than
    // 2*kMost rows, or 129536 text bytes.
    if (moved_.size() < 4096 + rows_.size() / 4 && rows_.size() <= 2 * kMost &&
        texts_.size() < 64 * (rows_.size() + 1024))
        return;
    std::vector<Row> kept;
    std::string texts;
    kept.reserve(std::min(rows_.size(), size_t(2 * kMost)));
    for (const Row& b : rows_) {
        if (!counts(b, isListed)) continue;
        Row k = b;
        k.at = uint32_t(texts.size());
        k.serial = 0;
        texts.append(texts_, b.at, b.bytes);
        kept.push_back(k);
    }
    // The oldest rows, those at the front beyond kMost, are dropped, so the rows below them are no
    // longer known and the list becomes exhausted.
    if (kept.size() > size_t(kMost)) {
        const size_t drop = kept.size() - size_t(kMost);
        for (size_t k = 0; k < drop; ++k) liveBelow_.erase(kept[k].id);
        kept.erase(kept.begin(), kept.begin() + std::ptrdiff_t(drop));
        exhausted_ = true;
    }
    rows_.swap(kept);
    texts_.swap(texts);
    moved_.clear();
}

}  // namespace tarvolen::core::records::tradesread
