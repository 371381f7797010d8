#pragma once
// Commands on one trade, shared by the main window's trades grid and the Trades
// window: hedge requests, the persistence of its placed bets, cancelling its
// unmatched bets, closing it, rechecking its settled results, and a manual net
// profit with the booking of its market. None calls the exchange: they write the
// trade, queue jobs and book, each in one transaction.
//
// A command takes the trade it is given (the one its panel or menu was opened
// for), and a RaceTrigger it raises is raised for that trade's own market (none
// for a trade without market).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mainwindow/bet_inputs.h"
#include "core/mainwindow/runner_commands.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

inline constexpr const char* kTradeNotFound = "The trade no longer exists.";

// "Hedge" on a trade: HedgeRequest and HedgeProcessed set together at the hedge the engine keeps
// computed for the trade, then its runner's inputs cleared for its strategy; no RaceTrigger (the
// request waits for the market's next evaluation). Nothing to hedge when the computed price or stake
// is 0 or the trade is settled or cancelled: no request, but the inputs are cleared all the same (and
// then the command is done, without the message, since something was cleared). A
// trade whose request is already pending is left as it is (done, inputs cleared).
CommandResult RequestTradeHedge(db::Connection& db, int64_t tradeId);

// The hedge panel on a trade: the request at the panel's price, signed stake (positive back,
// negative lay) and persistence, then the RaceTrigger of the trade's market. Nothing to hedge at a
// price or stake of 0.
CommandResult HedgeTradeAtPrice(db::Connection& db, int64_t tradeId, double price, double signedStake,
                                BetPersistence persistence);

// "Void", "Starting Price", "Keep": one updateOrders job per placed bet of the trade. Returns the
// jobs queued. An SP bet has no persistence to change (it is taken at the starting price at the off,
// and the exchange refuses the change): it gets no job, and `spRefusal`, when given, receives the
// text that says so, naming each such bet (empty when none).
int SetTradePersistence(db::Connection& db, int64_t tradeId, BetPersistence persistence,
                        std::string* spRefusal = nullptr);

// An SP bet (order type MARKET_ON_CLOSE or LIMIT_ON_CLOSE) cannot be cancelled once placed: the
// exchange refuses the cancel and the bet stays on until the off. A cancel command therefore sends
// nothing for an SP bet that is placed or being placed, and says so.
struct CancelSplit {
    std::vector<int64_t> toCancel;  // the bets to queue a cancel for, in the order given
    std::vector<int64_t> spPlaced;  // SP bets placed or being placed: no cancel sent
};
CancelSplit SplitSpBets(db::Connection& db, const std::vector<int64_t>& betIds);
// The text that says why `spPlaced` are not cancelled, naming each bet; empty when there are none.
// The text is written to the log too.
std::string SpCancelRefusal(db::Connection& db, const std::vector<int64_t>& spPlaced);
// The same for a persistence change (`word`: "persist", "market_on_close" or "lapse") not sent.
std::string SpPersistenceRefusal(db::Connection& db, const std::vector<int64_t>& spPlaced,
                                 std::string_view word);

// "Cancel" (and the hedge panel's delete): one cancelOrders job (betting queue) per new, unmatched or
// partly matched live bet, then the RaceTrigger of the trade's market, raised also when nothing was
// pending. Returns the jobs queued; nullopt when the trade is not live (nothing done). Placed SP bets
// get no job: `spRefusal`, when given, receives the text that says so (empty when none).
std::optional<int> CancelTradeBets(db::Connection& db, int64_t tradeId, std::string* spRefusal = nullptr);

// "Close": status "F" unless cancelled or settled, and the runner's inputs for the trade's strategy
// cleared. False when the trade is not live (nothing done).
bool CloseTrade(db::Connection& db, int64_t tradeId);

// "Recheck": one listClearedOrders job per placed bet of the trade, live or archived, whose market is
// still there. Returns the jobs queued.
int RecheckTrade(db::Connection& db, int64_t tradeId);

// Edit P&L. The input box's preset: the trade's net profit in the user's format ("0" for none);
// nullopt when the trade is in neither trade table (the command stops).
std::optional<std::string> TradePnlPreset(db::Connection& db, int64_t tradeId,
                                          const UserNumberFormat& format);
// Stores the answer, a number in the user's format, as the trade's manual net profit with status
// "S", then books its market (and, with `bookEvent`, its event). An empty answer (a cancelled box)
// changes nothing and says nothing; any other text that is no number is refused with a message.
CommandResult EditTradePnl(db::Connection& db, int64_t tradeId, std::string_view answer,
                           const UserNumberFormat& format, bool bookEvent = true);

}  // namespace tarvolen::core::mainwindow
