/*
 * Keeps one store of prepared statements per SQLite connection in a global registry keyed by the
 * connection handle. attachExprStatements creates the store and installs a close trace callback,
 * which unregisters the store, finalizes its statements and frees it. ExprQuery finds the store
 * through a per-thread cache that is checked against a generation counter. It borrows the cached
 * statement for its SQL text when no other use holds it, preparing it on first use; otherwise it
 * prepares a statement of its own. Its destructor either hands the borrowed statement back, reset
 * and unbound, or finalizes its own.
 */
#include "core/engine/expr_statements.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/db/connection.h"

namespace tarvolen::core::engine {

// stmt stays null until the first successful prepare; inUse is set while an ExprQuery holds the
// statement.
struct ExprQuery::Entry {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};

namespace {

struct Store {
    // Node-based: an entry stays where it is while nested calls add others.
    std::unordered_map<std::string, ExprQuery::Entry> entries;
};

std::mutex gRegistryMutex;
// Each access to this map is made under gRegistryMutex.
std::unordered_map<sqlite3*, Store*>& registry() {
    static std::unordered_map<sqlite3*, Store*> map;
    return map;
}
// Counts the stores created and not yet deleted.
std::atomic<int> gLiveStores{0};
// Bumped whenever a store goes away, so that a thread's remembered store is
// looked up again rather than trusted for a handle that may have been reused.
std::atomic<uint64_t> gGeneration{0};

// SQLite reports the start of a close before it checks for statements still
// open: the store's statements are finalized there, so the close completes.
int onTrace(unsigned type, void* ctx, void* p, void*) {
    // Only the close event is acted on; the callback returns 0 in every case.
    if (type != SQLITE_TRACE_CLOSE) return 0;
    auto* store = static_cast<Store*>(ctx);
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        // The store leaves the registry and the generation changes before the store is deleted, so
        // a thread's cached pointer no longer matches and the next look-up goes to the registry.
        registry().erase(static_cast<sqlite3*>(p));
        gGeneration.fetch_add(1, std::memory_order_acq_rel);
    }
    // An entry whose prepare failed holds null, which sqlite3_finalize accepts as a no-op.
    for (auto& [sql, entry] : store->entries) sqlite3_finalize(entry.stmt);
    delete store;
    --gLiveStores;
    return 0;
}

// The registry is shared by every thread; the last look-up of each thread is
// remembered, so the engine's calls on its own connection take no lock.
Store* findStore(sqlite3* db) {
    thread_local sqlite3* lastDb = nullptr;
    thread_local Store* lastStore = nullptr;
    // Starting at ~0 ensures that the first call on each thread misses the cache, even with
    // generation 0 and a null handle.
    thread_local uint64_t lastGeneration = ~uint64_t{0};
    const uint64_t generation = gGeneration.load(std::memory_order_acquire);
    if (db == lastDb && generation == lastGeneration) return lastStore;
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = registry().find(db);
    // Null for a connection that was never attached; every ExprQuery on it then prepares a
    // statement of its own.
    Store* store = it == registry().end() ? nullptr : it->second;
    lastDb = db;
    lastStore = store;
    // The generation is read again under the lock because attach and close change it under the
    // same lock, so the value matches the registry state just read.
    lastGeneration = gGeneration.load(std::memory_order_acquire);
    return store;
}

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    // Must run right after the failing SQLite call, while the connection still holds that call's
    // error code and message.
    throw db::DbError(sqlite3_extended_errcode(db), what + ": " + sqlite3_errmsg(db));
}

}  // namespace

void attachExprStatements(sqlite3* db) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    // A second attach keeps the first store and does not install the callback again.
    if (registry().count(db)) return;
    auto* store = new Store;
    registry().emplace(db, store);
    gGeneration.fetch_add(1, std::memory_order_acq_rel);
    ++gLiveStores;
    // sqlite3_trace_v2 replaces any trace callback the connection already had.
    sqlite3_trace_v2(db, SQLITE_TRACE_CLOSE, &onTrace, store);
}

int liveExprStatementStores() {
    return gLiveStores.load();
}

ExprQuery::ExprQuery(sqlite3* db, std::string_view sql) : db_(db) {
    Store* store = findStore(db);
    if (store) {
        auto it = store->entries.find(std::string(sql));
        // Entries are keyed by the full SQL text.
        if (it == store->entries.end()) it = store->entries.emplace(std::string(sql), Entry{}).first;
        Entry& e = it->second;
        // A nested use of the same text falls through to a statement of its own.
        if (!e.inUse) {
            if (!e.stmt) {
                if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                       SQLITE_PREPARE_PERSISTENT, &e.stmt, nullptr) != SQLITE_OK) {
                    // After a failed prepare the entry keeps a null statement, so the next use
                    // tries the prepare again.
                    sqlite3_finalize(e.stmt);
                    e.stmt = nullptr;
                    fail(db, "Cannot prepare '" + std::string(sql) + "'");
                }
            }
            e.inUse = true;
            entry_ = &e;
            stmt_ = e.stmt;
            return;
        }
    }
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        fail(db, "Cannot prepare '" + std::string(sql) + "'");
    }
}

ExprQuery::~ExprQuery() {
    if (entry_) {
        // The reset comes before the clearing of bindings and the release of the entry, so the
        // next borrower starts with a fresh, unbound statement.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        entry_->inUse = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

ExprQuery& ExprQuery::bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}
ExprQuery& ExprQuery::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}
ExprQuery& ExprQuery::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view does not need to outlive the call.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}
ExprQuery& ExprQuery::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

bool ExprQuery::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // sqlite3_sql can return null, so the message then uses an empty text.
    std::string sql = sqlite3_sql(stmt_) ? sqlite3_sql(stmt_) : "";
    fail(db_, "Cannot read '" + sql + "'");
}

bool ExprQuery::isNull(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
int64_t ExprQuery::getInt(int col) const {
    return sqlite3_column_int64(stmt_, col);
}
double ExprQuery::getDouble(int col) const {
    return sqlite3_column_double(stmt_, col);
}
std::optional<double> ExprQuery::getOptDouble(int col) const {
    if (isNull(col)) return std::nullopt;
    return sqlite3_column_double(stmt_, col);
}
std::optional<int64_t> ExprQuery::getOptInt(int col) const {
    if (isNull(col)) return std::nullopt;
    return sqlite3_column_int64(stmt_, col);
}
std::optional<std::string> ExprQuery::getOptText(int col) const {
    if (isNull(col)) return std::nullopt;
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    // The length comes from sqlite3_column_bytes, read after the text, so embedded NUL bytes are
    // kept.
    return std::string(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

}  // namespace tarvolen::core::engine
