// The T-SQL functions as users' SQL calls them, through a real SQLite connection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/db/datetime.h"
#include "test_db.h"

namespace tarvolen::core::db {
namespace {

using test::TestDb;

// One row of a function table: an SQL expression and the exact text TestDb::value should give for
// it.
struct Case {
    const char* expr;
    const char* expected;  // "NULL" for NULL
};

// Runs every case on one TestDb made for the call, so cases share a connection but not the
// database of other tests.
void expectAll(const std::vector<Case>& cases) {
    TestDb db;
    for (const auto& c : cases) {
        // The comparison is on text, so a number must match as SQLite prints it; streaming c.expr
        // labels a failure with its row of the table.
        EXPECT_EQ(db.value(c.expr), c.expected) << c.expr;
    }
}

// concat turns NULL into an empty text and numbers into their printed form; len drops trailing
// spaces but counts leading ones; charindex is 1-based and gives 0 for no match or an empty
// needle.
TEST(TsqlFunctions, TextFunctions) {
    // charindex('B', 'abcb', 3) finding 4 shows the search ignores case, and a start of 0 searches
    // from the first character. The escaped cases show lengths and positions count characters, not
    // bytes: the two escaped bytes count once. tsql_left and tsql_right stop at the text's length,
    // tsql_right keeps a trailing space, and a number is read as its digits.
    expectAll({
        {"concat('a', NULL, 'b')", "ab"},
        {"concat(NULL, NULL)", ""},
        {"concat('x', 2, '-', 2.5)", "x2-2.5"},
        {"len('ab  ')", "2"},
        {"len('  ab')", "4"},
        {"len('')", "0"},
        {"len(NULL)", "NULL"},
        {"len('h\xC3\xA9llo')", "5"},
        {"charindex('b', 'abcb')", "2"},
        {"charindex('B', 'abcb', 3)", "4"},
        {"charindex('b', 'abcb', 0)", "2"},
        {"charindex('z', 'abc')", "0"},
        {"charindex('', 'abc')", "0"},
        {"charindex(NULL, 'abc')", "NULL"},
        {"charindex('b', NULL)", "NULL"},
        {"charindex('\xC3\x89', 'caf\xC3\xA9')", "4"},  // É found in café
        {"tsql_left('abcdef', 2)", "ab"},
        {"tsql_left('ab', 5)", "ab"},
        {"tsql_left('h\xC3\xA9llo', 2)", "h\xC3\xA9"},
        {"tsql_left('abc', 0)", ""},
        {"tsql_left(NULL, 1)", "NULL"},
        {"tsql_right('abcdef', 2)", "ef"},
        {"tsql_right('ab ', 2)", "b "},
        {"tsql_right('ab', 9)", "ab"},
        {"tsql_right(12345, 2)", "45"},
    });
}

// str(value, length, decimals) right-aligns the rounded number in `length` characters. With no
// length the width is ten, as str(2.5) shows, and with no decimals it rounds to a whole number. A
// zero length or any NULL argument gives NULL.
TEST(TsqlFunctions, StrFormatsAsTsql) {
    // str(123.45, 6, 1) rounds to 123.5, five characters, padded to six with one space.
    // str(123.45, 2, 2) cannot fit the three whole digits, so it fills the width with asterisks.
    // Negative zero prints as 0 with no sign.
    expectAll({
        {"str(123.45, 6, 1)", " 123.5"},
        {"str(123.45, 2, 2)", "**"},
        {"str(123.45, 4, 2)", " 123"},  // decimals dropped to fit
        {"str(1234.5678, 6, 2)", "1234.6"},
        {"str(999.96, 5, 1)", " 1000"},  // rounding lengthens the whole part
        {"str(2.5)", "         3"},      // half away from zero
        {"str(-2.5)", "        -3"},
        {"str(-0.4)", "         0"},
        {"str(12345678901)", "**********"},
        {"str(7, 3)", "  7"},
        {"str('12.5', 5, 1)", " 12.5"},
        {"str(1, 0)", "NULL"},
        {"str(NULL)", "NULL"},
        {"str(1, NULL)", "NULL"},
    });
}

// datediff counts the boundaries of the part crossed between the two times, not the time elapsed:
// a and b are one millisecond apart, yet every part from day down to millisecond crosses one
// boundary and gives 1.
TEST(TsqlFunctions, DatediffCountsBoundaries) {
    const char* a = "'2024-01-01 23:59:59.999'";
    const char* b = "'2024-01-02 00:00:00.000'";
    TestDb db;
    // Long names, short forms and the capitalised DAY are all accepted, so part names ignore case.
    for (const char* part : {"day", "dd", "d", "hour", "hh", "minute", "mi", "n", "second", "ss", "s",
                             "millisecond", "ms", "DAY"}) {
        EXPECT_EQ(db.value(std::string("datediff('") + part + "', " + a + ", " + b + ")"), "1") << part;
    }
    // Later minus earlier is positive and the reverse negative. A month, quarter or year boundary
    // counts even when only a day apart, and weeks begin on Sunday. The number 0 reads as the base
    // date, ISO T...Z and compact digit forms parse, and a NULL time gives NULL.
    expectAll({
        {"datediff('second', '2024-01-01 00:00:00.000', '2024-01-01 00:00:00.999')", "0"},
        {"datediff('day', '2024-01-01 00:00:00', '2024-01-01 23:59:59.999')", "0"},
        {"datediff('day', '2024-01-02', '2024-01-01 23:59')", "-1"},
        {"datediff('second', '2024-01-01 10:00:00', '2024-01-01 10:01:30.5')", "90"},
        {"datediff('ms', '2024-01-01 10:00:00', '2024-01-01 10:00:01.25')", "1250"},
        {"datediff('month', '2024-01-31', '2024-02-01')", "1"},
        {"datediff('mm', '2024-01-01', '2024-01-31')", "0"},
        {"datediff('m', '2023-11-15', '2024-02-01')", "3"},
        {"datediff('year', '2023-12-31 23:59:59.999', '2024-01-01')", "1"},
        {"datediff('yy', '2024-01-01', '2024-12-31')", "0"},
        {"datediff('yyyy', '2020-06-01', '2024-01-01')", "4"},
        {"datediff('quarter', '2024-03-31', '2024-04-01')", "1"},
        {"datediff('qq', '2024-01-01', '2024-03-31')", "0"},
        {"datediff('q', '2023-12-31', '2024-07-01')", "3"},
        {"datediff('week', '2024-01-06', '2024-01-07')", "1"},  // Saturday to Sunday
        {"datediff('wk', '2024-01-07', '2024-01-13')", "0"},    // Sunday to Saturday
        {"datediff('ww', '2024-01-01', '2024-01-15')", "2"},
        {"datediff('day', 0, '1900-01-02')", "1"},
        {"datediff('minute', '2024-01-01T10:00:00Z', '20240101 11:00')", "60"},
        {"datediff('day', NULL, '2024-01-01')", "NULL"},
    });
}

// dateadd keeps the day of the month where it can and otherwise clamps it to the month's last day,
// so a month after the 31st lands on the 29th of a leap February. The result always carries three
// digits of milliseconds. Adding the day count since 0 to 0 cuts a time back to midnight.
TEST(TsqlFunctions, DateaddAndDatepart) {
    // datepart numbers weekdays from Sunday as 1, and weeks from 1 at the start of the year, the
    // first Sunday opening week 2, which is how the year's last day reads 53. A quarter added to
    // the 30th of November is three months, clamped to the 28th of a non-leap February.
    expectAll({
        {"dateadd('month', 1, '2024-01-31')", "2024-02-29 00:00:00.000"},
        {"dateadd('m', -1, '2024-03-31 08:30')", "2024-02-29 08:30:00.000"},
        {"dateadd('year', 1, '2024-02-29')", "2025-02-28 00:00:00.000"},
        {"dateadd('qq', 1, '2024-11-30')", "2025-02-28 00:00:00.000"},
        {"dateadd('day', -1, '2024-03-01 12:00')", "2024-02-29 12:00:00.000"},
        {"dateadd('wk', 2, '2024-01-01')", "2024-01-15 00:00:00.000"},
        {"dateadd('ms', 1, '2024-01-01 23:59:59.999')", "2024-01-02 00:00:00.000"},
        {"dateadd('hh', 1.9, '2024-01-01 10:00')", "2024-01-01 11:00:00.000"},  // n cut to 1
        {"dateadd('n', -90, '2024-01-01 00:30')", "2023-12-31 23:00:00.000"},
        {"dateadd('s', 30, '2024-01-01 00:00:45.5')", "2024-01-01 00:01:15.500"},
        {"dateadd('day', datediff('day', 0, '2024-05-06 13:14:15'), 0)", "2024-05-06 00:00:00.000"},
        {"dateadd('day', 1, NULL)", "NULL"},
        {"datepart('weekday', '2024-01-07')", "1"},  // Sunday
        {"datepart('dw', '2024-01-06')", "7"},       // Saturday
        {"datepart('w', '2024-01-01')", "2"},        // Monday
        {"datepart('week', '2024-01-01')", "1"},
        {"datepart('wk', '2024-01-07')", "2"},
        {"datepart('ww', '2023-12-31')", "53"},
        {"datepart('dayofyear', '2024-12-31')", "366"},
        {"datepart('quarter', '2024-08-15')", "3"},
        {"datepart('yyyy', '2024-08-15')", "2024"},
        {"datepart('month', '2024-08-15')", "8"},
        {"datepart('d', '2024-08-15')", "15"},
        {"datepart('hour', '2024-08-15 17:04:05.678')", "17"},
        {"datepart('mi', '2024-08-15 17:04:05.678')", "4"},
        {"datepart('ss', '2024-08-15 17:04:05.678')", "5"},
        {"datepart('ms', '2024-08-15 17:04:05.678')", "678"},
    });
}

// Each bad argument raises an SQL error whose message db.error returns. An impossible calendar day
// is refused rather than rolled into the next month, and results outside the supported range are
// refused even when the count only fits after wrapping.
TEST(TsqlFunctions, BadArgumentsAreErrors) {
    TestDb db;
    // The message is compared whole, so any change of wording in the functions needs the same
    // change here.
    const struct {
        const char* expr;
        const char* message;
    } cases[] = {
        {"dateadd('fortnight', 1, '2024-01-01')", "dateadd: unknown date part 'fortnight'"},
        {"datediff('day', 'soon', '2024-01-01')", "datediff: 'soon' is not a date"},
        {"datepart('day', '2024-02-30')", "datepart: '2024-02-30' is not a date"},
        {"dateadd('year', 9000, '2024-01-01')", "dateadd: the result is out of range"},
        {"dateadd('day', -740000, '2024-01-01')", "dateadd: the result is out of range"},
        {"dateadd('year', 4294969320, '2024-01-01')",
         "dateadd: the result is out of range"},  // int wraps to 2024
        {"dateadd('week', 1e18, '2024-01-01')", "dateadd: the result is out of range"},
        {"tsql_left('abc', -1)", "Invalid length parameter passed to the left function."},
        {"str('abc')", "str: 'abc' is not a number"},
    };
    // Every case runs on the one connection: an error from one expression does not stop the next.
    for (const auto& c : cases) {
        EXPECT_EQ(db.error(c.expr), c.message) << c.expr;
    }
}

// getdate reads the program clock and converts it with the process time zone; getutcdate reads the
// same instant without conversion.
TEST(TsqlFunctions, GetdateReadsTheInjectedClock) {
    setenv("TZ", "Europe/London", 1);
    // tzset makes the C library read the TZ just set, so the local conversion uses London's rules
    // for the instant.
    tzset();
    // 2024-07-01 11:22:33.456 UTC is 12:22:33.456 in London (summer time).
    const auto t = std::chrono::sys_days{std::chrono::year{2024} / 7 / 1} + std::chrono::hours(11) +
                   std::chrono::minutes(22) + std::chrono::seconds(33) + std::chrono::microseconds(456789);
    // The clock holds 456789 microseconds; both functions print 456, so the fraction is cut, not
    // rounded up to 457.
    test::FixedClock clock(std::chrono::time_point_cast<Clock::TimePoint::duration>(t));
    // Installed before TestDb is made. EXPECT rather than ASSERT below keeps the clearing at the
    // end reachable when a check fails.
    SetProgramClock(&clock);
    TestDb db;
    EXPECT_EQ(db.value("getdate()"), "2024-07-01 12:22:33.456");
    EXPECT_EQ(db.value("getutcdate()"), "2024-07-01 11:22:33.456");
    // The two functions differ by the one hour of summer time, so datediff counts one hour
    // boundary.
    EXPECT_EQ(db.value("datediff('hour', getutcdate(), getdate())"), "1");
    SetProgramClock(nullptr);
}

}  // namespace
}  // namespace tarvolen::core::db
