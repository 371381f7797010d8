#pragma once
// The job table's time stamps: local time as 'YYYY-MM-DD HH:MM:SS.fff'.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core {

using TimePoint = std::chrono::system_clock::time_point;

// An order job that would put a bet on the market (placeOrders, replaceOrders) is not sent
// once it is older than this: the bet was decided on prices that are old by now.
inline constexpr std::chrono::seconds kMaxOrderAge{30};

// The local-time text of an instant, to the millisecond.
std::string JobTimestamp(TimePoint when);
// The instant a local-time text stands for ('YYYY-MM-DD HH:MM:SS[.fff]', also
// with a 'T'); nullopt when the text is not such a time.
std::optional<TimePoint> ParseJobTimestamp(std::string_view text);

// Whole milliseconds from `from` to `to` (negative when `to` is earlier).
int64_t MillisBetween(TimePoint from, TimePoint to);

}  // namespace tarvolen::core
