#pragma once
// Engine messages (tbl_SysMessages): how the service side tells the user what
// happened to it. Writers insert the text with priority 1; the System Monitor
// lists the newest 100; start-up empties the table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/throttle.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::service {

// The texts the system writes, exactly as the user sees them.
inline constexpr std::string_view kMsgServiceStart = "Service start";
inline constexpr std::string_view kMsgServiceStop = "Service stop";
inline constexpr std::string_view kMsgShrinkSucceeded = "Database shrink succeeded.";
inline constexpr std::string_view kMsgShrinkError = "Database shrink error.";
inline constexpr std::string_view kMsgNetworkError = "Network error. Service suspended.";
inline constexpr std::string_view kMsgNoFunds = "Unsufficient funds. Betting service suspended.";
inline constexpr std::string_view kMsgCriticalSize =
    "The database has reached a critical size.<br>Use the shrink function to compact it.";

inline constexpr std::string_view kMsgHourCapEnded =
    "Max Transactions Hour no longer reached: betting goes on.";

// Inserts one message (Text, Priority 1).
void InsertEngineMessage(db::Connection& db, std::string_view text);

// The message of the hour's transaction cap reached, betting held back until `until` ("15:00").
std::string HourCapMessage(const engine::HourCapState& cap, std::string_view until);

// The hour's transaction cap as an engine run met it (none: the run met no entry section). Its
// beginning is said once, as a message and a log line, when a run first meets it reached; its end
// once, when a run meets it no longer reached in a later hour or under a higher cap than the last
// run that met it reached (a count that dips within the hour ends nothing). The state lives as long
// as the program, so a program start begins afresh.
void SayHourCap(db::Connection& db, const Clock& clock, const std::optional<engine::HourCapState>& met);

struct EngineMessage {
    int64_t id = 0;
    std::string datestamp;
    std::string text;
};
// The newest messages first, at most `limit` (the System Monitor shows 100).
std::vector<EngineMessage> LatestEngineMessages(db::Connection& db, int limit = 100);

// Start-up empties the table.
void ClearEngineMessages(db::Connection& db);

}  // namespace tarvolen::core::service
