#include "core/db/ad_hoc_statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "core/db/connection.h"

namespace tarvolen::core::db {

namespace {

// Pragmas that take an argument only to say what to read.
constexpr std::string_view kReadingPragmas[] = {
    "table_info", "table_xinfo",      "table_list",        "index_info",      "index_xinfo",
    "index_list", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
};

std::string lower(const char* text) {
    std::string s = text ? text : "";
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The text from its first word on, past blanks and comments.
std::string_view firstWord(std::string_view sql) {
    for (;;) {
        while (!sql.empty() && std::isspace(static_cast<unsigned char>(sql.front()))) sql.remove_prefix(1);
        if (sql.starts_with("--")) {
            const size_t end = sql.find('\n');
            sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 1);
        } else if (sql.starts_with("/*")) {
            const size_t end = sql.find("*/", 2);
            sql.remove_prefix(end == std::string_view::npos ? sql.size() : end + 2);
        } else {
            break;
        }
    }
    size_t n = 0;
    while (n < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[n])) || sql[n] == '_')) ++n;
    return sql.substr(0, n);
}

bool isVacuum(std::string_view sql) {
    const std::string_view word = firstWord(sql);
    return word.size() == 6 && lower(std::string(word).c_str()) == "vacuum";
}

// Whether the text after the first statement holds another one (blanks and comments do not count).
bool moreThanOne(sqlite3* h, const char* tail) {
    if (!tail || *tail == '\0') return false;
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(h, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    return rc != SQLITE_OK || next != nullptr;
}

// Steps between two checks of the write lock's hold.
constexpr int kProgressSteps = 8;

std::string seconds(std::chrono::milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    std::string s = std::to_string(tenths / 10);
    if (tenths % 10 != 0) s += "." + std::to_string(tenths % 10);
    return s + (tenths == 10 ? " second" : " seconds");
}

std::string tooBig(const AdHocStatement::Limits& limits) {
    return "The statement was stopped: it made, read or wrote a value (or a row) longer than " +
           std::to_string(limits.valueBytes / (1024 * 1024)) +
           " MB, the most this window handles in one piece. Writing a longer one is one step that holds the "
           "database's write lock past this window's limit of " +
           seconds(limits.writeHold) + ", which stalls the jobs and the engine. Nothing it changed was kept.";
}

}  // namespace

AdHocStatement::AdHocStatement(std::string databaseFile, Limits limits, const Names* own)
    : file_(std::move(databaseFile)), limits_(limits), own_(own) {}

AdHocStatement::~AdHocStatement() = default;

std::string AdHocStatement::Refusal(int action, const char* first, const char* second, const Names* own) {
    // The program reads, writes and copies its own tables by the columns it made them with, finds
    // its rows through its indexes, reads its views and does part of its work in its triggers:
    // one of them altered or gone stops that work (a market's settlement, a bet's placement),
    // often without a word.
    const auto isOwn = [own](const char* name) { return own && name && own->count(lower(name)) > 0; };
    if (action == SQLITE_ALTER_TABLE && isOwn(second))
        return std::string(
                   "ALTER TABLE is not run in this window on the program's own tables: the program "
                   "reads and copies ") +
               second +
               " by the columns it made it with, and a column added, renamed or dropped can stop its work "
               "(settling markets, placing bets) without a word. Keep what you need in a table of your own "
               "(a zz_ table that refers to its rows by ID); tables you made yourself can be altered.";
    if ((action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE) && isOwn(first))
        return std::string("DROP TABLE is not run in this window on the program's own tables: ") + first +
               " holds part of the program's data, and the jobs and the engine fail without it. Tables you "
               "made yourself (a zz_ table, say) can be dropped.";
    if ((action == SQLITE_DROP_INDEX || action == SQLITE_DROP_TEMP_INDEX) && isOwn(first))
        return std::string(
                   "DROP INDEX is not run in this window on the program's own indexes: the "
                   "program's reads and writes find their rows through ") +
               first +
               ", and without it they scan the whole table and hold up trading. Indexes you made yourself "
               "can be dropped.";
    if ((action == SQLITE_DROP_VIEW || action == SQLITE_DROP_TEMP_VIEW) && isOwn(first))
        return std::string(
                   "DROP VIEW is not run in this window on the program's own views: the program "
                   "reads ") +
               first + ", and its windows and jobs fail without it. Views you made yourself can be dropped.";
    if ((action == SQLITE_DROP_TRIGGER || action == SQLITE_DROP_TEMP_TRIGGER) && isOwn(first))
        return std::string("DROP TRIGGER is not run in this window on the program's own triggers: ") + first +
               " does part of the program's work when a row is written (a job handed to its queue, a new "
               "bet's placement), and without it that work stops without a word. Triggers an outside tool "
               "added can be dropped.";
    // A trigger is work the user's text leaves behind in the program's own writes (a job queued,
    // a price or a bet recorded), where neither bound of this window reaches: a slow one holds the
    // write lock inside every such write and stalls trading, a failing one makes them fail.
    // (A temporary trigger would go with this window's connection before anything fired it.)
    if (action == SQLITE_CREATE_TRIGGER || action == SQLITE_CREATE_TEMP_TRIGGER)
        return "CREATE TRIGGER is not run in this window: a trigger runs inside the program's own "
               "writes (the jobs, prices and bets it records), where this window's time limits do "
               "not reach, and a slow or failing trigger stalls trading. DROP TRIGGER runs on triggers "
               "that are not the program's own.";
    // SQLite answers only "not authorized" (extension loading is off on every connection of the
    // program); the window says why it stays off.
    if (action == SQLITE_FUNCTION && lower(second) == "load_extension")
        return "load_extension is not run in this window: a library it loads runs its own machine code "
               "inside the program, with the program's hold on the database and on the exchange session, "
               "beyond every bound of this window. Loading extensions is off on every connection of the "
               "program.";
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH)
        return "ATTACH and DETACH are not run in this window: another database joined to the "
               "connection changes what the statement reaches and can hold locks of its own.";
    if (action != SQLITE_PRAGMA || second == nullptr) return {};
    const std::string name = lower(first);
    for (std::string_view reading : kReadingPragmas)
        if (name == reading) return {};
    return "PRAGMA " + name +
           " with a value is not run in this window: it changes how the database file or the "
           "connection works (locking_mode, journal_mode, query_only, writable_schema and the like can "
           "lock the program out of its own database). Pragmas that only read, such as PRAGMA " +
           name + " without a value or PRAGMA table_info(name), run.";
}

int AdHocStatement::onAuthorize(void* self, int action, const char* a, const char* b, const char*,
                                const char*) {
    auto* me = static_cast<AdHocStatement*>(self);
    if (action == SQLITE_DROP_TABLE || action == SQLITE_DROP_INDEX) {
        me->dropKind_ = action == SQLITE_DROP_TABLE ? "TABLE" : "INDEX";
        me->dropName_ = a ? a : "";
    }
    if (action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE || action == SQLITE_DROP_VIEW ||
        action == SQLITE_DROP_TEMP_VIEW)
        me->dropped_ = a ? a : "";
    // A DELETE of every row would empty the table in one step (SQLite's truncation), out of the
    // hold bound's reach: "ignore" makes it go row by row. The deletes a DROP asks about (from
    // the schema table, and of the dropped table or view itself) stay allowed: ignoring one of
    // them skips the drop.
    if (action == SQLITE_DELETE) {
        const std::string_view table = a ? a : "";
        return table.starts_with("sqlite_") || (!me->dropped_.empty() && table == me->dropped_)
                   ? SQLITE_OK
                   : SQLITE_IGNORE;
    }
    std::string why = Refusal(action, a, b, me->own_);
    // VACUUM joins its target file to the connection once it runs (an empty name: a temporary
    // copy that then replaces the database).
    if (me->vacuum_ && action == SQLITE_ATTACH)
        why = a == nullptr || *a == '\0'
                  ? "VACUUM is not run in this window: it rewrites the whole database file and holds its "
                    "write lock until it is done, which stalls the jobs and the engine. Use Tools > "
                    "Compact Database, which stops the service first."
                  : "VACUUM INTO is not run in this window: it writes a copy of the whole database to "
                    "another file, which this window does not do. Copy the database with the sqlite3 "
                    "tool's .backup command, or copy its file while the program is closed.";
    if (why.empty()) return SQLITE_OK;
    if (me->refusal_.empty()) me->refusal_ = std::move(why);
    return SQLITE_DENY;
}

int AdHocStatement::onBusy(void* self, int count) {
    auto* me = static_cast<AdHocStatement*>(self);
    if (me->cancelled_) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) me->busySince_ = now;
    if (now - me->busySince_ >= me->limits_.lockWait) {
        me->waitedTooLong_ = true;
        return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

int AdHocStatement::onProgress(void* self) {
    auto* me = static_cast<AdHocStatement*>(self);
    if (me->cancelled_) return 1;
    if (!me->mayWrite_) return 0;
    // The write lock is held from the first change to the end of the statement: past the
    // limit the statement stops and its changes are undone.
    const auto now = std::chrono::steady_clock::now();
    if (me->writing_) {
        if (now - me->writingSince_ < me->limits_.writeHold) return 0;
        me->heldTooLong_ = true;
        return 1;
    }
    sqlite3* h = me->conn_ ? me->conn_->handle() : nullptr;
    if (h && sqlite3_txn_state(h, "main") == SQLITE_TXN_WRITE) {
        me->writing_ = true;
        me->writingSince_ = now;
    }
    return 0;
}

void AdHocStatement::cancel() {
    cancelled_ = true;
    std::lock_guard lock(connMutex_);
    if (conn_) sqlite3_interrupt(conn_->handle());
}

AdHocStatement::Outcome AdHocStatement::run(const std::string& sql, bool select) {
    if (cancelled_) return {false, "The statement was cancelled."};
    std::unique_ptr<Connection> conn;
    try {
        OpenOptions options;
        // Bounds the program's own turn-taking among its writers as well.
        options.busyTimeoutSeconds =
            static_cast<int>(std::max<int64_t>(1, (limits_.lockWait.count() + 999) / 1000));
        conn = Connection::open(file_, options);
    } catch (const DbError& e) {
        if (e.isBusy())
            return {false, "The database is busy: its file could not be opened (" + std::string(e.what()) +
                               "). Nothing was run; try again."};
        return {false, e.what()};
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    sqlite3* h = conn->handle();
    // No writing into the schema table or other ways of damaging the file, whatever the text.
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_busy_handler(h, &AdHocStatement::onBusy, this);
    // Checked every few steps: a step may handle a whole value (up to valueBytes), and a row
    // takes a few dozen of them, so the hold's bound is seen about once a row.
    sqlite3_progress_handler(h, kProgressSteps, &AdHocStatement::onProgress, this);
    sqlite3_limit(
        h, SQLITE_LIMIT_LENGTH,
        static_cast<int>(std::clamp<int64_t>(limits_.valueBytes, 1, std::numeric_limits<int>::max())));
    {
        std::lock_guard lock(connMutex_);
        conn_ = conn.get();
    }
    Outcome out = runOn(*conn, sql, select);
    {
        std::lock_guard lock(connMutex_);
        conn_ = nullptr;
    }
    sqlite3_set_authorizer(h, nullptr, nullptr);
    sqlite3_progress_handler(h, 0, nullptr, nullptr);
    conn.reset();  // closing the connection lets go of whatever it still held
    return out;
}

AdHocStatement::Outcome AdHocStatement::runOn(Connection& conn, const std::string& sql, bool select) {
    sqlite3* h = conn.handle();
    Outcome out;
    sqlite3_set_authorizer(h, &AdHocStatement::onAuthorize, this);
    try {
        vacuum_ = isVacuum(sql);
        const char* tail = nullptr;
        sqlite3_stmt* first = nullptr;
        const int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &first, &tail);
        mayWrite_ = first == nullptr || !sqlite3_stmt_readonly(first);
        sqlite3_finalize(first);
        if (!refusal_.empty()) throw std::runtime_error(refusal_);
        if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(h));
        if (!first) throw std::runtime_error("There is no statement to run.");
        if (moreThanOne(h, tail))
            throw std::runtime_error("The text holds more than one statement. Run one statement at a time.");
        if (!dropKind_.empty()) {
            sqlite3_set_authorizer(h, nullptr, nullptr);
            refusal_ = tooBigToDrop(conn);
            sqlite3_set_authorizer(h, &AdHocStatement::onAuthorize, this);
            if (!refusal_.empty()) throw std::runtime_error(refusal_);
        }
        {
            Statement st = conn.prepare(sql);
            if (select) {
                if (!st.step()) throw std::runtime_error("The query returned no rows.");
                if (st.isNull(0)) throw std::runtime_error("The query's first value is empty.");
                out.text = st.getText(0);
            } else {
                while (st.step()) {
                }
                out.text = "Execute completed successfully.";
            }
        }
        out.ok = true;
    } catch (const std::exception& e) {
        // A refusal found while the statement ran (VACUUM's file, say) says why, not SQLite's
        // bare "authorization denied"; so does a value past the size.
        const auto* dbError = dynamic_cast<const DbError*>(&e);
        if (!refusal_.empty())
            out = Outcome{false, refusal_};
        else if (dbError && (dbError->code() & 0xff) == SQLITE_TOOBIG)
            out = Outcome{false, tooBig(limits_)};
        else
            out = Outcome{false, e.what()};
    }
    sqlite3_set_authorizer(h, nullptr, nullptr);
    if (!sqlite3_get_autocommit(h)) {
        // A transaction the user opened would hold the database's only write lock and
        // stall every job: it never outlives the statement.
        sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        if (out.ok)
            out = Outcome{false,
                          "The statement left a transaction open. It was rolled back: an open transaction "
                          "would hold the database's write lock and stall every job. Run one statement at a "
                          "time without BEGIN."};
    }
    if (out.ok) return out;
    if (cancelled_) {
        out.text = "The statement was cancelled (" + out.text + "). Nothing it did was kept.";
    } else if (heldTooLong_) {
        out.text = "The statement was stopped: it held the database's write lock for " +
                   seconds(limits_.writeHold) +
                   ", and the jobs and the engine need it to trade. Nothing it changed was kept; change "
                   "fewer rows at a time.";
    } else if (waitedTooLong_) {
        out.text = "The database is busy: another connection held its write lock for " +
                   seconds(limits_.lockWait) + " (" + out.text +
                   "). The statement did not run and holds nothing; try again.";
    }
    return out;
}

std::string AdHocStatement::tooBigToDrop(Connection& conn) {
    // Counted only up to the bound, from SQLite's page list (the table's pages and those of its
    // indexes, which go with it), so the count itself stays short.
    auto st = conn.prepare(
        "SELECT count(*) FROM (SELECT 1 FROM dbstat('main') WHERE name IN (SELECT name FROM "
        "main.sqlite_master "
        "WHERE (?1 = 'TABLE' AND tbl_name = ?2 COLLATE NOCASE AND type IN ('table', 'index')) "
        "OR (?1 = 'INDEX' AND name = ?2 COLLATE NOCASE AND type = 'index')) LIMIT ?3)");
    st.bindAll(dropKind_, dropName_, limits_.dropPages + 1);
    const int64_t pages = st.step() ? st.getInt64(0) : 0;
    if (pages <= limits_.dropPages) return {};
    const int64_t pageSize = conn.queryInt("PRAGMA page_size").value_or(4096);
    const std::string what = dropKind_ == "TABLE" ? "table" : "index";
    const std::string table =
        dropKind_ == "TABLE"
            ? dropName_
            : conn.queryText("SELECT tbl_name FROM main.sqlite_master WHERE name = ? COLLATE NOCASE",
                             dropName_)
                  .value_or("its table");
    return "DROP " + dropKind_ + " is not run in this window for a " + what + " this big: " + dropName_ +
           " holds more than " + std::to_string(limits_.dropPages * pageSize / (1024 * 1024)) + " MB (" +
           std::to_string(limits_.dropPages) +
           " pages), and dropping it frees them all in one step that holds "
           "the database's write lock past this window's limit of " +
           seconds(limits_.writeHold) + ", which stalls the jobs and the engine. Delete the rows of " +
           table + " in parts first (DELETE FROM " + table + " WHERE rowid IN (SELECT rowid FROM " + table +
           " LIMIT 10000), again until it is empty), then drop it.";
}

}  // namespace tarvolen::core::db
