#pragma once
// Date texts as the database keeps them: 'YYYY-MM-DD HH:MM:SS.fff'.
//
// A date is held as a count of milliseconds on the civil calendar (a
// sys_time whose fields are read as they stand, with no zone attached). Whether
// those fields are local time or UTC is the caller's knowledge: the system
// stamps "now" in local time and keeps the exchange's times in UTC. The two
// conversions below use the real offset of that instant (the C library's zone
// rules, daylight saving included), never a fixed difference.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvolen::core {
class Clock;
}

namespace tarvolen::core::db {

using DateTimeMs = std::chrono::sys_time<std::chrono::milliseconds>;

// 'YYYY-MM-DD HH:MM:SS.fff' of the civil fields of `t`.
std::string formatDateTime(DateTimeMs t);

// Reads a date text. Accepted (blanks around are ignored):
//   'YYYY-MM-DD' and 'YYYYMMDD', optionally followed by a blank or 'T' and a time;
//   a time alone (the date is then 1900-01-01, as the old server read it);
//   a time is 'HH:MM', 'HH:MM:SS' or 'HH:MM:SS.f' with 1 or more fraction digits
//   (digits after the third are dropped), optionally followed by 'Z'.
// nullopt for anything else, including fields out of range (month 13, 30 February).
std::optional<DateTimeMs> parseDateTime(std::string_view text);

// The civil local time of a UTC instant.
DateTimeMs utcToLocal(DateTimeMs utc);
// utcToLocal for many instants (a list of a year's trades): the zone's offset is looked up once per
// UTC hour. When an hour begins and ends on the same offset, every instant in it has that offset
// (no zone changes its offset twice within an hour); an hour that holds a change is converted
// instant by instant.
class UtcToLocalCache {
  public:
    DateTimeMs operator()(DateTimeMs utc);

  private:
    std::unordered_map<int64_t, std::optional<std::chrono::milliseconds>> hours_;
};
// The UTC instant of a civil local time. A local time that occurs twice (the
// hour repeated when clocks go back) is read as its first occurrence; one that
// does not exist (the hour skipped when clocks go forward) as if the clock had
// not yet moved.
DateTimeMs localToUtc(DateTimeMs local);

// Pieces of the date texts the windows show: "Jan" to "Dec" for a month 1 to 12, and a whole
// number with at least two digits ("07", "12", "123").
std::string MonthAbbreviation(unsigned month);
std::string TwoDigits(int64_t value);

// "Now" read from `clock`, truncated to milliseconds.
DateTimeMs nowUtc(const Clock& clock);
DateTimeMs nowLocal(const Clock& clock);
std::string nowUtcText(const Clock& clock);
std::string nowLocalText(const Clock& clock);

// The clock getdate() and getutcdate() read: the program's clock
// (Clock::program(), which tests replace with SetProgramClock).
const Clock& sqlClock();

}  // namespace tarvolen::core::db
