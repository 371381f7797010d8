/*
 * Provides a gtest fixture that builds one template database per test suite by running the install
 * script, then every program upgrade step, then the seed SQL. Each test copies that file and works
 * on the copy, so no test sees another's writes. The helpers insert trades and bets that point at
 * the seeded rows, and BetRow values describe the bets. installExpressionStub must run before
 * setExpr, because it creates the test_expr table that setExpr writes to.
 */
#pragma once
// A small market on the schema a first start makes, built once per test program and copied
// for every test: market 1 (event "E1", one winner, base rate 5, open) with
// runners A (horse 1), B (2) and C (3), strategies 1, 5 and 6 with their market
// and runner rows, and the all-strategies rows (strategy 0).
//
// Best prices: A back 1.99 / lay 2.00, B 4.00 / 4.10, C 5.00 / 5.20.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace tarvolen::core::engine::test {

namespace fs = std::filesystem;

// These are the tbl_Horses and tbl_Strategies IDs seeded below. The seeded tbl_Races_Horses rows
// use ID 100 + horse, which addTrade relies on.
constexpr int64_t kRace = 1;
constexpr int64_t kA = 1, kB = 2, kC = 3;
constexpr int64_t kStrategy = 5;
constexpr int64_t kOther = 6;

// Each field is bound into one tbl_Bets column by addBet. reqSize and reqPrice fill both the
// Required and the Original columns. The defaults describe an unmatched back bet with BF_Bet_ID
// 1000.
struct BetRow {
    const char* side = "B";  // "B" or "L"
    double reqSize = 0;
    double reqPrice = 0;
    std::optional<double> size;   // matched
    std::optional<double> price;  // average matched price
    const char* status = "U";
    std::optional<int64_t> bfId = 1000;
    std::optional<double> profitLoss;
    int nBet = 1;
    int deleted = 0;
};

class MoneyDb : public ::testing::Test {
  protected:
    // Runs once before any test in a suite derived from MoneyDb. The local connection closes when
    // it goes out of scope, before any test copies the file. Every runner gets a runner-strategy
    // row for strategy 0, 1, 5 and 6.
    static void SetUpTestSuite() {
        // Allocated with new because it must outlive every test in the suite; TearDownTestSuite
        // deletes it.
        templateDir_ = new tarvolen::test::TempDir("tarvolen-money-template");
        const std::string path = templateDir_->file("template.db");
        db::OpenOptions o;
        o.create = true;
        auto db = db::Connection::open(path, o);
        startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        for (const auto& block : startup::LoadInstallScript())
            db->exec(startup::FillPlaceholders(block.text, values));
        // Upgrade steps run in the order returned, after the install script, so the template has
        // the upgraded schema.
        for (const auto& step : startup::ProgramUpgradeSteps()) startup::ApplyUpgradeStep(*db, step, values);
        db->exec(R"sql(
            CREATE TABLE IF NOT EXISTS tbl_Strategies_History (
                ID INTEGER PRIMARY KEY AUTOINCREMENT, ID_Strategy INTEGER, Datestamp TEXT, Capital TEXT,
                Ct_Req INTEGER, Ct INTEGER, Ct_OK INTEGER, AvgPrice REAL, PL REAL, BFTaxes REAL, NetPL REAL,
                liability REAL, Investment REAL, ROI REAL, Today_Profit REAL, Win_Row_Trades INTEGER,
                Lose_Row_Trades INTEGER, Win_Row_Reset INTEGER, Lose_Row_Reset INTEGER);
            INSERT INTO tbl_Races (ID, Data, EventId, IsParent, EventName, MarketName, marketType, eventType,
                                   Competition, numberOfWinners, marketBaseRate, MarketStatus, BFMarketID_W_J)
                VALUES (1, '2026-12-12 15:00:00.000', 'E1', 1, 'Ascot 12th Dec', 'R1 2m Hcap', 'WIN',
                        'Horse Racing', 'GB', 1, 5, 'OPEN', '1.200');
            INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '11', 'Alpha'), (2, '22', 'Bravo'),
                                                                  (3, '33', 'Charlie');
            INSERT INTO tbl_Races_Horses (ID, ID_Race, ID_Horse, RunnerName, B1_Price, L1_Price)
                VALUES (101, 1, 1, 'Alpha', 1.99, 2.00), (102, 1, 2, 'Bravo', 4.00, 4.10),
                       (103, 1, 3, 'Charlie', 5.00, 5.20);
            INSERT INTO tbl_Strategies (ID, Descr, Capital) VALUES (1, 'Manual', '0'), (5, 'Five', '100'),
                                                                  (6, 'Six', '100');
            INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Datestamp)
                SELECT 1, s, '2026-12-12 15:00:00.000' FROM (SELECT 0 AS s UNION SELECT 1 UNION SELECT 5 UNION SELECT 6);
            INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy)
                SELECT 1, h.ID_Horse, s.s FROM tbl_Races_Horses h,
                    (SELECT 0 AS s UNION SELECT 1 UNION SELECT 5 UNION SELECT 6) s;
        )sql");
    }
    static void TearDownTestSuite() {
        delete templateDir_;
        templateDir_ = nullptr;
    }

    // gtest builds a new fixture object for each test, so each test gets its own dir_ and a fresh
    // copy of the template. The copy is opened without the create option, so the copied file must
    // exist.
    void SetUp() override {
        const std::string path = dir_.file("money.db");
        fs::copy_file(templateDir_->file("template.db"), path);
        db_ = db::Connection::open(path);
    }
    // Closes the connection before dir_ is destroyed.
    void TearDown() override { db_.reset(); }

    db::Connection& db() { return *db_; }

    // id_race_horse is bound as 100 + horse to match the seeded tbl_Races_Horses IDs 101..103,
    // which is why horse is bound twice. New trades default to status "O".
    int64_t addTrade(int64_t strategy, int64_t horse, const char* status = "O", int64_t race = kRace) {
        db_->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, event_type) "
            "VALUES (?, ?, 100 + ?, ?, ?, 'Horse Racing')",
            race, horse, horse, strategy, status);
        return db_->lastInsertRowId();
    }
    // INSERT ... SELECT copies race, runner and strategy from the trade row, so a trade ID with no
    // row inserts nothing. MarketID '1.200' matches the seeded race's BFMarketID_W_J, and noTrig
    // is always 1.
    int64_t addBet(int64_t trade, const BetRow& b) {
        db_->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, RequiredPrice, Size, Price, OriginalSize, OriginalPrice, Status, BidType, "
            "BF_Bet_ID, "
            "ProfitLoss, ID_Strategy, Deleted, noTrig) "
            "SELECT t.ID_Race, '1.200', t.ID_Horse, 0, t.ID, ?, 'LIMIT', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "t.ID_Strategy, "
            "?, 1 FROM tbl_Trades t WHERE t.ID = ?",
            b.nBet, b.reqSize, b.reqPrice, b.size, b.price, b.reqSize, b.reqPrice, b.status, b.side, b.bfId,
            b.profitLoss, b.deleted, trade);
        return db_->lastInsertRowId();
    }
    // A trade with one bet.
    int64_t tradeWith(int64_t strategy, int64_t horse, const BetRow& b) {
        const int64_t t = addTrade(strategy, horse);
        addBet(t, b);
        return t;
    }

    std::optional<double> num(const std::string& sql) { return db_->queryDouble(sql); }

    // Stands in for the compiled rule function fun_SqlExpr: the value of
    // test_expr for (strategy, market, runner, trade, step, name), a missing row
    // matching market, runner, trade and step 0, else NULL.
    void installExpressionStub() {
        // race, horse, trade and nbet default to 0, so a row written by setExpr is the
        // strategy-wide fallback. name is NOCASE, so lookups ignore case.
        db_->exec(
            "CREATE TABLE IF NOT EXISTS test_expr (strategy INTEGER, race INTEGER DEFAULT 0, "
            "horse INTEGER DEFAULT 0, trade INTEGER DEFAULT 0, nbet INTEGER DEFAULT 0, name TEXT COLLATE "
            "NOCASE, "
            "value)");
        // Registers the 7-argument function on the raw handle. Only the first six arguments are
        // bound into the lookup; the seventh is ignored.
        sqlite3_create_function_v2(
            db_->handle(), "fun_SqlExpr", 7, SQLITE_UTF8, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** argv) {
                sqlite3* h = sqlite3_context_db_handle(ctx);
                sqlite3_stmt* st = nullptr;
                // When both an exact row and the all-zero fallback match, ORDER BY race DESC picks
                // the exact row. This assumes the exact row's race is above 0.
                sqlite3_prepare_v2(h,
                                   "SELECT value FROM test_expr WHERE strategy = ?1 AND name = ?6 AND "
                                   "((race = ?2 AND horse = ?3 AND trade = ?4 AND nbet = ?5) OR "
                                   "(race = 0 AND horse = 0 AND trade = 0 AND nbet = 0)) "
                                   "ORDER BY race DESC LIMIT 1",
                                   -1, &st, nullptr);
                // Arguments are bound as given, so callers pass integer IDs to match the integer
                // columns.
                for (int i = 0; i < 6; ++i) sqlite3_bind_value(st, i + 1, argv[i]);
                // sqlite3_result_value copies the value, so the result survives sqlite3_finalize
                // below.
                if (sqlite3_step(st) == SQLITE_ROW)
                    sqlite3_result_value(ctx, sqlite3_column_value(st, 0));
                else
                    sqlite3_result_null(ctx);
                sqlite3_finalize(st);
            },
            nullptr, nullptr, nullptr);
    }
    // valueSql is pasted in as SQL, so "2.5 * 1.3" is stored as the evaluated 3.25. The name is
    // pasted between quotes. Every row written here is a strategy-wide fallback row.
    void setExpr(int64_t strategy, const std::string& name, const std::string& valueSql) {
        db_->exec("INSERT INTO test_expr (strategy, name, value) VALUES (" + std::to_string(strategy) +
                  ", '" + name + "', " + valueSql + ")");
    }
    // A settled trade of the current cycle with its net profit.
    int64_t settledTrade(int64_t strategy, double netProfit) {
        // Always on runner A. NetProfit is set afterwards because addTrade does not write it.
        const int64_t t = addTrade(strategy, kA, "S");
        db_->execute("UPDATE tbl_Trades SET NetProfit = ? WHERE ID = ?", netProfit, t);
        return t;
    }

    // Shared by all tests of the suite; created in SetUpTestSuite and freed in TearDownTestSuite.
    static inline tarvolen::test::TempDir* templateDir_ = nullptr;
    tarvolen::test::TempDir dir_{"tarvolen-money"};
    std::unique_ptr<db::Connection> db_;
};

// A matched back bet.
inline BetRow MatchedBack(double size, double price) {
    // Fully matched: the matched size and price equal the requested ones, and status is "M".
    BetRow b;
    b.side = "B";
    b.reqSize = size;
    b.reqPrice = price;
    b.size = size;
    b.price = price;
    b.status = "M";
    return b;
}
inline BetRow MatchedLay(double size, double price) {
    BetRow b = MatchedBack(size, price);
    b.side = "L";
    return b;
}
// Nothing matched, so size is 0 and no average price is set.
inline BetRow Unmatched(const char* side, double size, double price) {
    BetRow b;
    b.side = side;
    b.reqSize = size;
    b.reqPrice = price;
    b.size = 0;
    b.status = "U";
    return b;
}

}  // namespace tarvolen::core::engine::test
