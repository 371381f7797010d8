#include "core/records/trades_list_follower.h"

#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <memory_resource>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/db/connection.h"
#include "core/records/trades_compose.h"
#include "core/records/trades_cut_list.h"
#include "core/records/trades_list_read.h"
#include "core/records/trades_rows.h"
#include "core/records/trades_slices.h"

namespace tarvolen::core::records {

using namespace tradesread;

namespace {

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
    int64_t seq = 0;      // the change log read up to here
    uint64_t strategies = 0;
    Bounds bounds;
    // The entries of a long list, and the nodes that order them, in large blocks (resting whole for
    // the next list, then given back: core/base/mapped_blocks.h), not in a heap block each, whose
    // pages the heaps would hold, scattered, once a search replaces the list.
    std::pmr::unsynchronized_pool_resource nodes{std::pmr::pool_options{size_t{1} << 16, 256}};
    std::pmr::unordered_map<int64_t, Entry> listed{&nodes};
    std::pmr::set<const Entry*, Newer> order{&nodes};
    std::vector<int64_t> live;  // live trades held, listed or below the list (each read is asked for them)
    // The rows below the list, when the limit cut it.
    RowsBelow below;

    RowsBelow::Listed isListed() const {
        return [this](int64_t id) { return listed.count(id) > 0; };
    }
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
        for (size_t k = listedRows + kept; k-- > listedRows;) {
            const bool liveRow = isLive(read[k]);
            below.holdNext(read[k], liveRow, liveRow ? digestOf(read[k]) : 0);
            if (liveRow) live.push_back(read[k].id);
        }
        below.setExhausted(rowsRead > listedRows + kept);
    }
    void put(const Placed& p) {
        auto [at, added] = listed.try_emplace(p.id);
        if (!added) order.erase(&at->second);
        at->second = entryOf(p);
        order.insert(&at->second);
        below.listed(p.id);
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
    // The last listed row moved below the list (it is newer than every row there).
    void demoteLast() {
        const Entry& last = **order.rbegin();
        const int64_t id = last.key.id;
        below.demote(last.key, last.live, last.digest);
        remove(id);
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
            below.leave(id);
            dropped.push_back(id);
        };
        // The trades asked for and not read are no longer in the list.
        for (const int64_t id : asked) {
            if (byId.count(id)) continue;
            if (listed.count(id))
                unlist(id);
            else
                below.leave(id);
        }
        // The new and changed rows; a listed one whose place changed leaves it first.
        std::vector<const Placed*> changed;
        for (const Placed& p : read) {
            if (const auto at = listed.find(p.id); at != listed.end()) {
                if (at->second.digest == digestOf(p)) continue;
                if (!(at->second.key == ListedKey::of(p))) unlist(p.id);
            } else if (below.liveAsWas(p.id, digestOf(p))) {
                continue;  // a live trade below the list, as it was
            }
            changed.push_back(&p);
        }
        // Each listed when newer than the last listed row (or when nothing is below the list),
        // else below the list.
        for (const Placed* p : changed) {
            if (!listed.count(p->id)) {
                const bool above =
                    !below.cut() || (!order.empty() && newer(*p, (*order.rbegin())->key.placed()));
                if (!above) {
                    const bool liveRow = isLive(*p);
                    below.put(*p, liveRow, liveRow ? digestOf(*p) : 0);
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
            std::vector<RowsBelow::Row> next;
            while (int64_t(listed.size() + next.size()) < limit) {
                const auto b = below.take(isListed());
                if (!b) break;
                next.push_back(*b);
            }
            if (next.empty()) break;
            std::vector<int64_t> unread;
            for (const RowsBelow::Row& b : next)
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
            for (const RowsBelow::Row& b : next) {
                const auto r = byId.find(b.id);
                const Placed* p = r != byId.end() ? r->second : nullptr;
                if (!p)
                    if (const auto g = got.find(b.id); g != got.end()) p = g->second;
                if (!p) continue;  // no longer in the list
                put(*p);
                if (filledIds.insert(p->id).second) filled.push_back(*p);
            }
        }
        if (limit >= 0 && int64_t(listed.size()) < limit && below.exhausted()) return false;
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
            if (at != listed.end() ? at->second.live : below.holdsLive(p.id)) live.push_back(p.id);
        }
        below.tidy(isListed());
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

}  // namespace tarvolen::core::records
