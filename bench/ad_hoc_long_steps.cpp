// How long the database command window's statements hold the write lock when one step of them is
// long in itself: a value written in one piece (randomblob of 900 MB) and the drop of a table of
// millions of rows (a number and a 40-character text each: about 70,000 pages for 5 million). Each statement
// runs through the window's statement runner with its limits as the program sets them, and once without the
// bounds on a value's size and on a drop ("unbound") for comparison; another connection tries the write lock
// every millisecond meanwhile and reports the longest time it could not have it.
//
// Usage: bench_ad_hoc_long_steps [--smoke] [rows] [blob MB]   (5,000,000 rows and 900 MB unless given;
// --smoke: 50,000 rows and 40 MB)

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/support/bench_args.h"
#include "core/db/ad_hoc_statement.h"
#include "core/db/connection.h"
#include "support/temp_dir.h"

namespace db = tarvolen::core::db;
using Steady = std::chrono::steady_clock;

namespace {

double msBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Tries the write lock every millisecond on a connection of its own; keeps the longest time it
// stayed taken.
class LockWatch {
  public:
    explicit LockWatch(const std::string& file) {
        sqlite3_open_v2(file.c_str(), &h_, SQLITE_OPEN_READWRITE, nullptr);
        thread_ = std::thread([this] { loop(); });
    }
    ~LockWatch() {
        stop_ = true;
        thread_.join();
        sqlite3_close(h_);
    }
    double longestMs() const { return longest_.load(); }

  private:
    void loop() {
        bool held = false;
        Steady::time_point since;
        while (!stop_) {
            const bool free = sqlite3_exec(h_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (free) sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
            const auto now = Steady::now();
            if (!free && !held) {
                held = true;
                since = now;
            } else if (free && held) {
                held = false;
                longest_ = std::max(longest_.load(), msBetween(since, now));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (held) longest_ = std::max(longest_.load(), msBetween(since, Steady::now()));
    }
    sqlite3* h_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

void measure(const std::string& file, const std::string& sql, const char* label,
             const db::AdHocStatement::Limits& limits) {
    double wall = 0;
    double held = 0;
    db::AdHocStatement::Outcome out;
    {
        LockWatch watch(file);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        db::AdHocStatement statement(file, limits);
        const auto t0 = Steady::now();
        out = statement.run(sql, false);
        wall = msBetween(t0, Steady::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = watch.longestMs();
    }
    std::string text = out.text.substr(0, 110);
    if (text.size() < out.text.size()) text += "...";
    std::printf("%-8s %-62s run %7.0f ms, write lock held %7.0f ms: %s\n", label, sql.substr(0, 62).c_str(),
                wall, held, text.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[rows] [blob MB]");
    const int rows = args.number(0, args.smoke() ? 50000 : 5000000);
    const int blobMb = args.number(1, args.smoke() ? 40 : 900);
    if (!args.ok()) return 2;

    tarvolen::test::TempDir dir("tarvolen-bench-adhoc");
    const std::string file = (dir.path() / "bench.db").string();
    {
        auto conn = db::Connection::open(file, {.create = true});
        conn->exec("CREATE TABLE zz_big (a INTEGER, b BLOB)");
        conn->exec("CREATE TABLE zz_blob (a INTEGER, b BLOB)");
        conn->exec(
            "INSERT INTO zz_big (a, b) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
            "LIMIT " +
            std::to_string(rows) + ") SELECT x, printf('%040d', x) FROM c");
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::printf("zz_big: %d rows; values of %d MB\n", rows, blobMb);

    const db::AdHocStatement::Limits now;
    db::AdHocStatement::Limits before;  // no bound on a value's size or on a drop
    before.valueBytes = 1000000000;     // SQLite's own largest
    before.dropPages = int64_t{1} << 40;
    const std::string insert = "INSERT INTO zz_blob (a, b) VALUES (-1, randomblob(" +
                               std::to_string(int64_t{blobMb} * 1000000) + "))";
    const std::string insertBelow =
        "INSERT INTO zz_blob (a, b) VALUES (-2, randomblob(" + std::to_string(now.valueBytes - 1024) + "))";
    measure(file, insert, "bounded", now);
    measure(file, insertBelow, "bounded", now);
    measure(file, "DROP TABLE zz_big", "bounded", now);
    measure(file, "DROP TABLE zz_big", "unbound", before);
    measure(file, insert, "unbound", before);
    return 0;
}
