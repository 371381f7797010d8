#pragma once
// A database created by the installation script in a temporary folder, with
// small writers for the rows the expression functions read.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace tarvolen::core::engine::test {

using db::Connection;

// A clock that stands still at a chosen UTC instant.
class FixedClock final : public Clock {
  public:
    explicit FixedClock(TimePoint t) : t_(t) {}
    TimePoint now() const override { return t_; }
    // Steady time is always the default time point, so anything timing intervals with it sees no
    // time pass.
    std::chrono::steady_clock::time_point steadyNow() const override { return {}; }

  private:
    TimePoint t_;
};

// The capital expression of each strategy, as the compiled rules would give it.
inline std::map<int64_t, std::string>& capitalExpressions() {
    // A function-local static, so the C callback below, which has no test object, reaches the same
    // map the test fills.
    static std::map<int64_t, std::string> map;
    return map;
}

// Stands in for the compiled expression rules: action 'capital' evaluates the
// strategy's expression (plain SQL) on the same connection; anything else NULL.
inline void stubSqlExpr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The action is read from the sixth argument and the strategy id from the first; the other
    // arguments are not read.
    const auto* action = reinterpret_cast<const char*>(sqlite3_value_text(argv[5]));
    auto it = capitalExpressions().find(sqlite3_value_int64(argv[0]));
    // Any other action, a NULL action, or a strategy without an expression gives NULL.
    if (!action || std::string(action) != "capital" || it == capitalExpressions().end()) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3* db = sqlite3_context_db_handle(ctx);
    sqlite3_stmt* st = nullptr;
    // The stored text is run as "SELECT <expression>"; a prepare failure becomes an SQL error
    // carrying SQLite's message.
    if (sqlite3_prepare_v2(db, ("SELECT " + it->second).c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
        return;
    }
    // Only the first row's first column is used; no row gives NULL and any other step result an
    // error.
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        sqlite3_result_value(ctx, sqlite3_column_value(st, 0));
    else if (rc == SQLITE_DONE)
        sqlite3_result_null(ctx);
    else
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    sqlite3_finalize(st);
}

class ExprDb : public ::testing::Test {
  protected:
    void SetUp() override {
        db::OpenOptions options;
        options.create = true;
        conn = Connection::open(dir.file("t.db"), options);
        // Every install block has its placeholders filled with these four values before it runs,
        // in script order.
        const startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        for (const auto& block : startup::LoadInstallScript())
            conn->exec(startup::FillPlaceholders(block.text, values));
        // Registered with seven arguments on this connection after the schema exists.
        sqlite3_create_function_v2(conn->handle(), "fun_SqlExpr", 7, SQLITE_UTF8, nullptr, stubSqlExpr,
                                   nullptr, nullptr, nullptr);
        // Cleared so expressions set by an earlier test do not leak into this one.
        capitalExpressions().clear();
    }
    // Points the program clock away from clock_, which is destroyed with the fixture.
    void TearDown() override { SetProgramClock(nullptr); }

    // The value of a SQL expression as text ("NULL" for NULL; REAL as SQLite writes it).
    std::string sql(const std::string& expr) { return conn->queryText("SELECT " + expr).value_or("NULL"); }

    // Each race gets market id '1.<n>' from a per-fixture counter, so the first race is '1.1' and
    // the second '1.2'; extra columns and values are appended to both lists as given.
    int64_t addRace(const std::string& columns = "", const std::string& values = "") {
        conn->exec("INSERT INTO tbl_Races (BFMarketID_W_J" + (columns.empty() ? "" : ", " + columns) +
                   ") VALUES ('1." + std::to_string(++markets_) + "'" +
                   (values.empty() ? "" : ", " + values) + ")");
        return conn->lastInsertRowId();
    }
    // The counter gives each horse a distinct SelectionID and the name "Runner <n>".
    int64_t addHorse(const std::string& columns = "", const std::string& values = "") {
        ++horses_;
        conn->exec("INSERT INTO tbl_Horses (SelectionID, Nome" + (columns.empty() ? "" : ", " + columns) +
                   ") VALUES ('" + std::to_string(horses_) + "', 'Runner " + std::to_string(horses_) + "'" +
                   (values.empty() ? "" : ", " + values) + ")");
        return conn->lastInsertRowId();
    }
    // Extra columns and values are spliced in as raw SQL text, so text values must carry their own
    // quotes.
    void addRunner(int64_t race, int64_t horse, const std::string& columns = "",
                   const std::string& values = "") {
        conn->exec("INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse" +
                   (columns.empty() ? "" : ", " + columns) + ") VALUES (" + std::to_string(race) + ", " +
                   std::to_string(horse) + (values.empty() ? "" : ", " + values) + ")");
    }
    // One ladder row: the price with the amounts available to back and to lay at it.
    void addLadder(int64_t race, int64_t horse, double price, double back, double lay) {
        conn->execute(
            "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available)"
            " VALUES (?, ?, ?, ?, ?)",
            race, horse, price, back, lay);
    }
    // The name is put between quotes without escaping, so it must not contain a quote.
    int64_t addStrategy(const std::string& name, const std::string& columns = "",
                        const std::string& values = "") {
        conn->exec("INSERT INTO tbl_Strategies (Descr" + (columns.empty() ? "" : ", " + columns) +
                   ") VALUES ('" + name + "'" + (values.empty() ? "" : ", " + values) + ")");
        return conn->lastInsertRowId();
    }
    // A live trade (or an archived one with `table` "tbl_Trades_old" and an explicit id).
    int64_t addTrade(int64_t race, int64_t horse, int64_t strategy, const std::string& status,
                     std::optional<double> netProfit = std::nullopt, int deleted = 0,
                     const std::string& table = "tbl_Trades", std::optional<int64_t> id = std::nullopt) {
        // The table name is spliced into the SQL, so the same insert serves the live and the
        // archived trade table.
        conn->execute("INSERT INTO " + table +
                          " (ID, ID_Race, ID_Horse, ID_Strategy, Status, NetProfit, Deleted) VALUES (?, ?, "
                          "?, ?, ?, ?, ?)",
                      id, race, horse, strategy, status, netProfit, deleted);
        return conn->lastInsertRowId();
    }
    // Defaults give an unmatched back bet of step 1 with no trade; trade 0 is bound as NULL in
    // addBet.
    struct Bet {
        int64_t trade = 0;
        int nbet = 1;
        std::string bidType = "B";
        std::string status = "U";
        std::optional<double> requiredSize, requiredPrice, size, price;
        int deleted = 0;
        int64_t race = 0, horse = 0, strategy = 0;
        std::optional<double> originalSize, originalPrice, profitLoss;
        std::optional<std::string> data, matchedDate;
    };
    int64_t addBet(const Bet& b, const std::string& table = "tbl_Bets",
                   std::optional<int64_t> id = std::nullopt) {
        // Market '1.1', selection 1, LIMIT and noTrig 1 are fixed; when data is empty, ifnull puts
        // a fixed date into Data.
        conn->execute(
            "INSERT INTO " + table +
                " (ID, ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, RequiredSize,"
                " RequiredPrice, Size, Price, OriginalSize, OriginalPrice, ProfitLoss, Status, BidType,"
                " Deleted, noTrig, ID_Strategy, Data, Matched_Date)"
                " VALUES (?, ?, '1.1', ?, 1, ?, ?, 'LIMIT', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?,"
                " ifnull(?, '2026-12-12 10:00:00.000'), ?)",
            id, b.race, b.horse, b.trade ? std::optional<int64_t>(b.trade) : std::nullopt, b.nbet,
            b.requiredSize, b.requiredPrice, b.size, b.price, b.originalSize, b.originalPrice, b.profitLoss,
            b.status, b.bidType, b.deleted, b.strategy, b.data, b.matchedDate);
        return conn->lastInsertRowId();
    }
    // The UTC text must parse, else ASSERT_TRUE ends this helper before the clock is set; the
    // parsed time is cast to the clock's own duration.
    void setClock(const std::string& utc) {
        auto t = db::parseDateTime(utc);
        ASSERT_TRUE(t.has_value());
        clock_ = std::make_unique<FixedClock>(std::chrono::time_point_cast<Clock::TimePoint::duration>(*t));
        SetProgramClock(clock_.get());
    }

    tarvolen::test::TempDir dir{"exprlib"};
    std::unique_ptr<Connection> conn;

  private:
    // Per-fixture counters that keep market ids and selection ids distinct within a test.
    int markets_ = 0;
    int horses_ = 0;
    std::unique_ptr<FixedClock> clock_;
};

}  // namespace tarvolen::core::engine::test
