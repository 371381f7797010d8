#pragma once
// A trade's details: its bets (live and archived together) with display-ready columns, the order
// jobs of one bet, and the trade's running log as the trade details window shows it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/mainwindow/runners_result.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::records {

using mainwindow::ReadResult;

// The bets of trade `tradeId`, live and archived, 27 columns ("ID Bet" first); a bet whose runner
// has no tbl_Horses or tbl_Races_Horses row is left out. An unmatched bet has Size 0, Matched 0 and
// a Matched date of 23 blanks. In no particular order.
std::span<const std::string_view> TradeDetailColumnNames();
ReadResult fun_tbl_Trade_Detail(db::Connection& db, int64_t tradeId);

// The placeOrders, cancelOrders and replaceOrders jobs of bet `betId` (their parameters hold its
// id: trailing blanks ignored, a leading blank or zero is another text), 18 columns ("id" first);
// "sec" counts the second boundaries from the job's start to now by `clock`.
std::span<const std::string_view> BetLogColumnNames();
ReadResult fun_tbl_Bet_Log(db::Connection& db, int64_t betId, const Clock& clock);

// The note of the trade (live or archived); nullopt when it is in neither table, "" when it has
// none.
std::optional<std::string> ReadTradeNote(db::Connection& db, int64_t tradeId);
// The same for a bet.
std::optional<std::string> ReadBetNote(db::Connection& db, int64_t betId);

inline constexpr const char* kNoLongerAvailable = "NO LONGER AVAILABLE";
// What the log shows: "NO LONGER AVAILABLE" without a row, else the note with every carriage
// return followed by a line feed (entries end in a lone carriage return).
std::string LogText(const std::optional<std::string>& note);

}  // namespace tarvolen::core::records
