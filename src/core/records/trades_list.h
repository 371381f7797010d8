#pragma once
// The trades list of the Trades window: one row per trade, live and archived together, limited to
// a range of local race days, one strategy or all, a piece of runner name, a set of stored trade
// statuses and, optionally, one market; 33 columns in a fixed order (the window's grid maps its
// columns to them by ordinal).
//
// The local days become UTC bounds on Racedate (kept in UTC), each bound converted with the real
// offset of that instant. Every filter is a bound parameter: a runner named "O'Brien" is found by
// "O'Br", and the LIKE wildcards "%" and "_" in the keyword act as wildcards. A trade whose runner
// (tbl_Horses) or strategy row is gone is not listed; nor is one without Racedate.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/processors.h"
#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

using mainwindow::ReadResult;

enum TradesColumn : int {
    kTrId,            // "ID trade", the trade id as text (the grid's row key)
    kTrDel,           // 1 when deleted
    kTrRaceDateTime,  // "May 01 14:05:00", the race start in local time
    kTrRacecourse,    // always ""
    kTrRunner,        // "Numero.Nome"
    kTrStrategy,      // "id) Descr"
    kTrPlaced,        // the trade's Datestamp as "May 01 14:05:00"
    kTrBackSize,      // matched, else requested by the live back bets
    kTrBackAvgPrice,
    kTrLaySize,
    kTrLayAvgPrice,
    kTrPnl,
    kTrScore,
    kTrIcon,  // the market's RaceStatus
    kTrNote,
    kTrRaceTime,  // "hh:mm" local
    kTrStatus,    // O, C (stored F), X (stored C), S, or the Error text
    kTrHedgeRequest,
    kTrInvestment,  // minus Liability
    kTrBackIsReq,   // 1 when the back figures are the requested ones
    kTrLayIsReq,
    kTrLp,
    kTrMinPrice,
    kTrMaxPrice,
    kTrRound,
    kTrMarketType,
    kTrEventType,
    kTrCompetition,
    kTrMarketName,
    kTrMarketStatus,
    kTrIdHorse,
    kTrIdRace,  // text
    kTrDatestamp,
    kTradesColumnCount
};
static_assert(kTradesColumnCount == 33);

std::span<const std::string_view> TradesColumnNames();

struct TradesArgs {
    std::string from;         // the first race day, local; only its first 10 characters count ("2024-05-01")
    std::string to;           // the last race day, local; the whole day counts up to 23:59:59
    int64_t strategyId = 0;   // 0: every strategy
    std::string searchText;   // part of the runner's name; "" any runner
    std::string tradeStatus;  // the stored statuses to list: ",O,F,C,S," ("," lists nothing)
    int64_t raceId = 0;       // not 0: that market's trades, whatever the days
};

// The rows in no particular order. Throws std::invalid_argument when a day text (and no market)
// is given that is no date.
ReadResult fun_tbl_Trades(db::Connection& db, const TradesArgs& args);

// What the Trades window lists: the function's rows with the market-status boxes applied (both
// ticked: any market status or none; otherwise trades of suspended markets and of markets with an
// empty status stay, with those of open markets for Active and of closed ones for Closed), newest
// placed first, at most `limit` rows.
struct TradesQuery {
    TradesArgs args;
    bool active = true;
    bool closed = true;
    int64_t limit = 99999;
    // When given and raised, the read stops within a few thousand rows by throwing
    // TradesReadAbandoned (a window that no longer wants what it would give).
    const std::atomic<bool>* abandon = nullptr;
};
class TradesReadAbandoned final : public std::runtime_error {
  public:
    TradesReadAbandoned() : std::runtime_error("the trades list read was abandoned") {}
};
ReadResult ReadTradesList(db::Connection& db, const TradesQuery& query);

// The same rows handed over cell by cell, in column order, without gathering them as cells
// first: the Trades window builds its grid rows from them. Every row gets one call per column
// between beginRow() and endRow(); a text is valid only during its call.
class TradesRowSink {
  public:
    virtual ~TradesRowSink() = default;
    virtual void expect(int64_t rows) { (void)rows; }  // how many rows follow
    // A long list may be composed in runs at once, each on a thread of its own: the sink of the
    // run that starts at row `first` (asked on the calling thread, for every run, before any
    // starts). nullptr (the default): the rows come one after another on the calling thread.
    virtual TradesRowSink* part(int64_t first) {
        (void)first;
        return nullptr;
    }
    virtual void beginRow() = 0;
    virtual void null(int col) = 0;
    virtual void integer(int col, int64_t value) = 0;
    virtual void real(int col, double value) = 0;
    virtual void text(int col, std::string_view value) = 0;
    virtual void endRow() = 0;
};

// Connections of their own to the database file, each used by one thread at a time, that read a
// long list in slices of its day range at once (the calling thread reads one slice and waits for
// the others). Each opens at its first read, and maps the file for each slice it reads; they and
// their page caches go with the object (a window keeps a search's for a search that follows soon,
// and makes a tick's for its whole read only).
class TradesListReaders {
  public:
    // `count` readers; 0: one per processor this process may use, at most eight.
    explicit TradesListReaders(std::string file, int count = 0);
    ~TradesListReaders();
    TradesListReaders(const TradesListReaders&) = delete;
    TradesListReaders& operator=(const TradesListReaders&) = delete;

    // A long range is read in this many slices for each reader. More than one lets a reader on a
    // busy processor read fewer, but with eight readers a year read slower in sixteen or
    // thirty-two slices than in eight (each slice starts a statement of its own, and the slices'
    // rows are merged). A range of many more trades than the list uses is read in more slices.
    static constexpr int kSlicesPerReader = 1;

    int count() const { return int(connections_.size()); }
    const std::string& file() const { return file_; }
    // Runs work(k, reader) for k from 0 to tasks - 1, on as many readers at once as there are
    // (each on a thread of its own), each reader taking the next task left; returns when all are
    // done, rethrowing the first failure.
    void run(int tasks, const std::function<void(int k, db::Connection& reader)>& work);
    // The threads that read, and compose the rows read in runs at once (as many as processors,
    // at most eight): the same threads at every read.
    Workers& workers() { return workers_; }

  private:
    static constexpr int kMostReaders = 8;
    // The page cache holds only what the mapping does not: pages of the write-ahead log, and those
    // beyond the most a mapping takes.
    static constexpr int kReaderCacheKiB = 4 * 1024;
    static constexpr int64_t kReaderMapBytes = int64_t{2} << 30;
    std::string file_;
    std::vector<std::unique_ptr<db::Connection>> connections_;
    Workers workers_;
};

// Returns the number of rows handed over. With `readers`, the rows are read through them (in
// slices at once when there are several) instead of through `db`.
int64_t ReadTradesList(db::Connection& db, const TradesQuery& query, TradesRowSink& sink,
                       TradesListReaders* readers = nullptr);

// Keeps a list up to date by reading only what changed since its last read: the live trades
// (whose figures move) again, and of the archive only the trades that the database's change log
// (tbl_Trades_Changes, filled by triggers) names since then, or whose market it names. When the
// limit cut the list it also holds the places of the rows below it (up to kMostBelow of them), so
// that a listed trade that goes, or moves down, is replaced by the next row below through one read
// of those rows by id. A first read, and any read that cannot tell what changed, reads the whole
// list: when the log lost rows this list has not seen or holds too many, when the strategies'
// names changed, when the range's bounds moved, when the rows held below a cut list ran out, and
// on a database without the log. One read at a time; the query is fixed (a new search is a new one).
class TradesListFollower {
  public:
    explicit TradesListFollower(TradesQuery query);
    ~TradesListFollower();
    TradesListFollower(const TradesListFollower&) = delete;
    TradesListFollower& operator=(const TradesListFollower&) = delete;

    struct Found {
        bool whole = false;         // every row listed was handed over (newest first)
        std::vector<int64_t> gone;  // else: the trades no longer listed
        // Else: the last `filled` rows handed over are rows from below the list that took the
        // places of listed trades that left it (they go after its last row, newest first); the
        // rows before them are new or changed.
        int64_t filled = 0;
        int64_t rows = 0;  // the rows the list holds now
        double total = 0;  // their profit
    };
    // Every row of the list to `sink`, remembered for the reads that follow. With readers and
    // `keepLater`, it returns once the rows are handed over while what the next read needs of them
    // is still being made on a thread of its own (the next read, or the follower's end, waits for
    // it; a failure there comes out of the next read, which then reads the whole list).
    // `whileKeeping` is held until the rows read are freed (by that thread, when there is one).
    Found readWhole(db::Connection& db, TradesRowSink& sink, TradesListReaders* readers = nullptr,
                    const std::atomic<bool>* abandon = nullptr, bool keepLater = false,
                    std::shared_ptr<void> whileKeeping = {});
    // The rows that are new or changed since the last read to `sink` (newest first) and the
    // trades no longer listed; or, when it cannot tell, the whole list as readWhole gives it.
    // Abandoned (TradesReadAbandoned), it keeps what it had.
    Found readChanges(db::Connection& db, TradesRowSink& sink, TradesListReaders* readers = nullptr,
                      const std::atomic<bool>* abandon = nullptr);
    // The list no longer holds what the last read gave: the next read is whole.
    void forget();

    // Changes since the last read beyond which the whole list is read again.
    static constexpr int64_t kMostChanges = 5000;
    // The most rows a cut list holds the places of below its last row.
    static constexpr int64_t kMostBelow = 50000;

  private:
    struct State;
    struct Keeper;
    // Waits for the rows a whole read is keeping, and holds them.
    void settle();
    TradesQuery query_;
    std::unique_ptr<State> state_;
    std::unique_ptr<Keeper> keeper_;  // the last whole read's, until settled
    bool forgotten_ = false;          // forget() came while it was keeping
};

// The status list of the trade status boxes, as shown (O, C, X, S) mapped to stored letters:
// "," and then "O,", "F,", "C,", "S," for each ticked box.
std::string TradeStatusList(bool open, bool closed, bool cancelled, bool settled);

// The date range list of the Trades window, items in order.
enum class TradeDateItem { Today, TodayAndNext, Yesterday, Last3Days, CustomRange };
inline constexpr const char* kTradeDateItems[] = {"Today", "Today and next", "Yesterday", "Last 3 days",
                                                  "Custom range"};
// The first and last moment of an item as the date labels show them ("2024-05-01 00:00:00",
// "2024-05-01 23:59:59") for local day `today`; "Today and next" ends a year later (28 February
// after 29 February). nullopt for "Custom range", whose dates the user picks.
std::optional<std::pair<std::string, std::string>> TradeDateRange(TradeDateItem item,
                                                                  std::chrono::year_month_day today);

}  // namespace tarvolen::core::records
