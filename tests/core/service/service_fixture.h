/*
 * Gives service tests a fixture whose members are built in declaration order: the clock, then the
 * fresh database, then the connection opened from it, so `db` is ready before any test body runs.
 * The read helpers query tbl_SysRetrieve2, tbl_SysMessages and tbl_SysCfg through `db`, and
 * `market` inserts tbl_Races rows whose start time is computed from `clock`, so a test that moves
 * `clock.t` before calling it moves the stored start with it.
 */
#pragma once
// A new database, a clock that stands where the test puts it, and helpers to
// read the jobs, messages and settings the service writes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "support/fresh_database.h"

namespace tarvolen::test {

using namespace std::chrono_literals;

// now() returns whatever `t` holds, which starts at the real time the fixture was built;
// steadyNow() always returns a default-constructed time point, so code timing itself by the steady
// clock sees no time pass.
class TestClock final : public core::Clock {
  public:
    TimePoint now() const override { return t; }
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    TimePoint t = std::chrono::system_clock::now();
};

// One tbl_SysRetrieve2 row as `jobs` reads it: NULL text columns arrive as empty strings and NULL
// numbers as -1, so -1 here means NULL while the 0 defaults are never seen in a read row.
struct Job {
    int64_t id = 0;
    std::string process, parameters, parameters2, parameters3, note;
    int64_t priority = 0, maxAttempts = 0, queue = 0;
};

class ServiceDbTest : public ::testing::Test {
  protected:
    // `where` is pasted into the SQL text as it stands, so it must be a complete SQL condition;
    // the default "1" selects every row, and rows always come back in ID order.
    std::vector<Job> jobs(const std::string& where = "1") {
        std::vector<Job> out;
        auto st = db->prepare(
            "SELECT ID, process, ifnull(parameters, ''), ifnull(parameters2, ''), ifnull(parameters3, ''), "
            "ifnull(note, ''), ifnull(priority, -1), ifnull(MaxAttempts, -1), ifnull(queue, -1) "
            "FROM tbl_SysRetrieve2 WHERE " +
            where + " ORDER BY ID");
        while (st.step()) {
            // Column order of the SELECT matches the field order of Job, so aggregate
            // initialisation fills each field from its own column.
            out.push_back({st.getInt64(0), st.getText(1), st.getText(2), st.getText(3), st.getText(4),
                           st.getText(5), st.getInt64(6), st.getInt64(7), st.getInt64(8)});
        }
        return out;
    }
    std::vector<std::string> processes(const std::string& where = "1") {
        std::vector<std::string> out;
        for (const auto& j : jobs(where)) out.push_back(j.process);
        return out;
    }
    // A query that returns no value counts as 0.
    int count(const std::string& process) {
        return static_cast<int>(
            db->queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = ?", process).value_or(0));
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        auto st = db->prepare("SELECT Text FROM tbl_SysMessages ORDER BY ID");
        while (st.step()) out.push_back(st.getText(0));
        return out;
    }
    // -999 is what a test sees when the query returns no value, for instance when the key has no
    // row.
    double cfgNum(const std::string& key) {
        return db->queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?", key).value_or(-999);
    }
    // "<null>" is what a test sees when the query returns no value.
    std::string cfgText(const std::string& key) {
        return db->queryText("SELECT value FROM tbl_SysCfg WHERE Codice = ?", key).value_or("<null>");
    }
    // An UPDATE only touches existing rows, so an unknown key changes nothing and raises no error.
    void setCfgNum(const std::string& key, double v) {
        db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", v, key);
    }
    void setCfgText(const std::string& key, const std::string& v) {
        db->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = ?", v, key);
    }
    // A market; `minutes` from now to its start (UTC), `lastPrice` the order of its last download.
    int64_t market(const std::string& bfId, const std::string& status, int minutes, int inPlay = 0,
                   const std::string& lastPrice = "2026-01-01 00:00:00.000", int getMarket = 1) {
        // Start = clock time + `minutes`, formatted; with minutes = -5 the market started five
        // minutes before `clock.t`, with 30 it starts half an hour after.
        std::string start = core::db::formatDateTime(core::db::nowUtc(clock) + std::chrono::minutes(minutes));
        db->execute(
            "INSERT INTO tbl_Races (BFMarketID_W_J, MarketStatus, Data, in_play, LastPriceDownload, "
            "GetMarket, "
            "IsParent, Booked, CalcReturn, EventIsBooked) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, 0)",
            bfId, status, start, inPlay, lastPrice, getMarket);
        // The new row's ID, for tests that refer to the market later.
        return db->lastInsertRowId();
    }

    // Must stay declared before `fresh` and `db`: `market` reads it, and `db` is initialised from
    // `fresh`, so reordering these three members would use an object before it is constructed.
    TestClock clock;
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
};

}  // namespace tarvolen::test
