#pragma once
// A new application database (made once per test program by the real
// installation script, then copied for each test), a clock the test sets, and
// builders for markets, runners, trades, bets and the exchange's answers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/processor/marketdata/market_data.h"
#include "support/temp_dir.h"

namespace marketdata_test {

using tarvolen::core::db::Connection;
using namespace tarvolen::core::processor;

class TestClock final : public tarvolen::core::Clock {
  public:
    TimePoint now() const override { return now_; }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::now();
    }
    // Sets the time from a UTC text 'YYYY-MM-DD HH:MM:SS'.
    void setUtc(const std::string& text) {
        now_ = TimePoint(tarvolen::core::db::parseDateTime(text).value().time_since_epoch());
    }
    void advance(std::chrono::milliseconds d) { now_ += d; }

  private:
    TimePoint now_ = std::chrono::system_clock::now();
};

// The path of the database template, created on first use.
std::string templateDatabase();

class MarketDataTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override { db.reset(); }

    Connection& conn() { return *db; }
    ParseContext ctx() { return ParseContext{&clock, {}}; }

    int64_t count(const std::string& sql) { return db->queryInt(sql).value_or(-1); }
    std::string text(const std::string& sql) { return db->queryText(sql).value_or("NULL"); }
    double number(const std::string& sql) { return db->queryDouble(sql).value_or(-999); }
    void setCfg(const std::string& key, double value);

    // A market row as the catalogue parser leaves it.
    int64_t addRace(const std::string& marketId, const std::string& eventType = "Horse Racing",
                    const std::string& data = "2026-12-12 15:00:00.000", int isParent = 1,
                    int turnInPlay = 1);
    // A runner identity and its market row; returns the horse id.
    int64_t addRunner(int64_t raceId, const std::string& selectionId, const std::string& name,
                      const std::string& status = "ACTIVE");
    int64_t addTrade(int64_t raceId, int64_t horseId);
    int64_t addBet(int64_t raceId, int64_t horseId, int64_t tradeId, int deleted = 0);
    int64_t addJob(const std::string& process, const std::string& p1, const std::string& p2 = "",
                   const std::string& p3 = "", const std::string& datestampLocal = "");

    // A digest of every table the parsers write, to prove that nothing changed.
    std::string digest();

    TestClock clock;
    std::unique_ptr<tarvolen::test::TempDir> dir;
    std::unique_ptr<Connection> db;
};

// ---- Answers in the exchange's shape ------------------------------------------

struct PriceSize {
    double price, size;
};
struct RunnerBook {
    long long selectionId;
    std::string status = "ACTIVE";
    std::optional<double> lastPriceTraded;
    std::vector<PriceSize> back, lay, traded;
    std::optional<double> totalMatched;
    double adjustmentFactor = 10;
};
struct MarketBookAnswer {
    std::string marketId;
    std::string status = "OPEN";
    bool inplay = false;
    double totalMatched = 1000;
    int numberOfActiveRunners = 0;
    std::vector<RunnerBook> runners;
};
std::string bookAnswer(const std::vector<MarketBookAnswer>& markets);
std::string result(const std::string& items);  // {"jsonrpc":"2.0","result":[items],"id":1}

}  // namespace marketdata_test
