/*
 * Keeps an in-memory copy of each market's runner rows and price ladder for each database file;
 * load() fills it and Session::market() hands it out. A Session holds the store's mutex for one
 * answer. Its constructor discards memory after a schema change or a leftover writing mark.
 * market() reloads any market whose stamp is not this store's, and seal() moves the stamps of
 * written markets forward before the commit. The destructor forgets what did not commit and trims
 * the least used markets. Call market() and seal() inside the transaction, and committed() after
 * the commit succeeds.
 */
#include "core/processor/marketdata/price_store.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/db/connection.h"

namespace tarvolen::core::processor {

using namespace marketdata_detail;

namespace {

// Markets kept at most; the ones unused longest go first.
constexpr size_t kMaxMarkets = 1000;

int64_t randomOwner() {
    std::random_device device;
    // Seeds from two 32-bit draws of the random device; the result is shifted right by two so the
    // cast is never negative, and it is drawn again while zero.
    std::mt19937_64 gen((static_cast<uint64_t>(device()) << 32) ^ device());
    int64_t v = 0;
    while (v == 0) v = static_cast<int64_t>(gen() >> 2);
    return v;
}

StoredMarket load(db::Connection& db, int64_t raceId) {
    StoredMarket m;
    m.raceId = raceId;
    std::unordered_map<int64_t, size_t> byHorse;
    {
        auto& st = db.cached(
            "SELECT rh.ID, rh.ID_Horse, h.SelectionID, rh.Status, rh.RaceDateTime, "
            "B1_Price, B1_Amount, B2_Price, B2_Amount, B3_Price, B3_Amount, B4_Price, B4_Amount, B5_Price, "
            "B5_Amount, L1_Price, L1_Amount, L2_Price, L2_Amount, L3_Price, L3_Amount, L4_Price, L4_Amount, "
            "L5_Price, L5_Amount, "
            "QuotaBF, Reduction_Factor, Total_Amount_Matched, Total_Amount_Matched_inplay, "
            "in_play_datestamp IS NOT NULL, Min_PriceW, Max_PriceW, Min_PriceW_IP, Max_PriceW_IP, "
            // In SQLite | and << bind alike, left to right: every shift needs its parentheses.
            "(QuotaBF180 IS NULL) | ((QuotaBF120 IS NULL) << 1) | ((QuotaBF60 IS NULL) << 2) | "
            "((QuotaBF30 IS NULL) << 3) | ((QuotaBF15 IS NULL) << 4) | ((QuotaBF10 IS NULL) << 5) | "
            "((QuotaBF9 IS NULL) << 6) | ((QuotaBF8 IS NULL) << 7) | ((QuotaBF7 IS NULL) << 8) | "
            "((QuotaBF6 IS NULL) << 9) | ((QuotaBF5 IS NULL) << 10) | ((QuotaBF4 IS NULL) << 11) | "
            "((QuotaBF3 IS NULL) << 12) | ((QuotaBF2 IS NULL) << 13) | ((QuotaBF1 IS NULL) << 14) "
            // In index order, sorted by ID below: SQLite's sorting of the wide rows costs more.
            "FROM tbl_Races_Horses rh LEFT JOIN tbl_Horses h ON h.ID = rh.ID_Horse WHERE rh.ID_Race = ?");
        st.bindAll(raceId);
        while (st.step()) {
            StoredRunner r;
            r.rowId = st.getInt64(0);
            r.horseId = st.getInt64(1);
            r.selectionId = st.getOptText(2);
            r.status = st.getOptText(3);
            r.raceDateTime = st.getOptText(4);
            for (int i = 0; i < 20; ++i) r.levels[i] = st.getOptDouble(5 + i);
            r.quotaBF = st.getOptDouble(25);
            r.reductionFactor = st.getOptDouble(26);
            r.totalMatched = st.getOptInt64(27);
            r.totalMatchedInPlay = st.getOptInt64(28);
            r.inPlayDatestamp = st.getInt64(29) != 0;
            r.minPre = st.getOptDouble(30);
            r.maxPre = st.getOptDouble(31);
            r.minInPlay = st.getOptDouble(32);
            r.maxInPlay = st.getOptDouble(33);
            // A bitmask whose bit n is set when the n-th snapshot column, from QuotaBF180 to
            // QuotaBF1, is NULL; 0 means all fifteen hold a value.
            r.snapshotsAbsent = st.getInt64(34);
            m.runners.push_back(std::move(r));
        }
        st.reset();
    }
    std::sort(m.runners.begin(), m.runners.end(),
              [](const StoredRunner& a, const StoredRunner& b) { return a.rowId < b.rowId; });
    // Maps each horse to its runner's index after the sort, so each ladder row finds its runner
    // without a search.
    for (size_t i = 0; i < m.runners.size(); ++i) byHorse[m.runners[i].horseId] = i;
    auto& st = db.cached(
        "SELECT ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available, Total_Amount_Matched, rowid "
        "FROM tbl_BFPricesLadder WHERE ID_Race = ? ORDER BY ID_Horse, Price");
    st.bindAll(raceId);
    while (st.step()) {
        const auto it = byHorse.find(st.getInt64(0));
        if (it == byHorse.end()) continue;  // a ladder without its runner row is never written here
        const double price = st.getDouble(1);
        m.runners[it->second].ladder.push_back({priceKey(price),
                                                {st.getOptDouble(2), st.getOptDouble(3), st.getOptDouble(4)},
                                                st.getInt64(5),
                                                price});
    }
    st.reset();
    // Prices stored with more than two decimals share a key with their neighbour: keep price order within.
    for (auto& r : m.runners) {
        // Example: 1.005 and 1.01 both round to key 101, and they keep that order.
        std::stable_sort(r.ladder.begin(), r.ladder.end(),
                         [](const StoredPrice& a, const StoredPrice& b) { return a.key < b.key; });
    }
    return m;
}

}  // namespace

PriceStore::PriceStore() : owner_(randomOwner()) {}

// The registry is never emptied, so a returned store lives until the process ends; connections to
// the same file name share one store and its owner.
PriceStore& PriceStore::of(db::Connection& db) {
    static std::mutex registryMutex;
    static std::unordered_map<std::string, std::unique_ptr<PriceStore>> registry;
    std::lock_guard lock(registryMutex);
    auto& store = registry[db.fileName()];
    if (!store) store = std::make_unique<PriceStore>();
    return *store;
}

size_t PriceStore::marketsHeld() const {
    std::lock_guard lock(mutex_);
    return markets_.size();
}

// Takes no lock: its only callers, in the Session constructor, already hold mutex_ through lock_.
void PriceStore::clear() {
    markets_.clear();
}

PriceStore::Session::Session(PriceStore& store, db::Connection& db)
    : store_(store), db_(db), lock_(store.mutex_) {
    // Each session raises uses_, which market() copies into lastUse for the eviction in the
    // destructor.
    ++store_.uses_;
    // A compaction renumbers the ladder's row ids and raises the schema version.
    const auto version = db_.queryInt("PRAGMA schema_version");
    // schemaVersion_ starts empty, so the first session only records the version; the memory is
    // empty then anyway.
    if (version != store_.schemaVersion_) {
        store_.clear();
        store_.schemaVersion_ = version;
    }
    // A writing mark that outlived its transaction hid every write since: nothing can be trusted.
    if (db_.queryInt("SELECT 1 FROM tbl_PriceStoreWriting LIMIT 1")) {
        db_.exec("DELETE FROM tbl_PriceStoreWriting; DELETE FROM tbl_PriceStoreStamps;");
        store_.clear();
    }
}

PriceStore::Session::~Session() {
    auto forget = [&](const std::vector<int64_t>& ids) {
        for (const int64_t id : ids) store_.markets_.erase(id);
    };
    // An answer that never reached committed() forgets every market it touched; a committed one
    // forgets only the markets seal() found restamped by someone else.
    forget(committed_ ? lost_ : touched_);
    if (store_.markets_.size() > kMaxMarkets) {
        std::vector<std::pair<uint64_t, int64_t>> byUse;
        for (const auto& [id, m] : store_.markets_) byUse.emplace_back(m->lastUse, id);
        // Trims to 900, below the limit of 1000: with 1001 markets, the 101 with the lowest
        // lastUse are dropped.
        const size_t drop = byUse.size() - kMaxMarkets * 9 / 10;
        std::nth_element(byUse.begin(), byUse.begin() + static_cast<std::ptrdiff_t>(drop), byUse.end());
        for (size_t i = 0; i < drop; ++i) store_.markets_.erase(byUse[i].second);
    }
}

StoredMarket& PriceStore::Session::market(int64_t raceId, std::optional<int64_t> owner,
                                          std::optional<int64_t> seq) {
    auto it = store_.markets_.find(raceId);
    // Memory is used only when the stamp the caller read names this store's owner and the sequence
    // this store last left; a missing stamp is nullopt and never matches.
    const bool valid = it != store_.markets_.end() && owner == store_.owner_ && seq == it->second->seq;
    // Recorded before any load, so a load that throws still leaves the market to be forgotten when
    // the session ends uncommitted.
    if (std::find(touched_.begin(), touched_.end(), raceId) == touched_.end()) touched_.push_back(raceId);
    if (!valid) {
        auto m = std::make_unique<StoredMarket>(load(db_, raceId));
        // Each reload takes a fresh sequence number and writes it as the stamp, so the next answer
        // can recognise its own memory.
        m->seq = store_.nextSeq_++;
        db_.execute("INSERT OR REPLACE INTO tbl_PriceStoreStamps (ID_Race, Owner, Seq) VALUES (?, ?, ?)",
                    raceId, store_.owner_, m->seq);
        it = store_.markets_.insert_or_assign(raceId, std::move(m)).first;
    }
    it->second->lastUse = store_.uses_;
    return *it->second;
}

void PriceStore::Session::seal() {
    for (const int64_t id : touched_) {
        auto& m = *store_.markets_.at(id);
        if (!m.dirty) continue;
        m.dirty = false;
        // The stamp moves only if it is still exactly the one left earlier; one changed row means
        // nothing removed it in this transaction.
        const int64_t next = store_.nextSeq_++;
        db_.execute("UPDATE tbl_PriceStoreStamps SET Seq = ? WHERE ID_Race = ? AND Owner = ? AND Seq = ?",
                    next, id, store_.owner_, m.seq);
        if (db_.changes() == 1) {
            m.seq = next;
        } else {
            lost_.push_back(id);
        }
    }
}

PriceStore::Session::Exempt::Exempt(Session& s) : s_(s) {
    // The mark row belongs to the answer's transaction; if it outlives that transaction, the next
    // Session constructor drops every stamp.
    s_.db_.execute("INSERT INTO tbl_PriceStoreWriting (Owner) VALUES (?)", s_.store_.owner_);
}

PriceStore::Session::Exempt::~Exempt() {
    try {
        s_.db_.execute("DELETE FROM tbl_PriceStoreWriting WHERE Owner = ?", s_.store_.owner_);
    } catch (...) {
        // The transaction is failing; should it commit anyway, the next session finds the mark and
        // drops every stamp.
    }
}

}  // namespace tarvolen::core::processor
