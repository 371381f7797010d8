#include "core/db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/db/lock_waits.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

using namespace tarvolen::core::db;
using tarvolen::test::TempDir;

namespace {

class ConnectionTest : public ::testing::Test {
  protected:
    std::unique_ptr<Connection> openDb(int busySeconds = 0) {
        OpenOptions o;
        o.create = true;
        o.busyTimeoutSeconds = busySeconds;
        return Connection::open(path, o);
    }
    void SetUp() override {
        db = openDb();
        db->exec(
            "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, price REAL, qty INTEGER, note "
            "TEXT);"
            "CREATE TABLE u(k TEXT PRIMARY KEY);");
    }
    int64_t count(Connection& c, const char* table = "t") {
        return *c.queryInt(std::string("SELECT count(*) FROM ") + table);
    }

    TempDir dir;
    std::string path = dir.file("test.db");
    std::unique_ptr<Connection> db;
};

TEST_F(ConnectionTest, OpensWithTheRequiredPragmas) {
    EXPECT_EQ(db->queryText("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db->queryInt("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db->queryInt("PRAGMA synchronous"), 1);  // NORMAL
    OpenOptions o;
    o.cacheSizeKiB = 4096;
    auto c = Connection::open(path, o);
    EXPECT_EQ(c->queryInt("PRAGMA cache_size"), -4096);
    EXPECT_EQ(std::filesystem::path(c->fileName()), std::filesystem::path(path));
}

TEST_F(ConnectionTest, OpeningAMissingFileWithoutCreateFails) {
    try {
        Connection::open(dir.file("missing.db"));
        FAIL() << "opened a missing file";
    } catch (const DbError& e) {
        EXPECT_EQ(e.code() & 0xff, SQLITE_CANTOPEN);
        EXPECT_NE(std::string(e.what()).find("missing.db"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
}

TEST_F(ConnectionTest, OpensAFileUriAndKeepsItsQueryOutOfErrors) {
    auto c = Connection::open("file:" + path + "?cache=private");
    EXPECT_EQ(count(*c), 0);
    try {
        Connection::open("file:" + dir.file("nope.db") + "?pwd=secret");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
}

TEST_F(ConnectionTest, BindsAndReadsTypedValuesByIndexAndName) {
    auto ins = db->prepare("INSERT INTO t(id, name, price, qty, note) VALUES (?1, :name, @price, $qty, ?5)");
    EXPECT_EQ(ins.parameterCount(), 5);
    EXPECT_EQ(ins.parameterName(2), ":name");
    ins.bind(1, int64_t(1) << 40)
        .bind(":name", std::string("Alpha"))
        .bind("@price", 2.5)
        .bind("$qty", 7)
        .bind(5, Null{});
    ins.run();
    EXPECT_EQ(db->lastInsertRowId(), int64_t(1) << 40);
    EXPECT_EQ(db->changes(), 1);
    ins.clearBindings();
    ins.bindAll(int64_t(2), "Beta", std::optional<double>{}, true, static_cast<const char*>(nullptr));
    ins.run();
    db->execute("INSERT INTO t(id, name, price, qty, note) VALUES (?, ?, ?, ?, ?)", 3,
                std::string_view("Gam\0ma", 6), -1.25, std::optional<int>(5),
                std::optional<std::string>("n"));

    auto q = db->prepare("SELECT id, name AS Name, price, qty, note FROM t ORDER BY id");
    ASSERT_TRUE(q.step());  // id 2
    EXPECT_EQ(q.getInt64(0), 2);
    EXPECT_EQ(q.get<std::string>("NAME"), "Beta");  // names match case-insensitively
    EXPECT_TRUE(q.isNull(2));
    EXPECT_EQ(q.getDouble(2), 0.0);
    EXPECT_EQ(q.get<std::optional<double>>("price"), std::nullopt);
    EXPECT_EQ(q.get<int>("qty"), 1);
    EXPECT_EQ(q.getText(4), "");  // NULL reads as empty text
    EXPECT_EQ(q.getOptText(4), std::nullopt);
    ASSERT_TRUE(q.step());  // id 3
    EXPECT_EQ(q.getText(1), std::string("Gam\0ma", 6));
    EXPECT_EQ(q.get<double>("price"), -1.25);
    EXPECT_EQ(q.get<std::optional<int64_t>>("qty"), 5);
    EXPECT_EQ(q.get<std::optional<std::string>>("note"), "n");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.get<int64_t>("id"), int64_t(1) << 40);
    EXPECT_EQ(q.getOptText(1), "Alpha");
    EXPECT_EQ(q.columnCount(), 5);
    EXPECT_EQ(q.columnName(1), "Name");
    EXPECT_FALSE(q.step());
    EXPECT_TRUE(q.readOnly());
    EXPECT_FALSE(ins.readOnly());
    // NOCASE columns compare ignoring case.
    EXPECT_EQ(db->queryInt("SELECT id FROM t WHERE name = ?", "beta"), 2);
    // No row and a NULL both give nullopt.
    EXPECT_EQ(db->queryText("SELECT note FROM t WHERE id = 99"), std::nullopt);
    EXPECT_EQ(db->queryDouble("SELECT price FROM t WHERE id = 2"), std::nullopt);
}

TEST_F(ConnectionTest, ErrorsCarryTheSqliteMessageCodeAndSql) {
    struct Case {
        const char* sql;
        int code;
        const char* message;
    };
    db->execute("INSERT INTO u(k) VALUES ('a')");
    const Case cases[] = {
        {"SELEC 1", SQLITE_ERROR, "syntax error"},
        {"SELECT nope FROM t", SQLITE_ERROR, "no such column: nope"},
        {"INSERT INTO u(k) VALUES ('a')", SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed: u.k"},
    };
    for (const auto& c : cases) {
        try {
            db->exec(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const DbError& e) {
            EXPECT_EQ(e.code(), c.code) << c.sql;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.sql), std::string::npos) << e.what();
            EXPECT_FALSE(e.isBusy());
        }
    }
    auto st = db->prepare("SELECT id FROM t WHERE id = :id");
    EXPECT_THROW(st.parameterIndex(":other"), DbError);
    EXPECT_THROW(st.columnIndex("name"), DbError);
    EXPECT_THROW(st.bind(2, 1), DbError);
    // Text after the first statement would be silently lost: refused.
    EXPECT_THROW(db->prepare("SELECT 1; DELETE FROM t"), DbError);
    EXPECT_NO_THROW(db->prepare("SELECT 1; -- trailing comment\n"));
    EXPECT_THROW(db->prepare("  "), DbError);
    // A failed statement leaves the connection usable.
    EXPECT_EQ(count(*db, "u"), 1);
}

TEST_F(ConnectionTest, ForeignKeysAreEnforced) {
    db->exec(
        "CREATE TABLE parent(id INTEGER PRIMARY KEY); CREATE TABLE child(p INTEGER REFERENCES parent(id))");
    try {
        db->execute("INSERT INTO child(p) VALUES (?)", 5);
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_FOREIGNKEY) << e.what();
    }
}

TEST_F(ConnectionTest, CachedStatementsAreReusedResetAndCleared) {
    const char* sql = "SELECT ?1, ?2";
    auto& a = db->cached(sql);
    a.bind(1, 10).bind(2, 20);
    ASSERT_TRUE(a.step());
    auto& b = db->cached(sql);
    EXPECT_EQ(&a, &b);
    ASSERT_TRUE(b.step());  // starts over: reset, and the bindings are back to NULL
    EXPECT_TRUE(b.isNull(0));
    EXPECT_NE(&db->cached("SELECT ?1"), &a);
}

TEST_F(ConnectionTest, QueryHelpersDoNotKeepAnOldSnapshot) {
    auto other = openDb();
    EXPECT_EQ(count(*db), 0);
    other->execute("INSERT INTO t(name) VALUES ('x')");
    EXPECT_EQ(count(*db), 1);
}

TEST_F(ConnectionTest, TransactionCommitsAndRollsBack) {
    {
        Transaction tx(*db);
        EXPECT_TRUE(db->inTransaction());
        db->execute("INSERT INTO t(name) VALUES ('kept')");
        tx.commit();
    }
    EXPECT_FALSE(db->inTransaction());
    {
        Transaction tx(*db);
        db->execute("INSERT INTO t(name) VALUES ('lost')");
    }  // no commit: rolled back
    EXPECT_EQ(count(*db), 1);
    {
        Transaction tx(*db, Transaction::Mode::Deferred);
        EXPECT_EQ(count(*db), 1);
        tx.rollback();
        EXPECT_FALSE(db->inTransaction());
        EXPECT_THROW(tx.commit(), DbError);
    }
}

TEST_F(ConnectionTest, NestedTransactionsAreSavepoints) {
    {
        Transaction outer(*db);
        db->execute("INSERT INTO t(name) VALUES ('outer')");
        {
            Transaction inner(*db);
            db->execute("INSERT INTO t(name) VALUES ('inner rolled back')");
        }
        EXPECT_TRUE(db->inTransaction());
        {
            Transaction inner(*db);
            db->execute("INSERT INTO t(name) VALUES ('inner kept')");
            inner.commit();
        }
        EXPECT_TRUE(db->inTransaction());  // releasing a savepoint does not commit
        outer.commit();
    }
    auto q = db->prepare("SELECT name FROM t ORDER BY id");
    std::vector<std::string> names;
    while (q.step()) names.push_back(q.getText(0));
    EXPECT_EQ(names, (std::vector<std::string>{"outer", "inner kept"}));
    {
        Transaction outer(*db);
        Transaction inner(*db);
        db->execute("INSERT INTO t(name) VALUES ('gone')");
        inner.commit();
    }  // the outer rollback takes the released savepoint's rows with it
    EXPECT_EQ(count(*db), 2);
}

TEST_F(ConnectionTest, ImmediateWriterBlocksAnotherUntilTheBusyTimeout) {
    Transaction writer(*db);
    db->execute("INSERT INTO t(name) VALUES ('a')");
    auto second = std::async(std::launch::async, [this] {
        auto c = openDb(1);
        auto start = std::chrono::steady_clock::now();
        try {
            Transaction tx(*c);
            return std::make_pair(false, std::chrono::steady_clock::now() - start);
        } catch (const DbError& e) {
            EXPECT_TRUE(e.isBusy()) << e.what();
            EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
            return std::make_pair(true, std::chrono::steady_clock::now() - start);
        }
    });
    auto [failed, waited] = second.get();
    EXPECT_TRUE(failed);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    writer.commit();
}

TEST_F(ConnectionTest, NoTimeLimitWaitsForTheWriterToCommit) {
    std::atomic<bool> committed{false};
    auto writer = std::make_unique<Transaction>(*db);
    db->execute("INSERT INTO t(name) VALUES ('first')");
    auto second = std::async(std::launch::async, [&] {
        auto c = openDb(0);  // 0 = no limit
        Transaction tx(*c);
        bool sawCommit = committed.load();
        c->execute("INSERT INTO t(name) VALUES ('second')");
        tx.commit();
        return sawCommit;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    committed = true;
    writer->commit();
    writer.reset();
    EXPECT_TRUE(second.get());  // it got the lock only after the commit, and did not fail
    EXPECT_EQ(count(*db), 2);
}

// ---------------------------------------------------------------------------
// Waits for the write lock: bounded on a thread that asks for it, logged on every connection

class LockWaitTest : public ConnectionTest {
  protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        sink = tarvolen::core::addLogSink([this](const tarvolen::core::LogEvent& e) {
            std::lock_guard lock(logMutex);
            log.emplace_back(e.text);
        });
        // Another program holds the write lock: a handle the program's connections do not know.
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &outside, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        outsideExec("BEGIN IMMEDIATE");
    }
    void TearDown() override {
        tarvolen::core::removeLogSink(sink);
        if (!sqlite3_get_autocommit(outside)) outsideExec("COMMIT");
        sqlite3_close_v2(outside);
    }
    void outsideExec(const char* sql) {
        ASSERT_EQ(sqlite3_exec(outside, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    int logged(const std::string& start) {
        std::lock_guard lock(logMutex);
        int n = 0;
        for (const auto& l : log) n += l.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }
    // Runs a write on `c` under `limit`; how it ended and how long it took.
    struct Outcome {
        bool busy = false;
        std::string what;
        std::chrono::steady_clock::duration took{};
    };
    static Outcome tryWrite(Connection& c, WaitLimit::Kind kind, std::chrono::milliseconds limit) {
        WaitLimit bound(limit, kind);
        Outcome o;
        const auto start = std::chrono::steady_clock::now();
        try {
            c.execute("INSERT INTO t(name) VALUES ('x')");
        } catch (const DbBusy& e) {
            o.busy = true;
            o.what = e.what();
        }
        o.took = std::chrono::steady_clock::now() - start;
        return o;
    }

    sqlite3* outside = nullptr;
    std::mutex logMutex;
    std::vector<std::string> log;
    int sink = 0;
};

TEST_F(LockWaitTest, ABoundedThreadGivesUpInTimeAlsoBehindAWriterThatGoesFirst) {
    // The program's job writer goes first and waits, without limit, for the same lock.
    auto jobWriter = std::async(std::launch::async, [this] {
        auto c = openDb();
        c->writeFirst();
        c->execute("INSERT INTO t(name) VALUES ('job')");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<bool> notices;
    WaitLimit::setThreadNotice([&](bool waiting) { notices.push_back(waiting); });
    const Outcome o = tryWrite(*db, WaitLimit::Kind::Command, std::chrono::milliseconds(400));
    WaitLimit::setThreadNotice(nullptr);
    EXPECT_TRUE(o.busy);
    EXPECT_GE(o.took, std::chrono::milliseconds(390));
    EXPECT_LT(o.took, tarvolen::test::kHangGuard);  // only the bound ends it
    EXPECT_EQ(o.what.rfind("The database is busy: another connection holds its write lock", 0), 0u) << o.what;
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));  // the wait cursor, on and off

    // Outside any bound the thread waits as its connection says (here: no limit).
    outsideExec("COMMIT");
    jobWriter.get();
    db->execute("INSERT INTO t(name) VALUES ('mine')");
    EXPECT_EQ(count(*db), 2);
}

TEST_F(LockWaitTest, ATickThatGaveUpTriesAtOnceUntilItEndsAndTheNextTickWaitsAgain) {
    // A second wait would last the whole bound; a single try, even on a busy machine, far less.
    const auto wait = std::chrono::milliseconds(600);
    {
        WaitLimit tick(wait, WaitLimit::Kind::Tick);
        const Outcome first = tryWrite(*db, WaitLimit::Kind::Tick, wait);
        EXPECT_TRUE(first.busy);
        EXPECT_GE(first.took, wait - std::chrono::milliseconds(10));
        const Outcome second = tryWrite(*db, WaitLimit::Kind::Tick, wait);  // the same tick's
        EXPECT_TRUE(second.busy);
        EXPECT_LT(second.took,
                  wait - std::chrono::milliseconds(100));  // no second wait while the lock stays held
        // A command still waits its own time.
        EXPECT_GE(tryWrite(*db, WaitLimit::Kind::Command, wait).took, wait - std::chrono::milliseconds(10));
    }
    // The next tick waits its bound again, and gets the lock when it comes free meanwhile.
    const Outcome next = tryWrite(*db, WaitLimit::Kind::Tick, wait);
    EXPECT_TRUE(next.busy);
    EXPECT_GE(next.took, wait - std::chrono::milliseconds(10));
    auto release = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        outsideExec("COMMIT");
    });
    EXPECT_FALSE(tryWrite(*db, WaitLimit::Kind::Tick, wait).busy);
    release.get();
    EXPECT_EQ(count(*db), 1);
}

// A worker's hold of the write lock: from when it holds it to the moment it begins to let it go.
struct Hold {
    std::atomic<bool> held{false};
    std::atomic<std::chrono::steady_clock::rep> lettingGo{0};
    void letGo() { lettingGo = std::chrono::steady_clock::now().time_since_epoch().count(); }
};

// pause_ms(n): says that the statement runs (it holds the write lock by then), sleeps n ms, and says
// that the lock is about to go.
static void pauseMs(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* hold = static_cast<Hold*>(sqlite3_user_data(ctx));
    hold->held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(sqlite3_value_int(argv[0])));
    hold->letGo();
    sqlite3_result_int(ctx, 1);
}

TEST_F(LockWaitTest, BehindTheProgramsOwnWritersABoundedWriteWaitsItsTurn) {
    outsideExec("COMMIT");
    const auto bound = std::chrono::milliseconds(100);
    struct Case {
        const char* name;
        bool transaction;       // else one long statement
        bool workerWaitsFirst;  // another program holds the lock when the worker's write begins
        bool tickGaveUp;        // a write of the same tick met another program's lock before
    };
    const Case cases[] = {{"transaction", true, false, false},
                          {"statement", false, false, false},
                          {"statement after a wait", false, true, false},
                          {"transaction after a wait", true, true, false},
                          {"the tick gave up before", true, false, true}};
    int written = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WaitLimit tick(bound, WaitLimit::Kind::Tick);
        if (k.tickGaveUp) {
            outsideExec("BEGIN IMMEDIATE");
            EXPECT_TRUE(tryWrite(*db, WaitLimit::Kind::Tick, bound).busy);
            outsideExec("COMMIT");
        }
        if (k.workerWaitsFirst) outsideExec("BEGIN IMMEDIATE");
        // The program's worker holds the lock 250 ms, longer than a timer's bound.
        Hold hold;
        auto worker = std::async(std::launch::async, [this, &k, &hold] {
            auto c = openDb();
            sqlite3_create_function(c->handle(), "pause_ms", 1, SQLITE_UTF8, &hold, &pauseMs, nullptr,
                                    nullptr);
            if (k.transaction) {
                Transaction tx(*c);
                c->execute("INSERT INTO u(k) VALUES ('w')");
                hold.held = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                hold.letGo();
                tx.commit();
            } else {
                c->exec("INSERT INTO u(k) SELECT 'w' WHERE pause_ms(250)");
            }
            c->exec("DELETE FROM u");
        });
        if (k.workerWaitsFirst) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            outsideExec("COMMIT");
        }
        while (!hold.held) std::this_thread::yield();
        const Outcome o = tryWrite(*db, WaitLimit::Kind::Tick, bound);
        const auto wrote = std::chrono::steady_clock::now().time_since_epoch().count();
        EXPECT_FALSE(o.busy) << o.what;
        written += o.busy ? 0 : 1;
        worker.get();
        EXPECT_GT(wrote, hold.lettingGo.load());  // it waited behind the worker until it let go
    }
    EXPECT_EQ(count(*db), written);
    EXPECT_EQ(logged("WARNING"), 0);
}

// Periodic work that must not wait out a long write of the program's own either: once the
// program's writer has held the lock for the bound, the wait ends and says whose lock it met; the
// same tick's next write tries once, and a tick that comes while the write goes on ends at once.
// Behind another program's lock the other bound ends the wait, and says so.
TEST_F(LockWaitTest, ABoundBehindTheProgramsOwnWritersEndsWaitsForALongOneAndSaysWhose) {
    outsideExec("COMMIT");
    std::atomic<bool> held{false};
    std::chrono::steady_clock::time_point heldSince;  // the worker takes the lock after it
    std::promise<void> done;
    auto worker = std::async(std::launch::async, [this, &held, &heldSince, release = done.get_future()] {
        auto c = openDb();
        heldSince = std::chrono::steady_clock::now();
        Transaction tx(*c);
        c->execute("INSERT INTO u(k) VALUES ('w')");
        held = true;
        release.wait();
        tx.commit();
    });
    while (!held) std::this_thread::yield();
    // A wait would last the whole bound; a single try, even on a busy machine, far less.
    const auto bound = std::chrono::milliseconds(1000);
    const auto tryTick = [this](std::optional<bool>& behindOwn) {
        const auto start = std::chrono::steady_clock::now();
        try {
            db->execute("INSERT INTO t(name) VALUES ('x')");
        } catch (const DbBusy& e) {
            behindOwn = e.behindOwnWriter();
        }
        return std::chrono::steady_clock::now() - start;
    };
    {
        WaitLimit tick(std::chrono::milliseconds(100), WaitLimit::Kind::Tick, bound);
        std::optional<bool> first, second;
        tryTick(first);
        EXPECT_GE(std::chrono::steady_clock::now() - heldSince, bound - std::chrono::milliseconds(10));
        EXPECT_EQ(first, true);
        EXPECT_LT(tryTick(second), bound - std::chrono::milliseconds(100));  // the tick gave up: one try
        EXPECT_EQ(second, true);
    }
    {
        WaitLimit tick(std::chrono::milliseconds(100), WaitLimit::Kind::Tick, bound);
        std::optional<bool> later;
        EXPECT_LT(tryTick(later), bound - std::chrono::milliseconds(100));  // the write goes on: no wait
        EXPECT_EQ(later, true);
    }
    done.set_value();
    worker.get();

    outsideExec("BEGIN IMMEDIATE");
    WaitLimit tick(std::chrono::milliseconds(100), WaitLimit::Kind::Tick, bound);
    std::optional<bool> outside;
    EXPECT_GE(tryTick(outside), std::chrono::milliseconds(90));
    EXPECT_EQ(outside, false);
    EXPECT_EQ(count(*db), 0);
}

// Work that must be over by a moment (the shut-down) ends each wait for the lock then, also one
// behind the program's own writer, which the thread's bound never cuts; an inner, later moment
// does not move it, and past its scope the thread waits as before.
TEST_F(LockWaitTest, AnEndByMomentEndsTheThreadsWaitsWhoeverHoldsTheLock) {
    outsideExec("COMMIT");
    std::atomic<bool> held{false}, release{false};
    auto worker = std::async(std::launch::async, [this, &held, &release] {
        auto c = openDb();
        Transaction tx(*c);
        c->execute("INSERT INTO u(k) VALUES ('w')");
        held = true;
        tarvolen::test::WaitUntil([&] { return release.load(); });  // the test lets it go
        tx.commit();
    });
    while (!held) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    Outcome o;
    {
        tarvolen::core::db::LockWaitsEndBy outer(start + std::chrono::milliseconds(200));
        tarvolen::core::db::LockWaitsEndBy later(start + std::chrono::seconds(5));
        o = tryWrite(*db, WaitLimit::Kind::Tick, std::chrono::seconds(5));
    }
    EXPECT_TRUE(o.busy);  // given up while the worker held the lock
    EXPECT_GE(o.took, std::chrono::milliseconds(190));
    EXPECT_LT(o.took, std::chrono::seconds(4));  // at its moment, long before the inner one
    // Past its scope the thread waits its turn behind the worker, which lets the lock go meanwhile.
    auto letGo = std::async(std::launch::async, [&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        release = true;
    });
    EXPECT_FALSE(tryWrite(*db, WaitLimit::Kind::Tick, std::chrono::milliseconds(100)).busy);
    letGo.get();
    worker.get();
    EXPECT_EQ(count(*db), 1);
}

TEST_F(LockWaitTest, LongWaitsOfWorkersAreLoggedOnceWithTheirEnd) {
    // When each worker begins to wait (its write cannot begin before).
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> begun;
    std::vector<std::future<void>> workers;
    for (int i = 0; i < 3; ++i)
        workers.push_back(std::async(std::launch::async, [this, &m, &begun] {
            auto c = openDb();  // no limit: workers wait for as long as it takes
            {
                std::lock_guard lock(m);
                begun.push_back(std::chrono::steady_clock::now());
            }
            Transaction tx(*c);
            c->execute("INSERT INTO t(name) VALUES ('w')");
            tx.commit();
        }));
    ASSERT_TRUE(tarvolen::test::WaitUntil([&] {
        std::lock_guard lock(m);
        return begun.size() == 3;
    }));
    // Every wait well past the warning's time (a worker that starts late on a busy machine too).
    std::this_thread::sleep_until(*std::max_element(begun.begin(), begun.end()) + kWaitWarnAfter +
                                  std::chrono::milliseconds(700));
    EXPECT_EQ(logged("WARNING: a write has waited 3."), 1);
    EXPECT_EQ(logged("The wait for the database's write lock is over"), 0);
    outsideExec("COMMIT");
    for (auto& w : workers) w.get();
    EXPECT_EQ(count(*db), 3);
    EXPECT_EQ(logged("WARNING:"), 1);
    std::lock_guard lock(logMutex);
    const auto end = std::find_if(log.begin(), log.end(), [](const std::string& l) {
        return l.starts_with("The wait for the database's write lock is over: it was free again after ");
    });
    ASSERT_NE(end, log.end());
    EXPECT_NE(end->find("(3 writes waited)"), std::string::npos) << *end;
}

// ---------------------------------------------------------------------------
// afterCommit

class AfterCommitTest : public ConnectionTest {
  protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        reader = openDb();
        // A trigger that reaches C++ through a registered function, as job routing does.
        sqlite3_create_function(db->handle(), "hand_over", 1, SQLITE_UTF8, this, &AfterCommitTest::handOver,
                                nullptr, nullptr);
        db->exec("CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN SELECT hand_over(NEW.id); END");
    }
    static void handOver(sqlite3_context* ctx, int, sqlite3_value** argv) {
        auto* self = static_cast<AfterCommitTest*>(sqlite3_user_data(ctx));
        int64_t id = sqlite3_value_int64(argv[0]);
        self->db->afterCommit([self, id] {
            // Visible to another connection by the time the callback runs.
            auto n = self->reader->queryInt("SELECT count(*) FROM t WHERE id = ?", id);
            self->delivered.push_back(n == 1 ? id : -id);
        });
        sqlite3_result_null(ctx);
    }

    std::unique_ptr<Connection> reader;
    std::vector<int64_t> delivered;
};

TEST_F(AfterCommitTest, RunsAfterCommitAndSeesTheRowFromAnotherConnection) {
    bool ran = false;
    Transaction tx(*db);
    db->execute("INSERT INTO t(id, name) VALUES (1, 'a')");
    db->afterCommit([&] {
        ran = true;
        EXPECT_FALSE(db->inTransaction());
        EXPECT_EQ(count(*reader), 2);
    });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(delivered.empty());
    db->execute("INSERT INTO t(id, name) VALUES (2, 'b')");
    tx.commit();
    EXPECT_TRUE(ran);
    EXPECT_EQ(delivered, (std::vector<int64_t>{1, 2}));
}

TEST_F(AfterCommitTest, DroppedOnRollback) {
    bool ran = false;
    {
        Transaction tx(*db);
        db->execute("INSERT INTO t(id, name) VALUES (1, 'a')");
        db->afterCommit([&] { ran = true; });
    }
    db->execute("INSERT INTO u(k) VALUES ('later')");  // a later commit does not revive them
    {
        Transaction tx(*db);
        tx.commit();
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(AfterCommitTest, RunsAtOnceOutsideATransaction) {
    bool ran = false;
    db->afterCommit([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(AfterCommitTest, AutocommitInsertThroughATrigger) {
    db->execute("INSERT INTO t(id, name) VALUES (5, 'a')");
    EXPECT_EQ(delivered, (std::vector<int64_t>{5}));
    db->exec("INSERT INTO t(id, name) VALUES (6, 'b'); INSERT INTO t(id, name) VALUES (7, 'c')");
    EXPECT_EQ(delivered, (std::vector<int64_t>{5, 6, 7}));
}

TEST_F(AfterCommitTest, FailedAutocommitStatementDropsWhatItRegistered) {
    // The first row fires the trigger, the second breaks the key: the whole statement is undone.
    EXPECT_THROW(db->execute("INSERT INTO t(id, name) VALUES (1, 'a'), (1, 'b')"), DbError);
    EXPECT_EQ(count(*db), 0);
    db->execute("INSERT INTO t(id, name) VALUES (2, 'c')");
    EXPECT_EQ(delivered, (std::vector<int64_t>{2}));
}

TEST_F(AfterCommitTest, FailedStatementInsideATransactionDropsOnlyItsOwn) {
    Transaction tx(*db);
    db->execute("INSERT INTO t(id, name) VALUES (1, 'a')");
    EXPECT_THROW(db->execute("INSERT INTO t(id, name) VALUES (2, 'b'), (1, 'dup')"), DbError);
    EXPECT_THROW(db->exec("INSERT INTO t(id, name) VALUES (3, 'c'), (1, 'dup')"), DbError);
    {
        Transaction inner(*db);
        db->execute("INSERT INTO t(id, name) VALUES (4, 'd')");
    }  // savepoint rolled back
    {
        Transaction inner(*db);
        db->execute("INSERT INTO t(id, name) VALUES (5, 'e')");
        inner.commit();
    }
    EXPECT_TRUE(delivered.empty());
    tx.commit();
    EXPECT_EQ(delivered, (std::vector<int64_t>{1, 5}));
}

TEST_F(AfterCommitTest, AFailedCommitRunsNothingAndTheRollbackDropsThem) {
    db->exec(
        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    {
        Transaction tx(*db);
        db->execute("INSERT INTO t(id, name) VALUES (1, 'a')");
        db->execute("INSERT INTO child(p) VALUES (42)");  // checked only at commit
        try {
            tx.commit();
            FAIL() << "committed a broken foreign key";
        } catch (const DbError& e) {
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_FOREIGNKEY) << e.what();
        }
        EXPECT_TRUE(delivered.empty());
    }
    EXPECT_FALSE(db->inTransaction());
    db->execute("INSERT INTO u(k) VALUES ('next')");
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(count(*reader), 0);
}

TEST_F(AfterCommitTest, ACallbackMayWriteAndAThrowingOneDoesNotStopTheOthers) {
    bool second = false;
    Transaction tx(*db);
    db->execute("INSERT INTO u(k) VALUES ('x')");
    db->afterCommit([&] { throw std::runtime_error("boom"); });
    db->afterCommit([&] {
        second = true;
        db->execute("INSERT INTO u(k) VALUES ('from callback')");
    });
    EXPECT_THROW(tx.commit(), std::runtime_error);
    EXPECT_TRUE(second);
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(count(*reader, "u"), 2);  // the commit stands
}

TEST_F(AfterCommitTest, WalStaysBoundedBecauseTheHookCheckpoints) {
    db->exec("DROP TRIGGER t_ins");
    std::string big(6000, 'x');
    for (int batch = 0; batch < 60; ++batch) {
        Transaction tx(*db);
        for (int i = 0; i < 40; ++i) db->execute("INSERT INTO t(note) VALUES (?)", big);
        tx.commit();
    }
    // About 14 MB went through the WAL; checkpoints past 1000 pages let it wrap around.
    EXPECT_LT(std::filesystem::file_size(path + "-wal"), 8u * 1024 * 1024);
    EXPECT_EQ(count(*reader), 2400);
}

}  // namespace
