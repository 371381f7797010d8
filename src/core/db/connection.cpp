#include "core/db/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/checkpointer.h"
#include "core/db/lock_waits.h"
#include "core/db/sql_functions.h"

namespace tarvolen::core::db {

namespace {

// The WAL grows until a checkpoint copies it back; our WAL hook replaces
// SQLite's automatic checkpoint, so it checkpoints past this many pages.
constexpr int kCheckpointPages = 1000;

std::string describe(int code, const std::string& what) {
    return what + " [SQLite code " + std::to_string(code) + "]";
}

// The path part of a file name or "file:" URI, without its query (which may
// carry values that have no place in an error message).
std::string displayName(const std::string& uri) {
    if (uri.rfind("file:", 0) == 0) {
        auto q = uri.find('?');
        return uri.substr(0, q);
    }
    return uri;
}

bool onlyBlanks(const char* p) {
    for (; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') return false;
    }
    return true;
}

// The program's own turn-taking for the writer lock of one database file.
// SQLite lets a writer that finds the lock taken poll for it (the busy
// handler): with several threads writing short transactions the one that polls
// at the right moment wins, and the job writer, whose one transaction carries
// the starts and closings of many jobs, may lose for long. A connection that
// writes first (Connection::writeFirst) announces here that it waits; the
// program's other connections then hold back their new write transactions and
// their polling until it has the lock. SQLite's lock stays the lock: this only
// orders the program's own writers, and never for longer than their time limit.
class WriteGate {
  public:
    void announce() { waiting_.fetch_add(1); }
    void withdraw() {
        if (waiting_.fetch_sub(1) == 1 && sleeping_.load() > 0) {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        }
    }
    // Sequentially consistent with `sleeping_`: a thread that goes to sleep
    // either sees the writer gone or is seen (and woken) by its withdraw.
    bool firstInLineWaits() const { return waiting_.load() > 0; }
    // Waits while a first-in-line writer waits, at most until `deadline`. Its
    // wait is one transaction of another writer, mostly: the thread yields and
    // looks again for a moment, staying runnable (on a busy machine a sleeping
    // thread is woken late, and the lock idles meanwhile), then sleeps.
    void holdBack(std::chrono::steady_clock::time_point deadline) {
        if (!firstInLineWaits()) return;
        const auto spinUntil = std::min(deadline, std::chrono::steady_clock::now() + kYieldFor);
        while (std::chrono::steady_clock::now() < spinUntil) {
            std::this_thread::yield();
            if (!firstInLineWaits()) return;
        }
        std::unique_lock lock(mutex_);
        ++sleeping_;
        cv_.wait_until(lock, deadline, [&] { return !firstInLineWaits(); });
        --sleeping_;
    }

    // The program's own connections that hold the write lock, or are about to
    // take it, by the thread that uses them, since when. A wait behind one of
    // them is the program's own writers taking turns, which a thread's bound
    // does not cut short: only a lock that none of them holds (another
    // program's) counts; but for one that has held the lock long (WaitLimit's
    // bound behind the program's own writers).
    void holds(std::thread::id thread) {
        std::lock_guard lock(holdersMutex_);
        holders_.push_back({thread, std::chrono::steady_clock::now()});
    }
    // `letGo`: it held the lock and lets it go (not: it waits for it after all).
    void released(std::thread::id thread, bool letGo) {
        std::lock_guard lock(holdersMutex_);
        auto it = std::find_if(holders_.begin(), holders_.end(),
                               [&](const Holder& h) { return h.thread == thread; });
        if (it == holders_.end()) return;
        holders_.erase(it);
        if (letGo) letGo_.fetch_add(1);
    }
    // How often one of them has let the lock go so far: a waiter that finds none of them holding
    // the lock sees by it whether one let it go since its last try, which that try may have met.
    uint64_t letGoCount() const { return letGo_.load(); }
    // A connection of another thread holds the lock (one of the caller's own
    // would wait for the caller: that wait is bounded as another program's);
    // `heldFor` tells for how long the one that took it first has held it so far.
    bool heldByOtherThread(std::thread::id self, std::chrono::steady_clock::time_point now,
                           std::chrono::steady_clock::duration& heldFor) {
        std::lock_guard lock(holdersMutex_);
        bool any = false;
        heldFor = {};
        for (const Holder& h : holders_) {
            if (h.thread == self) continue;
            any = true;
            heldFor = std::max(heldFor, now - h.since);
        }
        return any;
    }

    // The log's account of long waits for the lock, for all the program's
    // connections to the file at once: one warning when the first wait passes
    // kWaitWarnAfter, a reminder each kWaitWarnAgain while any goes on, and a
    // line when the last one ends.
    void longWaitBegins(std::chrono::steady_clock::time_point since) {
        std::string line;
        {
            std::lock_guard lock(logMutex_);
            if (longWaits_++ == 0) {
                episodeSince_ = since;
                lastWarned_ = std::chrono::steady_clock::now();
                waitsInEpisode_ = 0;
                line = "WARNING: a write has waited " + seconds(lastWarned_ - since) +
                       " s for the database's write lock (another connection holds it); writes wait until it "
                       "is free";
            }
            ++waitsInEpisode_;
        }
        log(line);
    }
    void longWaitGoesOn(std::chrono::steady_clock::time_point now) {
        std::string line;
        {
            std::lock_guard lock(logMutex_);
            if (longWaits_ == 0 || now - lastWarned_ < kWaitWarnAgain) return;
            lastWarned_ = now;
            line = "WARNING: writes still wait for the database's write lock (" +
                   seconds(now - episodeSince_) + " s so far, " + std::to_string(longWaits_) + " waiting)";
        }
        log(line);
    }
    void longWaitEnds(std::chrono::steady_clock::time_point now, bool gaveUp) {
        std::string line;
        {
            std::lock_guard lock(logMutex_);
            if (longWaits_ == 0 || --longWaits_ > 0) return;
            const std::string waited = seconds(now - episodeSince_);
            line = gaveUp ? "WARNING: the wait for the database's write lock ended after " + waited +
                                " s: a write gave up, the lock is still held"
                          : "The wait for the database's write lock is over: it was free again after " +
                                waited + " s (" + std::to_string(waitsInEpisode_) + " writes waited)";
        }
        log(line);
    }

  private:
    static std::string seconds(std::chrono::steady_clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(d).count());
        return text;
    }
    // Called from SQLite's busy handler: nothing may escape it.
    static void log(const std::string& line) {
        if (line.empty()) return;
        try {
            WriteLog(line);
        } catch (...) {
        }
    }

    std::mutex holdersMutex_;
    struct Holder {
        std::thread::id thread;
        std::chrono::steady_clock::time_point since;
    };
    std::vector<Holder> holders_;
    std::atomic<uint64_t> letGo_{0};

    std::mutex logMutex_;
    int longWaits_ = 0;
    int waitsInEpisode_ = 0;
    std::chrono::steady_clock::time_point episodeSince_, lastWarned_;

    static constexpr auto kYieldFor = std::chrono::microseconds(300);
    std::atomic<int> waiting_{0};
    std::atomic<int> sleeping_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
};

std::mutex gGatesMutex;
std::shared_ptr<WriteGate> gateOf(const std::string& file) {
    static std::map<std::string, std::weak_ptr<WriteGate>> gates;
    if (file.empty()) return nullptr;  // an in-memory database has no other writer
    std::lock_guard lock(gGatesMutex);
    auto& slot = gates[file];
    auto gate = slot.lock();
    if (!gate) slot = gate = std::make_shared<WriteGate>();
    return gate;
}

// A statement that opens a write transaction: BEGIN IMMEDIATE or EXCLUSIVE
// (SQLite counts every transaction statement as read-only).
bool beginsWriting(sqlite3_stmt* st) {
    const char* sql = sqlite3_sql(st);
    if (!sql) return false;
    while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n') ++sql;
    if (sqlite3_strnicmp(sql, "BEGIN", 5) != 0) return false;
    std::string_view rest(sql + 5);
    auto has = [&](std::string_view word) {
        for (std::size_t i = 0; i + word.size() <= rest.size(); ++i) {
            if (sqlite3_strnicmp(rest.data() + i, word.data(), int(word.size())) == 0) return true;
        }
        return false;
    };
    return has("IMMEDIATE") || has("EXCLUSIVE");
}

// A statement that needs the writer lock.
bool writes(sqlite3_stmt* st) {
    return !sqlite3_stmt_readonly(st) || beginsWriting(st);
}

// The calling thread's bound on waits for the writer lock (WaitLimit).
struct ThreadWaits {
    bool scoped = false;  // a WaitLimit lives
    std::optional<int64_t> scopedMs;
    std::optional<int64_t> scopedOwnMs;  // its bound behind the program's own connections
    WaitLimit::Kind kind = WaitLimit::Kind::Command;
    std::optional<int64_t> defaultMs;
    bool tickGaveUp = false;  // a wait of the tick under way was cut short
    std::function<void(bool)> notice;
    std::optional<std::chrono::steady_clock::time_point> endBy;  // LockWaitsEndBy
};
ThreadWaits& threadWaits() {
    thread_local ThreadWaits t;
    return t;
}

// The calling thread is inside a busy handler (InsideLockWait).
thread_local int tInsideLockWait = 0;

// How long a wait may last on this thread on a connection whose own limit is
// `connectionMs`: the connection's limit counts the whole wait; the thread's
// bound (WaitLimit) only the time in which none of the program's connections
// held the lock.
struct WaitBound {
    int64_t connectionMs;
    std::optional<int64_t> threadMs;
    WaitLimit::Kind kind;
    // The moment every wait of the thread ends, whoever holds the lock (LockWaitsEndBy).
    std::optional<std::chrono::steady_clock::time_point> endBy;
    // The thread's bound on the time the program's own connections held the lock meanwhile.
    std::optional<int64_t> ownMs;
    // The shorter of the two, for a wait that cannot tell who holds the lock.
    int64_t ms() const { return threadMs ? std::min(*threadMs, connectionMs) : connectionMs; }
    // When a wait that began at `from` and cannot tell who holds the lock ends.
    std::chrono::steady_clock::time_point until(std::chrono::steady_clock::time_point from) const {
        const auto at = from + std::chrono::milliseconds(ms());
        return endBy ? std::min(at, *endBy) : at;
    }
};
WaitBound boundFor(int64_t connectionMs) {
    const auto& t = threadWaits();
    const std::optional<int64_t> limit = t.scoped ? t.scopedMs : t.defaultMs;
    const WaitLimit::Kind kind = t.scoped ? t.kind : WaitLimit::Kind::Command;
    const bool gaveUp = kind == WaitLimit::Kind::Tick && t.tickGaveUp;
    std::optional<int64_t> ownMs;
    if (t.scoped && t.scopedOwnMs && (gaveUp ? 0 : *t.scopedOwnMs) < connectionMs)
        ownMs = gaveUp ? 0 : std::max<int64_t>(0, *t.scopedOwnMs);
    if (!limit) return {connectionMs, std::nullopt, kind, t.endBy, ownMs};
    const int64_t ms = gaveUp ? 0 : std::max<int64_t>(0, *limit);
    if (ms >= connectionMs) return {connectionMs, std::nullopt, kind, t.endBy, ownMs};
    return {connectionMs, ms, kind, t.endBy, ownMs};
}

// A bounded wait of a command shows the thread's notice once it lasts this long.
constexpr auto kNoticeAfter = std::chrono::milliseconds(150);

void tellNotice(bool waiting) {
    auto& notice = threadWaits().notice;
    if (!notice) return;
    try {
        notice(waiting);
    } catch (...) {
    }
}

// Which Connection owns which handle, for Connection::fromHandle.
std::mutex gOwnersMutex;
std::unordered_map<sqlite3*, Connection*>& owners() {
    static std::unordered_map<sqlite3*, Connection*> map;
    return map;
}

// SQLite's default file system with its time read from the program's clock.
sqlite3_vfs gClockVfs;

// The Julian day number of the Unix epoch, in milliseconds.
constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000;

int clockNowInt64(sqlite3_vfs*, sqlite3_int64* now) {
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::program().now().time_since_epoch());
    *now = kUnixEpochJulianMs + ms.count();
    return SQLITE_OK;
}

int clockNow(sqlite3_vfs* vfs, double* now) {
    sqlite3_int64 ms = 0;
    clockNowInt64(vfs, &ms);
    *now = double(ms) / 86400000.0;
    return SQLITE_OK;
}

}  // namespace

void InitSqlite() {
    static std::once_flag once;
    static int failed = SQLITE_OK;
    std::call_once(once, [] {
        // Only possible before SQLite initialises itself (at its first use):
        // where something used it earlier, the statistics simply stay on.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        int rc = sqlite3_initialize();
        if (rc != SQLITE_OK) {
            failed = rc;
            return;
        }
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base || base->iVersion < 2) return;  // keeps SQLite's own time
        gClockVfs = *base;
        gClockVfs.zName = "tarvolen";
        gClockVfs.pNext = nullptr;
        gClockVfs.xCurrentTime = clockNow;
        gClockVfs.xCurrentTimeInt64 = clockNowInt64;
        rc = sqlite3_vfs_register(&gClockVfs, 1);
        if (rc != SQLITE_OK) failed = rc;
    });
    if (failed != SQLITE_OK)
        throw DbError(failed, std::string("Cannot set SQLite up: ") + sqlite3_errstr(failed));
}

// ---------------------------------------------------------------------------
// DbError

DbError::DbError(int code, const std::string& what) : std::runtime_error(describe(code, what)), code_(code) {}

bool DbError::isBusy() const noexcept {
    int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {
std::string busyText(std::chrono::milliseconds waited) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", double(waited.count()) / 1000.0);
    return std::string("The database is busy: another connection holds its write lock (waited ") + secs +
           " s). Please try again in a moment.";
}
}  // namespace

DbBusy::DbBusy(int code, std::chrono::milliseconds waited, bool duringTick, bool behindOwnWriter)
    : DbError(code, busyText(waited)), duringTick_(duringTick), behindOwnWriter_(behindOwnWriter) {}

WaitLimit::WaitLimit(std::optional<std::chrono::milliseconds> limit, Kind kind,
                     std::optional<std::chrono::milliseconds> behindOwn) {
    auto& t = threadWaits();
    // A tick begins: whatever an earlier tick met, its first wait has its bound again.
    if (kind == Kind::Tick && !(t.scoped && t.kind == Kind::Tick)) t.tickGaveUp = false;
    savedKind_ = t.kind;
    if (t.scoped) {
        savedMs_ = t.scopedMs;
        savedOwnMs_ = t.scopedOwnMs;
    }
    scoped_ = t.scoped;
    t.scoped = true;
    t.scopedMs = limit ? std::optional<int64_t>(limit->count()) : std::nullopt;
    t.scopedOwnMs = behindOwn ? std::optional<int64_t>(behindOwn->count()) : std::nullopt;
    t.kind = kind;
}

WaitLimit::~WaitLimit() {
    auto& t = threadWaits();
    t.scoped = scoped_;
    t.scopedMs = savedMs_;
    t.scopedOwnMs = savedOwnMs_;
    t.kind = savedKind_;
}

void WaitLimit::setThreadDefault(std::optional<std::chrono::milliseconds> limit) {
    threadWaits().defaultMs = limit ? std::optional<int64_t>(limit->count()) : std::nullopt;
}

void WaitLimit::forgetTickGiveUp() {
    threadWaits().tickGaveUp = false;
}

bool InsideLockWait() {
    return tInsideLockWait > 0;
}

LockWaitsEndBy::LockWaitsEndBy(std::chrono::steady_clock::time_point at) {
    auto& t = threadWaits();
    had_ = t.endBy.has_value();
    if (had_) saved_ = *t.endBy;
    t.endBy = had_ ? std::min(saved_, at) : at;
}

LockWaitsEndBy::~LockWaitsEndBy() {
    auto& t = threadWaits();
    if (had_)
        t.endBy = saved_;
    else
        t.endBy.reset();
}

void WaitLimit::setThreadNotice(std::function<void(bool waiting)> notice) {
    threadWaits().notice = std::move(notice);
}

// ---------------------------------------------------------------------------
// Connection internals

struct Connection::Impl {
    using Callbacks = std::vector<std::function<void()>>;
    Callbacks pending;    // registered in the open transaction, waiting for its commit
    Callbacks committed;  // their commit has begun; run when the committing call returns
    int depth = 0;        // nesting of stepping calls on this connection
    int savepointCounter = 0;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache;
    std::map<const void*, std::shared_ptr<void>> userData;
    std::shared_ptr<WriteGate> gate;  // of the database file
    bool writeFirst = false;          // this connection's writes go before the others'
    bool announced = false;           // it waits for the writer lock, announced at the gate

    static int onCommit(void* p) {
        auto* impl = static_cast<Impl*>(p);
        for (auto& cb : impl->pending) impl->committed.push_back(std::move(cb));
        impl->pending.clear();
        return 0;
    }
    static void onRollback(void* p) {
        auto* impl = static_cast<Impl*>(p);
        impl->pending.clear();
        impl->committed.clear();
    }
    // This connection holds the write lock of the file, or is about to take it
    // (counted at the gate for the other threads' waits); not while it waits.
    bool holding = false;
    std::thread::id holder;
    void hold() {
        if (holding || !gate) return;
        holding = true;
        holder = std::this_thread::get_id();
        gate->holds(holder);
    }
    // `letGo`: false where it only waits for the lock after all (it held nothing).
    void unhold(bool letGo = true) {
        if (!holding) return;
        holding = false;
        gate->released(holder, letGo);
    }
    // Holding as SQLite has it: a write transaction on the main database is open.
    void syncHold(sqlite3* db) {
        if (!gate) return;
        if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE)
            hold();
        else
            unhold();
    }

    // Waiting for the writer lock: SQLite's own busy handler sleeps whole
    // milliseconds (1, 2, 5, 10 ... ms), which leaves the lock idle most of the
    // time when many threads write short transactions. This one yields first,
    // then sleeps in steps of tens of microseconds, up to the same time limit.
    std::chrono::steady_clock::time_point busySince;
    int64_t busyLimitMs = 0;
    // The step under way began to wait for its turn at `turnSince` (takeTurn).
    std::chrono::steady_clock::time_point turnSince;
    bool turnSet = false;
    uint64_t turnLetGo = 0;         // the gate's count of locks let go when the step began (takeTurn)
    bool turnMarked = false;        // takeTurn counted the step as holding the lock
    bool turnBegins = false;        // the step is BEGIN IMMEDIATE: it returns once it has the lock
    bool cutByThread = false;       // the wait under way was cut short by its thread's bound
    bool cutBehindOwn = false;      // ... by its bound behind the program's own connections
    bool cutDuringTick = false;     // the last wait cut short was a timer's
    bool lastCutBehindOwn = false;  // the last wait cut short was behind the program's own
    bool longWait = false;          // counted at the gate's log account
    bool noticed = false;           // the thread's notice was told
    // The part of the wait in which none of the program's other connections held the lock:
    // added up between the handler's calls whose looks both found none.
    std::chrono::steady_clock::duration outsideWaited{};
    std::chrono::steady_clock::time_point lookedAt;
    bool lookedOwn = false;
    uint64_t lookedLetGo = 0;  // the gate's count of locks let go at the last look
    std::chrono::steady_clock::time_point nextReminderCheck;
    static int onBusy(void* p, int count) {
        ++tInsideLockWait;
        const int wait = waitForLock(p, count);
        --tInsideLockWait;
        return wait;
    }
    static int waitForLock(void* p, int count) {
        auto* impl = static_cast<Impl*>(p);
        // Waiting, it holds nothing; a statement that is not BEGIN counts as holding again as
        // soon as it tries once more (it goes on at once when it gets the lock).
        const bool marked = impl->holding;
        impl->unhold(false);
        const int go = impl->busy(count);
        if (go && marked && !impl->turnBegins) impl->hold();
        return go;
    }
    int busy(int count) {
        auto now = std::chrono::steady_clock::now();
        // One of the program's other connections holds the lock, and has held it `ownHeld`.
        std::chrono::steady_clock::duration ownHeld{};
        const bool own = gate && gate->heldByOtherThread(std::this_thread::get_id(), now, ownHeld);
        // Or one of them let it go since the last try began (the step's start, for the first
        // look): that try may have met it, and the lock may be free now. The wait goes on behind
        // the program's own writers, and the lock is tried again, before a look that finds none
        // of them counts as another program's lock.
        const uint64_t letGoCount = gate ? gate->letGoCount() : 0;
        const bool letGo =
            gate && (count == 0 ? !turnSet || letGoCount != turnLetGo : letGoCount != lookedLetGo);
        lookedLetGo = letGoCount;
        const bool behindOwn = own || letGo;
        if (count == 0) {
            busySince = turnSet ? std::min(turnSince, now) : now;
            outsideWaited = {};
            lookedAt = busySince;
            lookedOwn = behindOwn;
        }
        if (!behindOwn && !lookedOwn) outsideWaited += now - lookedAt;
        lookedAt = now;
        lookedOwn = behindOwn;
        const auto waited = now - busySince;
        const WaitBound bound = boundFor(busyLimitMs);
        watch(now, waited, bound);
        if (waited >= std::chrono::milliseconds(bound.connectionMs)) return 0;
        // The thread's work must be over by now, whoever holds the lock.
        if (bound.endBy && now >= *bound.endBy) {
            cutByThread = true;
            return 0;
        }
        // The thread's bound: another program holds the lock (none of the program's
        // connections does) and has held it, meanwhile, for as long as the thread waits.
        if (bound.threadMs && !behindOwn && outsideWaited >= std::chrono::milliseconds(*bound.threadMs)) {
            cutByThread = true;
            return 0;
        }
        // Its bound behind the program's own connections: one of them has held the lock that
        // long (a long write, which the thread does not wait out), however long it waited.
        if (bound.ownMs && own && ownHeld >= std::chrono::milliseconds(*bound.ownMs)) {
            cutByThread = true;
            cutBehindOwn = true;
            return 0;
        }
        if (!writeFirst && gate && gate->firstInLineWaits()) {
            // Leave the lock to the writer that goes first when it comes free
            // (looking up again now and then, for the log, the notice and the bound).
            auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(200));
            step = std::min(step, std::chrono::milliseconds(bound.connectionMs) - waited);
            if (bound.threadMs && !behindOwn)
                step = std::min(step, std::chrono::milliseconds(*bound.threadMs) - outsideWaited);
            if (bound.ownMs && own) step = std::min(step, std::chrono::milliseconds(*bound.ownMs) - ownHeld);
            if (bound.endBy) step = std::min(step, *bound.endBy - now);
            gate->holdBack(now +
                           std::max(step, std::chrono::steady_clock::duration(std::chrono::milliseconds(1))));
            return 1;
        }
        if (count < 4) {
            std::this_thread::yield();
        } else {
            int64_t us = std::min<int64_t>(1000, 20 * (count - 3));
            std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
        return 1;
    }
    // The log's account and the thread's notice of a wait that goes on.
    void watch(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration waited,
               const WaitBound& bound) {
        if (gate && waited >= kWaitWarnAfter) {
            if (!longWait) {
                longWait = true;
                gate->longWaitBegins(busySince);
                nextReminderCheck = now + std::chrono::seconds(1);
            } else if (now >= nextReminderCheck) {
                nextReminderCheck = now + std::chrono::seconds(1);
                gate->longWaitGoesOn(now);
            }
        }
        if (!noticed && bound.threadMs && bound.kind == WaitLimit::Kind::Command && waited >= kNoticeAfter &&
            *bound.threadMs > kNoticeAfter.count()) {
            noticed = true;
            tellNotice(true);
        }
    }
    std::chrono::milliseconds waitedSinceBusy() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     busySince);
    }
    // The step is over: closes the wait's account; true when the thread's bound cut it short.
    bool endWait(sqlite3* db, int rc) {
        turnSet = false;
        // Inside a transaction a row changes nothing of it; else see where the step left it.
        if (turnMarked || (holding && (rc != SQLITE_ROW || sqlite3_get_autocommit(db)))) syncHold(db);
        turnMarked = false;
        turnBegins = false;
        if (longWait) {
            longWait = false;
            // Its log line is still part of the wait: what the log's readers do must not run
            // statements on this connection before the step's outcome is taken.
            ++tInsideLockWait;
            gate->longWaitEnds(std::chrono::steady_clock::now(), (rc & 0xff) == SQLITE_BUSY);
            --tInsideLockWait;
        }
        if (noticed) {
            noticed = false;
            tellNotice(false);
        }
        const bool busy = (rc & 0xff) == SQLITE_BUSY;
        const bool cut = cutByThread && busy;
        lastCutBehindOwn = cut && cutBehindOwn;
        cutByThread = false;
        cutBehindOwn = false;
        if (cut) {
            auto& t = threadWaits();
            cutDuringTick = t.scoped && t.kind == WaitLimit::Kind::Tick;
            if (cutDuringTick) t.tickGaveUp = true;
        }
        return cut;
    }
    Checkpointer* checkpointer = nullptr;
    static int onWal(void* p, sqlite3* db, const char* name, int pages) {
        if (pages < kCheckpointPages) return SQLITE_OK;
        if (auto* checkpointer = static_cast<Impl*>(p)->checkpointer) {
            checkpointer->request();
        } else {
            // Passive: never waits for readers; what it cannot copy now waits for a later commit.
            sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        return SQLITE_OK;
    }
};

Connection::Connection(sqlite3* db) : db_(db), impl_(std::make_unique<Impl>()) {
    std::lock_guard lock(gOwnersMutex);
    owners()[db] = this;
}

Connection* Connection::fromHandle(sqlite3* db) noexcept {
    std::lock_guard lock(gOwnersMutex);
    auto it = owners().find(db);
    return it == owners().end() ? nullptr : it->second;
}

Connection::~Connection() {
    {
        std::lock_guard lock(gOwnersMutex);
        owners().erase(db_);
    }
    sqlite3_commit_hook(db_, nullptr, nullptr);
    sqlite3_rollback_hook(db_, nullptr, nullptr);
    sqlite3_wal_hook(db_, nullptr, nullptr);
    if (impl_->announced) impl_->gate->withdraw();
    impl_->unhold();
    impl_->pending.clear();
    impl_->committed.clear();
    impl_->cache.clear();
    // close_v2: statements a caller still holds keep the handle alive until finalized.
    sqlite3_close_v2(db_);
}

void Connection::fail(const std::string& what, std::string_view sql) const {
    int code = sqlite3_extended_errcode(db_);
    std::string text = what + ": " + sqlite3_errmsg(db_);
    if (!sql.empty()) text += " (SQL: " + std::string(sql) + ")";
    throw DbError(code, text);
}

std::unique_ptr<Connection> Connection::open(const std::string& uri, const OpenOptions& options) {
    InitSqlite();
    int flags = SQLITE_OPEN_URI | (options.oneThread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX);
    if (options.readOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE;
        if (options.create) flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        int code = db ? sqlite3_extended_errcode(db) : rc;
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbError(code, "Cannot open database '" + displayName(uri) + "': " + msg);
    }
    std::unique_ptr<Connection> conn(new Connection(db));
    sqlite3_extended_result_codes(db, 1);
    conn->impl_->checkpointer = options.checkpointer;

    // 0 means "no limit": wait as long as an int of milliseconds allows (about 24 days).
    int64_t ms = options.busyTimeoutSeconds <= 0 ? INT_MAX : int64_t(options.busyTimeoutSeconds) * 1000;
    conn->impl_->busyLimitMs = ms;
    sqlite3_busy_handler(db, &Impl::onBusy, conn->impl_.get());

    try {
        if (!options.readOnly) {
            auto mode = conn->queryText("PRAGMA journal_mode=WAL");
            // An in-memory database reports "memory"; any file must be in WAL.
            if (mode && *mode != "wal" && *mode != "memory") {
                throw DbError(SQLITE_ERROR,
                              "Cannot switch '" + displayName(uri) + "' to WAL (mode is " + *mode + ")");
            }
        }
        conn->exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
        if (options.cacheSizeKiB > 0)
            conn->exec("PRAGMA cache_size=-" + std::to_string(options.cacheSizeKiB));
    } catch (const DbError& e) {
        throw DbError(e.code(),
                      std::string("Cannot set up connection to '") + displayName(uri) + "': " + e.what());
    }
    // The statement cache holds the pragma statement; it is harmless to keep.
    sqlite3_commit_hook(db, &Impl::onCommit, conn->impl_.get());
    sqlite3_rollback_hook(db, &Impl::onRollback, conn->impl_.get());
    sqlite3_wal_hook(db, &Impl::onWal, conn->impl_.get());
    conn->impl_->gate = gateOf(conn->fileName());
    registerSqlFunctions(db);
    return conn;
}

void Connection::takeTurn(sqlite3_stmt* st) {
    if (!impl_->gate) return;
    if (impl_->depth > 0 || !sqlite3_get_autocommit(db_)) {
        // The first write of a transaction that only read so far takes the lock here.
        if (!impl_->holding && !sqlite3_stmt_readonly(st)) {
            impl_->hold();
            impl_->turnMarked = true;
        }
        return;
    }
    if (!writes(st)) return;
    const auto now = std::chrono::steady_clock::now();
    impl_->turnSince = now;
    impl_->turnSet = true;
    if (impl_->writeFirst) {
        impl_->gate->announce();
        impl_->announced = true;
    } else {
        // Within the thread's bound too: this is part of the wait for the lock.
        impl_->gate->holdBack(boundFor(impl_->busyLimitMs).until(now));
    }
    impl_->turnBegins = sqlite3_stmt_readonly(st) != 0;  // BEGIN IMMEDIATE or EXCLUSIVE
    impl_->turnLetGo = impl_->gate->letGoCount();
    impl_->hold();
    impl_->turnMarked = true;
}

bool Connection::tookTurn(sqlite3_stmt* /*st*/, int rc) {
    if (impl_->announced) {
        impl_->announced = false;
        impl_->gate->withdraw();  // it has the lock now (or gave up)
    }
    return impl_->endWait(db_, rc);
}

void Connection::settleHold() {
    if (impl_->holding) impl_->syncHold(db_);
}

void Connection::writeFirst() {
    impl_->writeFirst = true;
}

void Connection::runCommittedCallbacks() {
    if (impl_->depth > 0 || (impl_->committed.empty() && impl_->pending.empty())) return;
    if (!sqlite3_get_autocommit(db_) || sqlite3_txn_state(db_, nullptr) == SQLITE_TXN_WRITE) return;
    // What is still pending here was registered where nothing was written (a
    // read-only transaction or statement): nothing to wait for.
    Impl::Callbacks run;
    run.swap(impl_->committed);
    for (auto& cb : impl_->pending) run.push_back(std::move(cb));
    impl_->pending.clear();
    std::exception_ptr first;
    for (auto& cb : run) {
        try {
            cb();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void Connection::exec(std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, p, int(end - p), &stmt, &tail);
        if (rc != SQLITE_OK) fail("Cannot prepare statement", std::string_view(p, end - p));
        std::string_view one(p, (tail ? tail : end) - p);
        p = tail ? tail : end;
        if (!stmt) continue;  // blanks or a comment
        // Callbacks registered during a statement that fails are dropped with its changes.
        int src;
        std::string err;
        int errCode = 0;
        std::size_t mark = impl_->pending.size();
        takeTurn(stmt);
        ++impl_->depth;
        src = sqlite3_step(stmt);
        const bool cut = tookTurn(stmt, src);
        while (src == SQLITE_ROW) src = sqlite3_step(stmt);
        if (src != SQLITE_DONE) {
            errCode = sqlite3_extended_errcode(db_);
            err = sqlite3_errmsg(db_);
            if (impl_->pending.size() > mark) impl_->pending.resize(mark);
        }
        sqlite3_finalize(stmt);
        --impl_->depth;
        settleHold();
        if (src != SQLITE_DONE) {
            runCommittedCallbacks();
            if (cut)
                throw DbBusy(errCode, impl_->waitedSinceBusy(), impl_->cutDuringTick,
                             impl_->lastCutBehindOwn);
            throw DbError(errCode, "Cannot run statement: " + err + " (SQL: " + std::string(one) + ")");
        }
        runCommittedCallbacks();
    }
}

Statement Connection::prepare(std::string_view sql) {
    return Statement(*this, sql);
}

Statement& Connection::cached(std::string_view sql) {
    auto it = impl_->cache.find(sql);
    if (it == impl_->cache.end()) {
        auto st = std::make_unique<Statement>(*this, sql);
        it = impl_->cache.emplace(std::string(sql), std::move(st)).first;
    } else {
        it->second->reset();
        it->second->clearBindings();
    }
    return *it->second;
}

int64_t Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}
int Connection::changes() const {
    return sqlite3_changes(db_);
}
bool Connection::inTransaction() const {
    return !sqlite3_get_autocommit(db_);
}

std::string Connection::fileName() const {
    const char* f = sqlite3_db_filename(db_, "main");
    return f ? f : "";
}

void Connection::afterCommit(std::function<void()> callback) {
    if (!callback) return;
    bool idle = impl_->depth == 0 && sqlite3_get_autocommit(db_) &&
                sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_WRITE;
    if (idle) {
        callback();
    } else {
        impl_->pending.push_back(std::move(callback));
    }
}

void Connection::setUserData(const void* tag, std::shared_ptr<void> data) {
    if (data)
        impl_->userData[tag] = std::move(data);
    else
        impl_->userData.erase(tag);
}

std::shared_ptr<void> Connection::userData(const void* tag) const {
    auto it = impl_->userData.find(tag);
    return it == impl_->userData.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Connection& conn, std::string_view sql) : conn_(&conn) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn.db_, sql.data(), int(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) conn.fail("Cannot prepare statement", sql);
    if (!stmt_) throw DbError(SQLITE_MISUSE, "Cannot prepare statement: the text holds no statement");
    const char* end = sql.data() + sql.size();
    if (tail && tail < end && !onlyBlanks(std::string(tail, end).c_str())) {
        // Anything but blanks and comments after the first statement would be silently ignored.
        sqlite3_stmt* next = nullptr;
        int rc2 = sqlite3_prepare_v2(conn.db_, tail, int(end - tail), &next, nullptr);
        sqlite3_finalize(next);
        if (rc2 != SQLITE_OK || next) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw DbError(SQLITE_MISUSE,
                          "Cannot prepare statement: the text holds more than one statement (SQL: " +
                              std::string(sql) + ")");
        }
    }
}

Statement::~Statement() {
    if (!stmt_) return;
    // Finalizing a writing statement that stopped part way ends (and commits) its autocommit work.
    ++conn_->impl_->depth;
    sqlite3_finalize(stmt_);
    --conn_->impl_->depth;
    conn_->settleHold();
    try {
        conn_->runCommittedCallbacks();
    } catch (...) {
        // A destructor cannot report it; the commit stands.
    }
}

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), checkedColumns_(other.checkedColumns_) {
    other.stmt_ = nullptr;
    other.checkedColumns_ = {};
}

namespace {
void checkBind(Connection& c, sqlite3* db, int rc, int index, sqlite3_stmt* stmt) {
    (void)c;
    if (rc != SQLITE_OK) {
        throw DbError(sqlite3_extended_errcode(db), "Cannot bind parameter " + std::to_string(index) + ": " +
                                                        sqlite3_errmsg(db) + " (SQL: " + sqlite3_sql(stmt) +
                                                        ")");
    }
}
}  // namespace

Statement& Statement::bind(int index, Null) {
    checkBind(*conn_, conn_->db_, sqlite3_bind_null(stmt_, index), index, stmt_);
    return *this;
}
Statement& Statement::bind(int index, int value) {
    checkBind(*conn_, conn_->db_, sqlite3_bind_int(stmt_, index, value), index, stmt_);
    return *this;
}
Statement& Statement::bind(int index, int64_t value) {
    checkBind(*conn_, conn_->db_, sqlite3_bind_int64(stmt_, index, value), index, stmt_);
    return *this;
}
Statement& Statement::bind(int index, double value) {
    checkBind(*conn_, conn_->db_, sqlite3_bind_double(stmt_, index, value), index, stmt_);
    return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
    checkBind(*conn_, conn_->db_,
              sqlite3_bind_text64(stmt_, index, value.data() ? value.data() : "", value.size(),
                                  SQLITE_TRANSIENT, SQLITE_UTF8),
              index, stmt_);
    return *this;
}
Statement& Statement::bind(int index, const char* value) {
    return value ? bind(index, std::string_view(value)) : bind(index, Null{});
}

int Statement::parameterIndex(std::string_view name) const {
    int i = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (i == 0) {
        throw DbError(SQLITE_RANGE,
                      "Unknown parameter '" + std::string(name) + "' (SQL: " + sqlite3_sql(stmt_) + ")");
    }
    return i;
}

int Statement::parameterCount() const {
    return sqlite3_bind_parameter_count(stmt_);
}

std::string Statement::parameterName(int index) const {
    const char* n = sqlite3_bind_parameter_name(stmt_, index);
    return n ? n : "";
}

bool Statement::step() {
    auto& impl = *conn_->impl_;
    std::size_t mark = impl.pending.size();
    conn_->takeTurn(stmt_);
    ++impl.depth;
    int rc = sqlite3_step(stmt_);
    const bool cut = conn_->tookTurn(stmt_, rc);
    --impl.depth;
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        conn_->runCommittedCallbacks();
        return false;
    }
    int code = sqlite3_extended_errcode(conn_->db_);
    std::string msg = sqlite3_errmsg(conn_->db_);
    // The failed statement's changes are undone, so are the hand-overs it registered.
    if (impl.pending.size() > mark) impl.pending.resize(mark);
    sqlite3_reset(stmt_);
    conn_->settleHold();
    conn_->runCommittedCallbacks();
    if (cut) throw DbBusy(code, impl.waitedSinceBusy(), impl.cutDuringTick, impl.lastCutBehindOwn);
    throw DbError(code, "Cannot run statement: " + msg + " (SQL: " + sqlite3_sql(stmt_) + ")");
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    ++conn_->impl_->depth;
    sqlite3_reset(stmt_);  // its code repeats the last step's error, already reported
    --conn_->impl_->depth;
    conn_->settleHold();
    conn_->runCommittedCallbacks();
}

void Statement::clearBindings() {
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(stmt_);
}

std::string Statement::columnName(int index) const {
    const char* n = sqlite3_column_name(stmt_, index);
    return n ? n : "";
}

int Statement::columnIndex(std::string_view name) const {
    std::string n(name);
    int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        if (c && sqlite3_stricmp(c, n.c_str()) == 0) return i;
    }
    throw DbError(SQLITE_RANGE, "Unknown column '" + n + "' (SQL: " + sqlite3_sql(stmt_) + ")");
}

void Statement::expectColumns(std::span<const std::string_view> names) {
    if (checkedColumns_.data() == names.data() && checkedColumns_.size() == names.size()) return;
    const int count = sqlite3_column_count(stmt_);
    const std::size_t shared = std::min(names.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < shared; ++i) {
        const char* c = sqlite3_column_name(stmt_, static_cast<int>(i));
        const std::string_view actual = c ? c : "";
        if (!equalsNoCase(actual, names[i]))
            throw DbError(SQLITE_MISMATCH, "Result column " + std::to_string(i + 1) + " is '" +
                                               std::string(actual) + "' where the reader expects '" +
                                               std::string(names[i]) + "' (SQL: " + sqlite3_sql(stmt_) + ")");
    }
    if (names.size() != static_cast<std::size_t>(count))
        throw DbError(SQLITE_MISMATCH, "The statement gives " + std::to_string(count) +
                                           " result columns where the reader names " +
                                           std::to_string(names.size()) + " (SQL: " + sqlite3_sql(stmt_) +
                                           ")");
    checkedColumns_ = names;
}

bool Statement::isNull(int index) const {
    return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}
int64_t Statement::getInt64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}
int Statement::getInt(int index) const {
    return sqlite3_column_int(stmt_, index);
}
double Statement::getDouble(int index) const {
    return sqlite3_column_double(stmt_, index);
}

std::string Statement::getText(int index) const {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    if (!t) return {};
    return std::string(t, std::size_t(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Statement::getOptText(int index) const {
    if (isNull(index)) return std::nullopt;
    return getText(index);
}
std::optional<double> Statement::getOptDouble(int index) const {
    if (isNull(index)) return std::nullopt;
    return getDouble(index);
}
std::optional<int64_t> Statement::getOptInt64(int index) const {
    if (isNull(index)) return std::nullopt;
    return getInt64(index);
}

bool Statement::readOnly() const {
    return sqlite3_stmt_readonly(stmt_) != 0;
}

std::string Statement::sql() const {
    const char* s = sqlite3_sql(stmt_);
    return s ? s : "";
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Connection& conn, Mode mode) : conn_(conn) {
    if (conn.inTransaction()) {
        savepoint_ = "tarvolen_sp" + std::to_string(++conn.impl_->savepointCounter);
        pendingMark_ = conn.impl_->pending.size();
        conn.exec("SAVEPOINT " + savepoint_);
    } else {
        conn.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    }
}

Transaction::~Transaction() {
    if (done_) return;
    try {
        rollback();
    } catch (...) {
        // Nothing sensible left to do: the connection rolls back when it closes.
    }
}

void Transaction::commit() {
    if (done_) throw DbError(SQLITE_MISUSE, "Cannot commit: the transaction has already ended");
    if (!conn_.inTransaction()) {
        done_ = true;
        throw DbError(SQLITE_ABORT, "Cannot commit: the transaction was rolled back by an earlier error");
    }
    conn_.exec(savepoint_.empty() ? std::string("COMMIT") : "RELEASE " + savepoint_);
    done_ = true;
}

void Transaction::rollback() {
    if (done_) return;
    done_ = true;
    if (!conn_.inTransaction()) return;  // already rolled back by SQLite
    if (savepoint_.empty()) {
        conn_.exec("ROLLBACK");
    } else {
        auto& pending = conn_.impl_->pending;
        if (pending.size() > pendingMark_) pending.resize(pendingMark_);
        conn_.exec("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
    }
}

}  // namespace tarvolen::core::db
