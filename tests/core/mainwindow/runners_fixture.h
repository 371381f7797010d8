/*
 * Gives every test a private copy of one prepared database, plus helpers that add the rows each
 * test needs. SetUpTestSuite fills a template file. SetUp copies that file into the test's own
 * temporary directory and opens it. The helpers then write runners, per-strategy rows, market
 * columns, trades and bets through that single connection, and TearDown closes it. FixedClock
 * hands reads that depend on the present moment a chosen instant instead of the real time.
 */
#pragma once
// A fixture market on the installed schema, built once per test program and copied for every
// test: market 1 "Ascot" (event E1, open, starting 2026-07-01 14:00 UTC), its sibling market 2 of
// the same event and market 3 of another event; strategies 1 "Manual", 7 "Seven" and 9 "Nine".
// Runners, trades and bets are added by each test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/startup/install_script.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace tarvolen::core::mainwindow::runners_test {

// Reports a fixed wall-clock instant parsed from text. The text must parse, since the parsed value
// is dereferenced without a check.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(std::string utc) : now_(*db::parseDateTime(utc)) {}
    // Cast to the Clock's own duration, which may be coarser than the parsed milliseconds.
    TimePoint now() const override { return std::chrono::time_point_cast<TimePoint::duration>(now_); }
    // The steady time is always the default value, so anything timed on it sees no time pass.
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }
    // Moves the reported instant, for tests that step the clock between reads.
    void set(const std::string& utc) { now_ = *db::parseDateTime(utc); }

  private:
    db::DateTimeMs now_;
};

using tarvolen::test::ScopedZone;

struct RunnerSpec {
    int64_t horse = 0;
    std::string name;
    // ACTIVE unless set; nullopt stores a NULL status, which the runner reads never list.
    std::optional<std::string> status = std::string("ACTIVE");
    int number = 0;  // cloth number and number index
    int order = 0;   // the exchange's order index
};

// Defaults give race 1, horse 1, strategy 1 and status O. Matched sizes, average prices, error and
// hedge size stay NULL unless set.
struct TradeSpec {
    int64_t race = 1;
    int64_t horse = 1;
    int64_t strategy = 1;
    std::string status = "O";
    std::optional<double> backSize, laySize;  // matched sizes
    std::optional<double> backAvg, layAvg;
    std::optional<std::string> error;
    std::optional<double> hedgeSize;
    int hedgeRequest = 0;
    std::string persistenceBack = "LAPSE";
    std::string datestamp = "2026-03-05 14:07:09.250";
};

class MainWindowDb : public ::testing::Test {
  protected:
    // Runs once per test program. Every block of the install script runs with its placeholders
    // filled in, then the markets and strategies that all tests rely on are inserted.
    static void SetUpTestSuite() {
        // Held through a static raw pointer so the template outlives every test and is removed
        // once, in TearDownTestSuite.
        templateDir_ = new tarvolen::test::TempDir("tarvolen-mainwindow-template");
        db::OpenOptions o;
        o.create = true;
        auto db = db::Connection::open(templateDir_->file("template.db"), o);
        startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        for (const auto& block : startup::LoadInstallScript())
            db->exec(startup::FillPlaceholders(block.text, values));
        // Markets 1 and 2 share event E1 and start time. Market 3 has no race type and no base
        // rate, which the tests use for the missing-value cases.
        db->exec(R"sql(
            INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, RaceType, MarketName, marketType, numberOfWinners,
                                   marketBaseRate, MarketStatus, RaceStatus, BFMarketID_W_J, Partenti, Booked)
                VALUES (1, '2026-07-01 14:00:00.000', 'E1', 'Ascot', 'Hcap', 'R1 2m Hcap', 'WIN', 1, 5, 'OPEN', 1,
                        '1.100', 3, 0),
                       (2, '2026-07-01 14:00:00.000', 'E1', 'Ascot', 'Hcap', 'To Be Placed', 'PLACE', 3, 5, 'OPEN',
                        1, '1.101', 3, 0),
                       (3, '2026-07-01 15:00:00.000', 'E2', 'York', NULL, 'R2 1m', 'WIN', 1, NULL, 'OPEN', 1,
                        '1.102', 3, 0);
            INSERT INTO tbl_Strategies (ID, Descr) VALUES (1, 'Manual'), (7, 'Seven'), (9, 'Nine');
        )sql");
    }
    static void TearDownTestSuite() {
        delete templateDir_;
        templateDir_ = nullptr;
    }

    // Copying the file keeps one test's writes out of every other test and avoids rerunning the
    // install script.
    void SetUp() override {
        const std::string path = dir_.file("mainwindow.db");
        std::filesystem::copy_file(templateDir_->file("template.db"), path);
        db_ = db::Connection::open(path);
    }
    // Closes the connection before dir_, which holds the copied file, is destroyed.
    void TearDown() override { db_.reset(); }

    db::Connection& db() { return *db_; }

    // A runner of a market, with its tbl_Horses row; returns its tbl_Races_Horses id.
    int64_t addRunner(const RunnerSpec& r, int64_t race = 1) {
        // INSERT OR IGNORE lets one horse run in several markets. The selection id is 1000 plus
        // the horse id, written as text in both tables.
        db_->execute("INSERT OR IGNORE INTO tbl_Horses (ID, SelectionID, Nome) VALUES (?, ?, ?)", r.horse,
                     std::to_string(1000 + r.horse), r.name);
        // Numero receives the number as text and number_index the same value, so a test can later
        // change the text alone.
        db_->execute(
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status, number_index, "
            "order_index, BFSelectionID) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            race, r.horse, std::to_string(r.number), r.name, r.status, r.number, r.order,
            std::to_string(1000 + r.horse));
        return db_->lastInsertRowId();
    }
    // assignments is pasted into the SET clause as SQL text, so it must be a valid assignment
    // list. The row is picked by race and horse.
    void setRunner(int64_t horse, const std::string& assignments, int64_t race = 1) {
        db_->exec("UPDATE tbl_Races_Horses SET " + assignments + " WHERE ID_Race = " + std::to_string(race) +
                  " AND ID_Horse = " + std::to_string(horse));
    }
    // The runner's row of a strategy (returns, inputs).
    void setRunnerStrategy(int64_t horse, int64_t strategy, const std::string& assignments,
                           int64_t race = 1) {
        // Created if missing, then updated, so repeated calls for the same race, horse and
        // strategy amend one row.
        db_->execute(
            "INSERT OR IGNORE INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (?, "
            "?, ?)",
            race, horse, strategy);
        db_->exec("UPDATE tbl_Races_Horses_Strategies SET " + assignments +
                  " WHERE ID_Race = " + std::to_string(race) + " AND ID_Horse = " + std::to_string(horse) +
                  " AND ID_Strategy = " + std::to_string(strategy));
    }
    void setMarket(const std::string& assignments, int64_t race = 1) {
        db_->exec("UPDATE tbl_Races SET " + assignments + " WHERE ID = " + std::to_string(race));
    }

    // A live trade (id chosen when given).
    int64_t addTrade(const TradeSpec& t, std::optional<int64_t> id = std::nullopt) {
        // id_race_horse is looked up from the runner row, so the runner must be added first or the
        // column stays NULL. Lay persistence and market type are fixed.
        db_->execute(
            "INSERT INTO tbl_Trades (ID, Datestamp, ID_Race, ID_Horse, id_race_horse, ID_Strategy, Status, "
            "Back_Size, Lay_Size, Back_AvgPrice, Lay_AvgPrice, Error, Hedge_Size, HedgeRequest, "
            "Persistence_Back, Persistence_lay, market_type) "
            "SELECT ?, ?, ?, ?, (SELECT ID FROM tbl_Races_Horses WHERE ID_Race = ? AND ID_Horse = ?), ?, ?, "
            "?, ?, "
            "?, ?, ?, ?, ?, ?, 'KEEP', 'WIN'",
            id, t.datestamp, t.race, t.horse, t.race, t.horse, t.strategy, t.status, t.backSize, t.laySize,
            t.backAvg, t.layAvg, t.error, t.hedgeSize, t.hedgeRequest, t.persistenceBack);
        return db_->lastInsertRowId();
    }
    // A bet of a trade: side "B" or "L".
    void addBet(int64_t trade, const char* side, double requiredSize, double requiredPrice,
                const char* orderType = "LIMIT", int deleted = 0) {
        // The bet copies race and horse from its trade and gets market id '1.100', the one market
        // 1 carries. An unknown trade id selects no row and inserts nothing.
        db_->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "RequiredSize, RequiredPrice, BidType, Deleted, noTrig) "
            "SELECT ID_Race, '1.100', ID_Horse, 0, ID, 1, ?, ?, ?, ?, ?, 1 FROM tbl_Trades WHERE ID = ?",
            orderType, requiredSize, requiredPrice, side, deleted, trade);
    }
    // Moves a trade to the archive, as booking does (its bets go to tbl_Bets_old).
    void archive(int64_t trade) {
        // SELECT * needs the archive tables to have the same column layout as the live ones.
        db_->execute("INSERT INTO tbl_Bets_old SELECT * FROM tbl_Bets WHERE ID_Trade = ?", trade);
        db_->execute("INSERT INTO tbl_Trades_old SELECT * FROM tbl_Trades WHERE ID = ?", trade);
        db_->execute("DELETE FROM tbl_Trades WHERE ID = ?", trade);
    }

    static inline tarvolen::test::TempDir* templateDir_ = nullptr;
    tarvolen::test::TempDir dir_{"tarvolen-mainwindow"};
    std::unique_ptr<db::Connection> db_;
};

}  // namespace tarvolen::core::mainwindow::runners_test
