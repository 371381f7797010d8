#pragma once
// What the Trades window's commands read of one trade, live or archived, and its Delete.

#include <cstdint>
#include <optional>
#include <string>

#include "core/mainwindow/runner_commands.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

// The trade's strategy, market and runner (live first, then the archive); nullopt when it is in
// neither trade table.
struct TradeKeys {
    int64_t strategyId = 0;
    int64_t raceId = 0;
    int64_t horseId = 0;
};
std::optional<TradeKeys> FindTrade(db::Connection& db, int64_t tradeId);

// "Hedge" of the Trades window: the main window's hedge request on the trade (HedgeRequest and
// HedgeProcessed at the hedge the engine keeps computed, refused when there is nothing to hedge,
// the runner's inputs cleared either way),
// and, when it is asked, the RaceTrigger of the trade's market so that the engine places the
// hedge at its next run; one transaction.
mainwindow::CommandResult HedgeTrade(db::Connection& db, int64_t tradeId);

// "Cancel" of the Trades window: one cancelOrders job per unmatched live bet of the trade (the main
// window's function), then the RaceTrigger of the trade's market, found in the live or the archive
// table; none for a trade without market or in neither table. One transaction. Returns the jobs
// queued. Placed SP bets get no job (they cannot be cancelled): `spRefusal`, when given, receives the
// text that says so (empty when none).
int CancelTrade(db::Connection& db, int64_t tradeId, std::string* spRefusal = nullptr);

inline constexpr const char* kDeleteRefused =
    "The trade has a bet not yet matched on the exchange: cancel it first, then delete the trade.";

struct DeleteResult {
    bool done = false;
    std::string message;  // why nothing was done; empty when done
};
// Delete: the trade gets status C and Deleted, live and archived alike, its bets Deleted, and its
// market (live first, then the archive) has its returns recalculated and is booked again; all in
// one transaction. Refused, changing nothing, while a live bet of the trade is still open on the
// exchange or about to be placed (status N, U or P and not deleted), and for a trade in neither table.
DeleteResult DeleteTrade(db::Connection& db, int64_t tradeId);

}  // namespace tarvolen::core::records
