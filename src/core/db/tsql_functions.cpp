// The T-SQL functions users' SQL calls (documented in sql_function_library.h).

#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "core/base/text.h"
#include "core/db/datetime.h"
#include "core/db/sql_function_library.h"
#include "core/db/sql_functions.h"

namespace tarvolen::core::db {

namespace {

using namespace std::chrono;

// The order of the enumerators indexes kMinDays in dateaddFn, so it must not change.
enum class Part { Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond };

// The match is case-blind and exact. Note that "y" means day of year, "w" means weekday and "n"
// means minute.
std::optional<Part> parsePart(std::string_view text) {
    const std::string p = toLower(text);
    struct Name {
        const char* name;
        Part part;
    };
    static constexpr Name kNames[] = {
        {"year", Part::Year},       {"yy", Part::Year},
        {"yyyy", Part::Year},       {"quarter", Part::Quarter},
        {"qq", Part::Quarter},      {"q", Part::Quarter},
        {"month", Part::Month},     {"mm", Part::Month},
        {"m", Part::Month},         {"dayofyear", Part::DayOfYear},
        {"dy", Part::DayOfYear},    {"y", Part::DayOfYear},
        {"day", Part::Day},         {"dd", Part::Day},
        {"d", Part::Day},           {"week", Part::Week},
        {"wk", Part::Week},         {"ww", Part::Week},
        {"weekday", Part::Weekday}, {"dw", Part::Weekday},
        {"w", Part::Weekday},       {"hour", Part::Hour},
        {"hh", Part::Hour},         {"minute", Part::Minute},
        {"mi", Part::Minute},       {"n", Part::Minute},
        {"second", Part::Second},   {"ss", Part::Second},
        {"s", Part::Second},        {"millisecond", Part::Millisecond},
        {"ms", Part::Millisecond},
    };
    for (const auto& n : kNames) {
        if (p == n.name) return n.part;
    }
    return std::nullopt;
}

std::string_view argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Sets the SQL error; each caller returns right after, so no other result replaces it.
void fail(sqlite3_context* ctx, const std::string& msg) {
    sqlite3_result_error(ctx, msg.c_str(), -1);
}

// Only the first argc arguments are checked. Callers pass the count of required arguments, so an
// optional trailing NULL is allowed.
bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    }
    return false;
}

// A numeric argument; text that reads as a number counts. nullopt (with the
// error set) for anything else.
std::optional<double> argNumber(sqlite3_context* ctx, sqlite3_value* v, const char* fn) {
    // The numeric type converts text that reads as a number, so '12' is accepted and 'abc' is
    // rejected with an error.
    const int t = sqlite3_value_numeric_type(v);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return sqlite3_value_double(v);
    fail(ctx, std::string(fn) + ": '" + std::string(argText(v)) + "' is not a number");
    return std::nullopt;
}

std::optional<Part> argPart(sqlite3_context* ctx, sqlite3_value* v, const char* fn) {
    auto part = parsePart(argText(v));
    if (!part) fail(ctx, std::string(fn) + ": unknown date part '" + std::string(argText(v)) + "'");
    return part;
}

constexpr sys_days kDayZero = sys_days{1900y / January / 1};

// A date argument: a date text, or a number of days since 1900-01-01.
std::optional<DateTimeMs> argDate(sqlite3_context* ctx, sqlite3_value* v, const char* fn) {
    const int t = sqlite3_value_type(v);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(v);
        if (std::fabs(d) < 4e6) {
            // Fractions count as part of a day. For example, 1.5 is 1900-01-02 12:00. Numbers with
            // an absolute value of 4e6 or more fall through to the error.
            return DateTimeMs{kDayZero.time_since_epoch()} + milliseconds(std::llround(d * 86400000.0));
        }
    } else if (auto parsed = parseDateTime(argText(v))) {
        return parsed;
    }
    fail(ctx, std::string(fn) + ": '" + std::string(argText(v)) + "' is not a date");
    return std::nullopt;
}

// Rounds toward negative infinity. For example, floorDiv(-7, 2) gives q = -3 with a remainder and
// mixed signs, so the result is -4.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Day number since 1970-01-01 and the civil date.
int64_t dayNumber(DateTimeMs t) {
    return floor<days>(t).time_since_epoch().count();
}
year_month_day civil(DateTimeMs t) {
    return year_month_day{floor<days>(t)};
}
// 0 = Sunday ... 6 = Saturday (1970-01-01 was a Thursday).
int64_t dayOfWeek(int64_t dayNo) {
    // The double modulo keeps negative days in range. For example, day -5 gives (-1 + 7) % 7 = 6,
    // which is Saturday.
    return ((dayNo + 4) % 7 + 7) % 7;
}

DateTimeMs addMonths(DateTimeMs t, int64_t months) {
    const auto dayPoint = floor<days>(t);
    const auto tod = t - dayPoint;
    const year_month_day ymd{dayPoint};
    // Months are counted from year 0. For example, 2023-01-31 plus 1 gives total 24277, year 2023,
    // month 2, and the day is clamped to 28. The time of day is kept.
    const int64_t total = static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 +
                          static_cast<int64_t>(static_cast<unsigned>(ymd.month())) - 1 + months;
    const year y{static_cast<int>(floorDiv(total, 12))};
    const month m{static_cast<unsigned>(total - floorDiv(total, 12) * 12 + 1)};
    const auto last = year_month_day_last{y, month_day_last{m}}.day();
    const std::chrono::day d = ymd.day() > last ? last : ymd.day();
    return DateTimeMs{sys_days{y / m / d}.time_since_epoch()} + tod;
}

// ---- the functions ------------------------------------------------------------

void concatFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // NULL arguments are skipped instead of making the result NULL. Numbers are added as their
    // text.
    std::string out;
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL) out += argText(argv[i]);
    }
    resultText(ctx, out);
}

int64_t charCount(std::string_view s) {
    int64_t n = 0;
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once.
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Byte offset of character `n` (0-based) of s; s.size() when past its end.
size_t byteOfChar(std::string_view s, int64_t n) {
    size_t i = 0;
    for (; i < s.size(); ++i) {
        // For example, in "aéb" (é is two bytes), character 2 starts at byte 3.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n-- == 0) return i;
    }
    return s.size();
}

void lenFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(1, argv)) return sqlite3_result_null(ctx);
    std::string_view s = argText(argv[0]);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    sqlite3_result_int64(ctx, charCount(s));
}

void charindexFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(2, argv)) return sqlite3_result_null(ctx);
    int64_t start = 1;
    if (argc == 3 && sqlite3_value_type(argv[2]) != SQLITE_NULL) {
        auto n = argNumber(ctx, argv[2], "charindex");
        if (!n) return;
        // The start is cut toward zero; charIndex treats a start below 1 as 1.
        start = static_cast<int64_t>(*n);
    }
    sqlite3_result_int64(ctx, charIndex(argText(argv[0]), argText(argv[1]), start));
}

void getdateFn(sqlite3_context* ctx, int, sqlite3_value**) {
    // Registered without DETERMINISTIC, so each call reads the clock again.
    resultText(ctx, nowLocalText(sqlClock()));
}
void getutcdateFn(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, nowUtcText(sqlClock()));
}

void dateaddFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(3, argv)) return sqlite3_result_null(ctx);
    const auto part = argPart(ctx, argv[0], "dateadd");
    if (!part) return;
    const auto nValue = argNumber(ctx, argv[1], "dateadd");
    if (!nValue) return;
    const auto date = argDate(ctx, argv[2], "dateadd");
    if (!date) return;
    // The shortest length of one unit, in days: more units than 10000 years
    // hold can only leave the calendar (and would overflow the arithmetic).
    static constexpr double kMinDays[] = {
        365, 90, 28, 1, 1, 7, 1, 1.0 / 24, 1.0 / 1440, 1.0 / 86400, 1.0 / 86400000};
    // For example, dateadd('year', 20000, d) gives 20000 × 365 = 7.3e6 days, which is over 3.66e6
    // and is refused before any arithmetic.
    if (std::fabs(*nValue) * kMinDays[static_cast<int>(*part)] > 10000 * 366.0) {
        return fail(ctx, "dateadd: the result is out of range");
    }
    const auto n = static_cast<int64_t>(*nValue);  // the number is cut to a whole one
    DateTimeMs r = *date;
    switch (*part) {
        case Part::Year:
            r = addMonths(r, n * 12);
            break;
        case Part::Quarter:
            r = addMonths(r, n * 3);
            break;
        case Part::Month:
            r = addMonths(r, n);
            break;
        case Part::DayOfYear:
        case Part::Day:
        case Part::Weekday:
            // Day of year and weekday move by whole days, the same as day.
            r += days(n);
            break;
        case Part::Week:
            r += days(n * 7);
            break;
        case Part::Hour:
            r += hours(n);
            break;
        case Part::Minute:
            r += minutes(n);
            break;
        case Part::Second:
            r += seconds(n);
            break;
        case Part::Millisecond:
            r += milliseconds(n);
            break;
    }
    const int y = static_cast<int>(civil(r).year());
    // The result must lie in years 1 through 9999.
    if (r < DateTimeMs{sys_days{1y / January / 1}.time_since_epoch()} || y > 9999) {
        return fail(ctx, "dateadd: the result is out of range");
    }
    resultText(ctx, formatDateTime(r));
}

void datediffFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(3, argv)) return sqlite3_result_null(ctx);
    const auto part = argPart(ctx, argv[0], "datediff");
    if (!part) return;
    const auto a = argDate(ctx, argv[1], "datediff");
    if (!a) return;
    const auto b = argDate(ctx, argv[2], "datediff");
    if (!b) return;
    const int64_t ma = a->time_since_epoch().count();
    const int64_t mb = b->time_since_epoch().count();
    auto months = [](DateTimeMs t) {
        const auto ymd = civil(t);
        return static_cast<int64_t>(static_cast<int>(ymd.year())) * 12 + static_cast<unsigned>(ymd.month()) -
               1;
    };
    // Counts the unit boundaries crossed, not whole units elapsed. From 2020-12-31 to 2021-01-01
    // is 1 year.
    int64_t r = 0;
    switch (*part) {
        case Part::Year:
            r = static_cast<int>(civil(*b).year()) - static_cast<int>(civil(*a).year());
            break;
        case Part::Quarter:
            r = floorDiv(months(*b), 3) - floorDiv(months(*a), 3);
            break;
        case Part::Month:
            r = months(*b) - months(*a);
            break;
        case Part::DayOfYear:
        case Part::Day:
        case Part::Weekday:
            r = dayNumber(*b) - dayNumber(*a);
            break;
        // Weeks turn at Sunday 00:00; day 3 (1970-01-04) was a Sunday.
        case Part::Week:
            // Adding 4 makes the division turn at a Sunday. Day 2 (a Saturday) gives 6/7 = 0 and
            // day 3 gives 7/7 = 1, so Saturday to Sunday is 1 week.
            r = floorDiv(dayNumber(*b) + 4, 7) - floorDiv(dayNumber(*a) + 4, 7);
            break;
        case Part::Hour:
            // floorDiv keeps boundaries correct before 1970, where the millisecond counts are
            // negative.
            r = floorDiv(mb, 3600000) - floorDiv(ma, 3600000);
            break;
        case Part::Minute:
            r = floorDiv(mb, 60000) - floorDiv(ma, 60000);
            break;
        case Part::Second:
            r = floorDiv(mb, 1000) - floorDiv(ma, 1000);
            break;
        case Part::Millisecond:
            r = mb - ma;
            break;
    }
    sqlite3_result_int64(ctx, r);
}

void datepartFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(2, argv)) return sqlite3_result_null(ctx);
    const auto part = argPart(ctx, argv[0], "datepart");
    if (!part) return;
    const auto date = argDate(ctx, argv[1], "datepart");
    if (!date) return;
    const auto day = floor<days>(*date);
    const year_month_day ymd{day};
    const hh_mm_ss<milliseconds> tod{*date - day};
    const sys_days jan1{ymd.year() / January / 1};
    const int64_t dayOfYear = (day - jan1).count() + 1;
    int64_t r = 0;
    switch (*part) {
        case Part::Year:
            r = static_cast<int>(ymd.year());
            break;
        case Part::Quarter:
            r = (static_cast<unsigned>(ymd.month()) - 1) / 3 + 1;
            break;
        case Part::Month:
            r = static_cast<unsigned>(ymd.month());
            break;
        case Part::DayOfYear:
            r = dayOfYear;
            break;
        case Part::Day:
            r = static_cast<unsigned>(ymd.day());
            break;
        case Part::Week:
            // January 1 is always week 1, and each week starts on a Sunday. In a year starting on
            // a Saturday (weekday 6), January 2 gives (1 + 6) / 7 + 1 = 2.
            r = (dayOfYear - 1 + dayOfWeek(jan1.time_since_epoch().count())) / 7 + 1;
            break;
        case Part::Weekday:
            // 1 is Sunday and 7 is Saturday.
            r = dayOfWeek(day.time_since_epoch().count()) + 1;
            break;
        case Part::Hour:
            r = tod.hours().count();
            break;
        case Part::Minute:
            r = tod.minutes().count();
            break;
        case Part::Second:
            r = tod.seconds().count();
            break;
        case Part::Millisecond:
            r = tod.subseconds().count();
            break;
    }
    sqlite3_result_int64(ctx, r);
}

template <bool Left>
void leftRightFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(2, argv)) return sqlite3_result_null(ctx);
    const char* fn = Left ? "left" : "right";
    const auto nValue = argNumber(ctx, argv[1], fn);
    if (!nValue) return;
    // Values between -1 and 0 pass this test and are cut to 0, giving an empty text.
    if (*nValue <= -1)
        return fail(ctx, std::string("Invalid length parameter passed to the ") + fn + " function.");
    const auto n = static_cast<int64_t>(*nValue);
    const std::string_view s = argText(argv[0]);
    if (Left) {
        // A length past the end keeps the whole text.
        const std::string_view r = s.substr(0, byteOfChar(s, n));
        sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    } else {
        const int64_t count = charCount(s);
        // For example, the right 2 of "héllo" skips 5 - 2 = 3 characters and gives "lo".
        const std::string_view r = s.substr(byteOfChar(s, count > n ? count - n : 0));
        sqlite3_result_text(ctx, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    }
}

void strFn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const auto number = argNumber(ctx, argv[0], "str");
    if (!number) return;
    int64_t length = 10, decimals = 0;
    if (argc >= 2) {
        const auto l = argNumber(ctx, argv[1], "str");
        if (!l) return;
        // Clamped before the cast so it cannot overflow. formatStr then rejects -1, and the result
        // becomes NULL.
        length = static_cast<int64_t>(std::fmax(-1.0, std::fmin(*l, 1e9)));
    }
    if (argc >= 3) {
        const auto d = argNumber(ctx, argv[2], "str");
        if (!d) return;
        decimals = static_cast<int64_t>(std::fmax(-1.0, std::fmin(*d, 1e9)));
    }
    const auto r = formatStr(*number, length, decimals);
    if (r)
        resultText(ctx, *r);
    else
        sqlite3_result_null(ctx);
}

// `x` rounded half away from zero to `d` decimals, written with exactly d decimals.
std::string fixedHalfAway(double x, int d) {
    // If the scaled value is not finite, the value is written unrounded.
    const double scale = std::pow(10.0, d);
    double r = x;
    if (std::isfinite(x * scale)) r = std::round(x * scale) / scale;
    if (r == 0) r = 0;  // no "-0"
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, d);
    if (res.ec != std::errc()) return std::string(400, '*');
    return std::string(buf, res.ptr);
}

}  // namespace

bool isDatePartName(std::string_view name) {
    return parsePart(name).has_value();
}

std::optional<std::string> formatStr(double number, int64_t length, int64_t decimals) {
    // Anything rejected here becomes NULL in strFn.
    if (length < 1 || length > 8000 || decimals < 0) return std::nullopt;
    if (!std::isfinite(number)) return std::string(static_cast<size_t>(length), '*');
    // Decimals are capped at 16 and dropped one at a time until the text fits. For example,
    // 123.456 with length 5 and 2 decimals gives "123.46" (6 characters, too long), then "123.5".
    for (int d = static_cast<int>(decimals > 16 ? 16 : decimals);; --d) {
        const std::string s = fixedHalfAway(number, d);
        if (static_cast<int64_t>(s.size()) <= length) {
            return std::string(static_cast<size_t>(length) - s.size(), ' ') + s;
        }
        // When even the whole number does not fit, the result is length stars. For example, 123456
        // with length 3 gives "***".
        if (d == 0) return std::string(static_cast<size_t>(length), '*');
    }
}

void registerTsqlFunctions(sqlite3* db) {
    constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    constexpr int kNow = SQLITE_UTF8 | SQLITE_INNOCUOUS;
    struct Fn {
        const char* name;
        int nArg;
        int flags;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    // charindex and str appear once per arity and share one C function, which reads argc. The left
    // and right functions are registered under the names tsql_left and tsql_right.
    static constexpr Fn kFunctions[] = {
        {"concat", -1, kPure, concatFn},
        {"len", 1, kPure, lenFn},
        {"charindex", 2, kPure, charindexFn},
        {"charindex", 3, kPure, charindexFn},
        {"getdate", 0, kNow, getdateFn},
        {"getutcdate", 0, kNow, getutcdateFn},
        {"dateadd", 3, kPure, dateaddFn},
        {"datediff", 3, kPure, datediffFn},
        {"datepart", 2, kPure, datepartFn},
        {"tsql_left", 2, kPure, leftRightFn<true>},
        {"tsql_right", 2, kPure, leftRightFn<false>},
        {"str", 1, kPure, strFn},
        {"str", 2, kPure, strFn},
        {"str", 3, kPure, strFn},
    };
    for (const auto& f : kFunctions) {
        sqlite3_create_function_v2(db, f.name, f.nArg, f.flags, nullptr, f.fn, nullptr, nullptr, nullptr);
    }
}

}  // namespace tarvolen::core::db
