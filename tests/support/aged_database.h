#pragma once
// A database as a year of trading leaves it, for benchmarks: made the way the program makes a
// new one (the installation script and every upgrade step), then filled from a seed with
//  - 20 compiled strategies and their figures (counters, results, today's trades, resets);
//  - a year of booked trading: about 150,000 archived trades with 300,000 bets, their
//    per-market rows of every strategy and of strategy 0, the runners they backed or laid;
//  - 60 hours of markets around "now" (about 2,000, WIN and PLACE of 50 meetings a day) with
//    runners, prices, the open markets' ladders, the rows of every strategy per market and per
//    runner, the live trades and bets of the markets about to start;
//  - 24 hours of jobs (about 200,000 rows), the hourly transaction counts, timings, messages.
// Everything is scaled by `scale` (a short run: a few hundredths), except the strategies.
// Dates are relative to `now`; with the same seed, scale and now the file is the same.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvolen::test {

struct AgedDatabaseSpec {
    uint32_t seed = 43;
    double scale = 1.0;
    // The year's booked trading alone (archived trades and bets, their markets' rows): 0 follows
    // `scale`; 6.7 gives about a million archived trades.
    double historyScale = 0;
    // The moment the database is aged to; the real time when unset.
    std::optional<std::chrono::system_clock::time_point> now;
};

struct AgedDatabaseSize {
    int64_t archivedTrades = 0, archivedBets = 0, liveTrades = 0, liveBets = 0;
    int64_t marketRows = 0;  // tbl_Races_Strategies
    int64_t markets = 0, runners = 0, ladderLevels = 0, horses = 0, jobs = 0;
    // The ids of a market about to start with live trades on it, and of its event's first market.
    int64_t focusMarket = 0;
};

// Writes a new database file at `path` ("{folder}/{name}.db"; the folder must exist, the file
// must not). Throws when the installation or a write fails.
AgedDatabaseSize WriteAgedDatabase(const std::string& path, const AgedDatabaseSpec& spec = {});

}  // namespace tarvolen::test
