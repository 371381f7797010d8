#pragma once
// The Strategies window's data: the list of strategies with their live figures
// (fun_tbl_Strategies) and the window's commands that change strategies (the
// activity switch, Stop & Hedge). Window-free; the window shows and calls these.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::engine {

// One row of fun_tbl_Strategies; members in the order of the result's columns.
struct StrategyListRow {
    int64_t id = 0;
    bool active = false;
    std::string strategy;  // the name, a blank, and "(12.5%)" while a reset or deletion runs
    std::string groupName;
    double liability = 0;
    std::string trades;  // "[requested]  total/won  " and, after a reset, "cycle/won"
    double avgPrice = 0;
    int64_t tradesWon = 0;
    std::string reset;  // "NumReset/MaxReset"
    double pl = 0;
    double netPl = 0;  // NetPL before the first reset, TotalPL + TotalBFTaxes after
    double feesLastRound = 0;
    double plLastRound = 0;
    double fees = 0;  // BFTaxes before the first reset, TotalBFTaxes after
    double investment = 0;
    double roi = 0;  // a ratio: 0.05 stands for 5 %
    std::string placeBetError;
    std::string updateBetError;
    std::string status;  // the place, update or delete error, in that order, else "OK"
    int64_t tdTrades = 0;
    int64_t tdWonTrades = 0;
    double todayNetPl = 0;
    int64_t winRowTrades = 0;
    int64_t loseRowTrades = 0;
    int64_t winRowReset = 0;
    int64_t loseRowReset = 0;
    std::string lastTrade;  // "Dec 10 14:35:07", "" when none
    std::string xml;
};

// The result's column names, in order (the grid's columns take theirs by name).
const std::vector<std::string_view>& StrategiesListColumns();

// Every strategy not deleted whose name contains `strategyName` (case ignored; the window
// passes ""), ordered by the Strategy text. A strategy without a name is not listed.
std::vector<StrategyListRow> fun_tbl_Strategies(db::Connection& db, std::string_view strategyName);

// The reset progress that follows a name: "(" + done / total × 100 with one decimal + "%)"
// (a total of 0 counts as 1).
std::string ResetProgressText(double done, double total);
// "Dec 10 14:35:07" of a stored local time ("2026-12-10 14:35:07.123"); "" for anything else.
std::string LastTradeText(std::string_view datestamp);

// The activity switch: sets Active of the strategy and of its steps to what the user chose,
// only while no reset or deletion runs (ResetStatus 0). Returns false when it was refused
// (a reset or deletion running, or no such strategy); nothing is changed then.
bool SetStrategyActive(db::Connection& db, int64_t strategyId, bool active);

// Stop & Hedge: deactivates the strategy and its steps, prepares a hedge of every runner of
// every market where it has live trades (persistence "lapse", the computed price and size),
// and clears its presence and selections. The steps run one after the other, each committed
// on its own; the first that fails ends the command, and what ran before it stays done.
struct StopAndHedgeResult {
    bool done = true;
    std::string failedStep;  // what was being done ("hedge of market 123")
    std::string error;       // the database's description
};
StopAndHedgeResult StopAndHedge(db::Connection& db, int64_t strategyId);

}  // namespace tarvolen::core::engine
