#pragma once
// A private in-memory database with the SQL function library registered, and
// small readers for the tests of this folder.

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/db/sql_functions.h"

namespace tarvolen::core::db::test {

class TestDb final {
  public:
    TestDb() {
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("cannot open :memory:");
        registerSqlFunctions(db_);
    }
    ~TestDb() { sqlite3_close(db_); }
    TestDb(const TestDb&) = delete;
    TestDb& operator=(const TestDb&) = delete;

    sqlite3* handle() const { return db_; }

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : "?";
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql);
        }
    }

    // Every row of `sql`, each column as text ("NULL" for NULL). Throws with SQLite's message.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::string>> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                row.emplace_back(t ? t : "NULL");
            }
            out.push_back(std::move(row));
        }
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(msg);
        return out;
    }

    // The first column of the only row of "SELECT <expr>", "NULL" for NULL.
    std::string value(const std::string& expr) {
        auto r = rows("SELECT " + expr);
        return r.at(0).at(0);
    }

    // SQLite's error message when "SELECT <expr>" fails, "" when it succeeds.
    std::string error(const std::string& expr) {
        try {
            rows("SELECT " + expr);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

  private:
    sqlite3* db_ = nullptr;
};

// A clock that stands still at a chosen instant.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(TimePoint t) : t_(t) {}
    TimePoint now() const override { return t_; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }

  private:
    TimePoint t_;
};

}  // namespace tarvolen::core::db::test
