#pragma once
// The trades of one market, or of every market of its event, as the main
// window's trades grid shows them: fun_tbl_Trades_Main (live trades) and
// fun_tbl_Trades_Main_old (live and archived trades), 44 columns in the same
// order, newest trade first (by its numeric id).
//
// One statement per call reads the trades with their runner, strategy and bet
// figures and marks each row with its source table; the texts (sizes with the
// matched percentage, status words, the placing time) are composed in C++. Rows
// from tbl_Trades follow the live rules (size format, on-close test of Cancel,
// Hedge, persistence flags) in both functions; only rows from tbl_Trades_old
// follow the archive rules, so a settled market of the event never changes how
// the live trades beside it read. Sizes are compared at cent precision.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/mainwindow/runners_result.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

enum TradeColumn : int {
    kTradeId,  // "ID trade", the grid's row key (text)
    kTradeDel,
    kTradeRunner,  // "Trade"
    kTradeStrategy,
    kTradePlaced,
    kTradeBackSize,
    kTradeBackPrice,
    kTradeLaySize,
    kTradeLayPrice,
    kTradePnl,
    kTradeArrive,
    kTradeSilk,
    kTradeNote,
    kTradeStatus,
    kTradeHedgeRequest,
    kTradeInvestment,
    kTradeMatchedBackSize,
    kTradeMatchedLaySize,
    kTradeLp,
    kTradeMinPrice,
    kTradeMaxPrice,
    kTradeNum,
    kTradeRound,
    kTradeReturn,
    kTradeLiability,
    kTradeError,
    kTradeCancel,
    kTradeHedge,
    kTradePersistenceBack,
    kTradePersistenceLay,
    kTradeRequiredSizeBack,
    kTradeRequiredSizeLay,
    kTradeShowPersistenceBack,
    kTradeShowPersistenceLay,
    kTradeMarketType,
    kTradeBetsBack,
    kTradeBetsLay,
    kTradeSpBetsBack,
    kTradeSpBetsLay,
    kTradeSplBetsBack,
    kTradeSplBetsLay,
    kTradeIdHorse,
    kTradeIdRace,
    kTradeDatestamp,
    kTradeColumnCount
};
static_assert(kTradeColumnCount == 44);

std::span<const std::string_view> TradeColumnNames();

struct TradesArgs {
    int64_t raceId = 0;
    int64_t strategyId = 0;  // 0 = every strategy
    std::string symbol;      // written after the sizes
    std::string decimalSeparator = ".";
    bool wholeEvent = false;     // the trades of every market of the event, of every strategy
    bool hideCancelled = false;  // leave out the trades whose status reads "Cancelled"
};

ReadResult fun_tbl_Trades_Main(db::Connection& db, const TradesArgs& args);
ReadResult fun_tbl_Trades_Main_old(db::Connection& db, const TradesArgs& args);

// Whether the market's event has an archived trade, cancelled or settled, in any of its markets
// (the trades grid then reads through fun_tbl_Trades_Main_old).
bool EventHasArchivedTrades(db::Connection& db, int64_t raceId);

// What the trades grid reads at each refresh: the archive test, the function it chooses, cancelled
// trades left out unless shown, at most `maxRecords` rows, newest first.
struct MainTradesQuery {
    TradesArgs args;
    bool showCancelled = true;
    int64_t maxRecords = 99999;
};
ReadResult ReadMainTrades(db::Connection& db, const MainTradesQuery& query);

// "Mar 05 14:07:09" of a date text 'YYYY-MM-DD HH:MM:SS[.fff]'; the text itself when it is no date.
std::string PlacedText(std::string_view datestamp);

}  // namespace tarvolen::core::mainwindow
