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

#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

class TradesListReaders;  // trades_list_readers.h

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

// Returns the number of rows handed over. With `readers`, the rows are read through them (in
// slices at once when there are several) instead of through `db`.
int64_t ReadTradesList(db::Connection& db, const TradesQuery& query, TradesRowSink& sink,
                       TradesListReaders* readers = nullptr);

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
