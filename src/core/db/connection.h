#pragma once
// The SQLite layer every part of Tarvolen talks to the database through.
//
// One Connection per thread (the GUI thread has the application connection,
// each broker reader has its own). Every connection is opened with WAL,
// foreign_keys=ON, synchronous=NORMAL, a busy timeout, the SQL function library
// and the NOCASE-aware collations registered. Every write opens its
// transaction with BEGIN IMMEDIATE through Transaction.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvolen::core::db {

// A failed SQLite call: what was attempted, SQLite's (extended) result code and message.
class DbError : public std::runtime_error {
  public:
    DbError(int code, const std::string& what);
    int code() const noexcept { return code_; }
    // True for SQLITE_BUSY / SQLITE_LOCKED (the writer lock was not had in time).
    bool isBusy() const noexcept;

  private:
    int code_;
};

// A write given up because the database's write lock stayed taken for as long
// as the calling thread waits for it (WaitLimit): a connection that is none of
// the program's own, mostly another program's, holds it. Nothing of the failed
// statement was written.
class DbBusy : public DbError {
  public:
    DbBusy(int code, std::chrono::milliseconds waited, bool duringTick, bool behindOwnWriter = false);
    // The wait was a timer's (WaitLimit::Kind::Tick): nobody asked, nobody need be told.
    bool duringTick() const noexcept { return duringTick_; }
    // The wait was cut short behind one of the program's own connections (a WaitLimit's
    // bound behind them), not behind another program.
    bool behindOwnWriter() const noexcept { return behindOwnWriter_; }

  private:
    bool duringTick_;
    bool behindOwnWriter_;
};

// How long writes on the calling thread wait for the database's write lock
// while another program holds it, at most; while one lives, on every
// connection the thread uses. Only the time in which none of the program's own
// connections (of other threads) holds the lock counts: behind those the
// thread waits its turn as any writer does, up to the connection's own time
// limit, which counts the whole wait. A wait cut short throws DbBusy. The
// innermost one holds; `std::nullopt` lifts the bound.
//
// A Tick bound is for periodic work that can simply skip a turn. The outermost
// Tick bound on a thread is one tick: once a wait of the tick was cut short,
// its later writes try the lock once (behind another program's lock) without
// waiting; the next tick waits its bound again.
//
// `behindOwn` bounds, besides, how long one of the program's own connections
// may have held the lock when the thread waits behind it: for periodic work that
// must not wait out a long write of the program's own either (a timer of the
// window thread). Behind a write that has held the lock that long the wait ends
// at once, however long the thread has waited itself; behind short writes taking
// turns it goes on. A wait it cuts short throws DbBusy with behindOwnWriter().
class WaitLimit {
  public:
    enum class Kind { Command, Tick };
    explicit WaitLimit(std::optional<std::chrono::milliseconds> limit, Kind kind = Kind::Command,
                       std::optional<std::chrono::milliseconds> behindOwn = std::nullopt);
    ~WaitLimit();
    WaitLimit(const WaitLimit&) = delete;
    WaitLimit& operator=(const WaitLimit&) = delete;

    // The thread's bound outside any WaitLimit (none until set).
    static void setThreadDefault(std::optional<std::chrono::milliseconds> limit);
    // Forgets that a tick of this thread gave up: its next Tick write waits its
    // bound again (work that must have its own try, such as the shut-down's).
    static void forgetTickGiveUp();
    // Told on this thread when a bounded wait of the Command kind has lasted a
    // moment (true) and when it ends (false): the desktop shows the wait cursor.
    static void setThreadNotice(std::function<void(bool waiting)> notice);

  private:
    bool scoped_ = false;
    std::optional<int64_t> savedMs_;
    std::optional<int64_t> savedOwnMs_;
    Kind savedKind_;
};

// A wait for the write lock longer than this writes a WARNING to the log (once
// for all the program's connections to the file that wait meanwhile), again
// each kWaitWarnAgain while it lasts, and a line when the last such wait ends.
inline constexpr std::chrono::milliseconds kWaitWarnAfter{3000};
inline constexpr std::chrono::milliseconds kWaitWarnAgain{60000};

// NULL as a bindable value.
struct Null {};

class Connection;

// A prepared statement. Bind by 1-based index or by name (":x", "@x", "$x", with the
// prefix), step, read columns by 0-based index or by name. A Statement obtained from
// Connection::cached() is reset and its bindings cleared when handed out again.
class Statement final {
  public:
    Statement(Connection& conn, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;

    Statement& bind(int index, Null);
    Statement& bind(int index, int value);
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value);  // nullptr binds NULL
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, bool value) { return bind(index, value ? 1 : 0); }
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }
    template <class T>
    Statement& bind(std::string_view name, const T& value) {
        return bind(parameterIndex(name), value);
    }
    // Binds every argument in order from index 1.
    template <class... Args>
    Statement& bindAll(const Args&... args) {
        int i = 1;
        (bind(i++, args), ...);
        return *this;
    }

    int parameterIndex(std::string_view name) const;  // throws DbError when unknown
    int parameterCount() const;
    std::string parameterName(int index) const;  // with its prefix, "" for "?"

    // Steps once: true when a row is available, false when done. Throws DbError.
    bool step();
    // Runs to completion (for statements that return no rows, or whose rows are ignored).
    void run();
    void reset();          // ready to run again, bindings kept
    void clearBindings();  // all parameters back to NULL

    int columnCount() const;
    std::string columnName(int index) const;
    int columnIndex(std::string_view name) const;  // case-insensitive; throws DbError when unknown
    bool isNull(int index) const;
    int64_t getInt64(int index) const;
    int getInt(int index) const;
    double getDouble(int index) const;
    std::string getText(int index) const;  // NULL reads as ""
    std::optional<std::string> getOptText(int index) const;
    std::optional<double> getOptDouble(int index) const;
    std::optional<int64_t> getOptInt64(int index) const;
    template <class T>
    auto get(std::string_view column) const {
        return getter<T>(columnIndex(column));
    }
    // Holds the result columns against a reader's list of their names, in the SELECT's order
    // (ResultColumns, core/db/result_columns.h): throws DbError naming the first column that
    // differs in name or place, or the count when only that differs. A list that passed is not
    // checked again on this statement, so a cached statement pays for it once.
    void expectColumns(std::span<const std::string_view> names);

    bool readOnly() const;
    std::string sql() const;
    sqlite3_stmt* handle() const noexcept { return stmt_; }

  private:
    template <class T>
    auto getter(int index) const;

    Connection* conn_;
    sqlite3_stmt* stmt_ = nullptr;
    std::span<const std::string_view> checkedColumns_;
};

template <class T>
auto Statement::getter(int index) const {
    if constexpr (std::is_same_v<T, std::string>)
        return getText(index);
    else if constexpr (std::is_same_v<T, double>)
        return getDouble(index);
    else if constexpr (std::is_same_v<T, int>)
        return getInt(index);
    else if constexpr (std::is_same_v<T, int64_t>)
        return getInt64(index);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return getOptText(index);
    else if constexpr (std::is_same_v<T, std::optional<double>>)
        return getOptDouble(index);
    else if constexpr (std::is_same_v<T, std::optional<int64_t>>)
        return getOptInt64(index);
    else
        static_assert(sizeof(T) == 0, "unsupported column type");
}

// Sets SQLite up once per process, before its first use: no memory statistics
// (their one global mutex is taken by every allocation of every connection), and
// SQLite's own 'now' (column defaults, date('now')) read from the program's
// clock. Connection::open calls it; the program calls it before anything else
// may touch SQLite. Throws DbError when SQLite cannot start.
void InitSqlite();
class Checkpointer;

struct OpenOptions {
    // Seconds to wait for a lock; 0 means no limit (never "fail at once").
    int busyTimeoutSeconds = 0;
    // Page cache size in KiB (PRAGMA cache_size = -N); 0 keeps SQLite's default.
    int cacheSizeKiB = 0;
    bool readOnly = false;
    // Create the file when it does not exist (only the database creation step sets this).
    bool create = false;
    // The connection is used by one thread only (each broker reader's, the job
    // writer's): SQLite then takes no mutex of its own on each call.
    bool oneThread = false;
    // Who copies the write-ahead log back into the file once it passes ~1000 pages:
    // nullptr, the committing connection itself, inside its commit; else this
    // checkpointer, on its own connection and thread (it must outlive the connection).
    Checkpointer* checkpointer = nullptr;
};

class Connection final {
  public:
    // Opens `uri` (an SQLite file name or "file:" URI). Throws DbError.
    static std::unique_ptr<Connection> open(const std::string& uri, const OpenOptions& options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements of fixed text (no parameters). Throws DbError.
    void exec(std::string_view sql);

    // A new statement owned by the caller.
    Statement prepare(std::string_view sql);
    // A statement from this connection's cache, keyed by its text; reset and
    // cleared. Valid until the connection closes; do not hold it across a call
    // that may prepare the same text again (it is the same object).
    Statement& cached(std::string_view sql);

    // Convenience: run a statement with bound arguments, ignoring rows.
    template <class... Args>
    void execute(std::string_view sql, const Args&... args) {
        auto& st = cached(sql);
        st.bindAll(args...);
        st.run();
    }
    // Convenience: first column of the first row, or nullopt when no row or NULL.
    // The statement is reset before returning, so no read snapshot stays open.
    template <class... Args>
    std::optional<std::string> queryText(std::string_view sql, const Args&... args) {
        auto& st = cached(sql);
        st.bindAll(args...);
        std::optional<std::string> v = st.step() ? st.getOptText(0) : std::nullopt;
        st.reset();
        return v;
    }
    template <class... Args>
    std::optional<double> queryDouble(std::string_view sql, const Args&... args) {
        auto& st = cached(sql);
        st.bindAll(args...);
        std::optional<double> v = st.step() ? st.getOptDouble(0) : std::nullopt;
        st.reset();
        return v;
    }
    template <class... Args>
    std::optional<int64_t> queryInt(std::string_view sql, const Args&... args) {
        auto& st = cached(sql);
        st.bindAll(args...);
        std::optional<int64_t> v = st.step() ? st.getOptInt64(0) : std::nullopt;
        st.reset();
        return v;
    }

    int64_t lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;
    std::string fileName() const;

    // Runs `callback` once the current transaction commits (at once when no
    // transaction is open and no writing statement is running); dropped when it
    // rolls back, when a nested Transaction it was registered in rolls back, and
    // when the statement that registered it fails (its changes are undone).
    // Callbacks run on the committing thread, in registration order, after the
    // commit is complete and visible to other connections: when the statement,
    // exec() or Transaction::commit() that committed returns control. Safe to
    // call from a SQL function (for example one a trigger calls) while a
    // statement steps. A callback may use this connection. If a callback throws,
    // the remaining ones still run and the first exception then propagates from
    // the call that committed; the commit itself stands.
    void afterCommit(std::function<void()> callback);

    // Per-connection slot for subsystems that keep state with a connection
    // (for example the broker's pending hand-overs). Keyed by a static tag's address.
    void setUserData(const void* tag, std::shared_ptr<void> data);
    std::shared_ptr<void> userData(const void* tag) const;

    // This connection's write transactions go before those of the program's
    // other connections on the same file: while it waits for SQLite's writer
    // lock, they begin none and leave the lock to it when it comes free (within
    // their own time limit). For the job writer, whose every commit carries many
    // jobs; the program's other writers still take turns among themselves as
    // SQLite lets them.
    void writeFirst();

    sqlite3* handle() const noexcept { return db_; }
    // The Connection that owns an SQLite handle (for SQL functions that must
    // reach it, such as job routing's afterCommit), or nullptr.
    static Connection* fromHandle(sqlite3* db) noexcept;

  private:
    friend class Statement;
    friend class Transaction;
    explicit Connection(sqlite3* db);
    [[noreturn]] void fail(const std::string& what, std::string_view sql = {}) const;
    void runCommittedCallbacks();
    // The program's writers' turns for the writer lock (see writeFirst).
    void takeTurn(sqlite3_stmt* st);
    // After the step that returned `rc`: ends the wait's accounting; true when
    // the thread's bound (WaitLimit) cut the wait for the lock short.
    bool tookTurn(sqlite3_stmt* st, int rc);
    // After a statement was reset or finalized: whether it still holds the write lock.
    void settleHold();
    struct Impl;
    sqlite3* db_;
    std::unique_ptr<Impl> impl_;
};

// RAII transaction: BEGIN IMMEDIATE (or DEFERRED for read snapshots) on
// construction, ROLLBACK on destruction unless commit() was called. Nested
// use on one connection becomes a SAVEPOINT.
class Transaction final {
  public:
    enum class Mode { Immediate, Deferred };
    explicit Transaction(Connection& conn, Mode mode = Mode::Immediate);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();

  private:
    Connection& conn_;
    std::string savepoint_;  // empty for the outermost transaction
    std::size_t pendingMark_ = 0;
    bool done_ = false;
};

}  // namespace tarvolen::core::db
