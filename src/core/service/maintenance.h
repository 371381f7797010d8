#pragma once
// Maintenance of stored data: the data reset, the removal of old silk images,
// the removal of markets outside a changed download scope, and the
// compaction of the database file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/clock.h"

namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::core::processor {
class Broker;
}

namespace tarvolen::core::service {

// The tables the data reset empties (those of them that exist), ids restarting at 1.
// The price ladder is tbl_BFPricesLadder; tbl_BFPrices is a view of it (a table before schema 8).
// tbl_Strategies_Booked holds sums of tbl_Races_Strategies (from schema 15).
inline constexpr const char* kResetTables[] = {"tbl_BFPrices",         "tbl_BFPricesLadder",
                                               "tbl_Horses",           "tbl_Races",
                                               "tbl_Races_Horses",     "tbl_Races_Horses_Strategies",
                                               "tbl_Races_Strategies", "tbl_SysRetrieve2",
                                               "tbl_SysThrottle",      "tbl_SysTiming",
                                               "tbl_SysTranCt",        "tbl_Bets",
                                               "tbl_Bets_old",         "tbl_Strategies_History",
                                               "tbl_Trades_old",       "tbl_Strategies_Booked"};

// Empties every market, runner, price, trade, bet and job table, restarts
// their ids, zeroes the strategies' counters and the daily figures; keeps the
// strategies, settings and reference data. One transaction.
void sp_Reset_Tarvolen(db::Connection& db);

// The data reset with the job flow held: the broker stops taking work, lets
// running jobs end within `bound` and drops what waited, so no job queued
// before the reset can run against the rows that reuse its ids; then the
// tables are emptied and the broker takes work again. `broker` may be null.
// When a running job does not end within `bound` nothing is emptied and the
// reset throws (a late job would otherwise close a new job reusing its id).
void ResetTarvolenData(db::Connection& db, processor::Broker* broker,
                       std::chrono::milliseconds bound = std::chrono::seconds(65));

// The orders the books hold live on the exchange: the live bets that carry the exchange's bet id,
// unmatched or partly matched, or placed at the minimum and not yet reduced (a bet below the
// minimum), each order once; also a bet whose cancel is still on its way, but not one whose order
// the books have cancelled already. The data reset does not cancel them: they stay on the
// exchange, held by no bet, and its question says so.
int64_t LiveOrdersOnExchange(db::Connection& db);
// The reset question's sentence about them: `count` orders (unknown when absent) of the account
// logged in, or of the account used before (the reset of an account change).
std::string LiveOrdersSentence(std::optional<int64_t> count, bool accountUsedBefore = false);
// The same, read from the books (unknown when they cannot be read).
std::string LiveOrdersSentence(db::Connection& db, bool accountUsedBefore = false);

// Deletes the silk images older than 3 calendar days (by the file's time),
// except those whose name begins with "gh_" or has 6 characters or fewer.
// Returns the number deleted; a file that cannot be deleted is skipped; a
// folder that cannot be listed gives -1.
int DeleteOldSilks(const std::filesystem::path& silksPath, const Clock& clock = Clock::program());

struct RemovedMarkets {
    int removed = 0;
    int kept = 0;  // outside the scope but still carrying unbooked trades or unsettled bets
};
// Removes the markets that fall outside the download scope the Options are
// about to save (countries/competitions and market types that the staged
// columns no longer hold). For a sport listed by country, "WW" stands for every
// country: narrowing a list that held it removes the markets of every country the
// new list leaves out, and a new list holding it removes no country. Markets with
// unbooked trades or unsettled bets are kept (and counted). One transaction, or a
// savepoint inside the caller's.
RemovedMarkets sp_RemoveMarkets(db::Connection& db);

// The compaction's own step: the write-ahead log checkpointed into the file
// and truncated, then VACUUM. Returns the file's size before and after (bytes).
struct CompactResult {
    uintmax_t before = 0, after = 0;
};
CompactResult CompactDatabaseFile(db::Connection& db);

}  // namespace tarvolen::core::service

namespace tarvolen::core::service {

// What the compaction needs of the program around it.
struct ShrinkSteps {
    std::function<db::Connection*()> appDb;
    processor::Broker* broker = nullptr;   // may be null
    std::function<bool()> serviceRunning;  // the main clock is enabled
    std::function<void(bool)> serviceRun;
    std::function<void(bool)> setTrayItemsEnabled;  // Markets, Strategies, Statistic, Trades, Options, Exit
    std::function<void()> closeOtherWindows;
    std::function<void()> showStatusWindow;  // with its exit button disabled
    std::function<void()> hideStatusWindow;
    std::function<void()> reopenWindows;
    std::filesystem::path silksPath;
    // How long running jobs may take to end before the broker's new identity.
    std::chrono::milliseconds drainBound{10000};
    const Clock* clock = nullptr;
};

// ShrinkDB: stops the service, lets the running jobs end and gives the broker
// a new identity (jobs that never ran are marked failed), compacts the file,
// deletes old silks, reopens the windows, writes last_backup and restarts the
// service when it ran. Each step is logged. Returns true on success ("Database
// shrink succeeded."); on failure the program is put back the same way and
// "Database shrink error." is recorded. Never touches the session.
bool ShrinkDB(const ShrinkSteps& steps);

}  // namespace tarvolen::core::service
