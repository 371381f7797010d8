// Date texts: reading, writing and local/UTC conversion with the real offset.

#include "core/db/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tarvolen::core::db {
namespace {

std::string reformat(std::string_view text) {
    auto t = parseDateTime(text);
    return t ? formatDateTime(*t) : "invalid";
}

TEST(DateTime, ReadsTheAcceptedForms) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"2024-03-05 07:08:09.012", "2024-03-05 07:08:09.012"},
        {"2024-03-05 07:08:09", "2024-03-05 07:08:09.000"},
        {"2024-03-05 07:08", "2024-03-05 07:08:00.000"},
        {"2024-03-05", "2024-03-05 00:00:00.000"},
        {" 2024-03-05 ", "2024-03-05 00:00:00.000"},
        {"20240305", "2024-03-05 00:00:00.000"},
        {"2024-03-05T07:08:09.5Z", "2024-03-05 07:08:09.500"},
        {"2024-03-05T07:08:09.123456Z", "2024-03-05 07:08:09.123"},
        {"2024-02-29 23:59:59.999", "2024-02-29 23:59:59.999"},
        {"0001-01-01", "0001-01-01 00:00:00.000"},
        {"9999-12-31 23:59:59.999", "9999-12-31 23:59:59.999"},
        {"7:05", "1900-01-01 07:05:00.000"},
        {"23:59:59.9", "1900-01-01 23:59:59.900"},
        {"2023-02-29", "invalid"},
        {"2024-13-01", "invalid"},
        {"2024-01-01 24:00", "invalid"},
        {"2024-01-01 10:60", "invalid"},
        {"2024-1-1", "invalid"},
        {"2024-01-01 10:00:00.", "invalid"},
        {"2024-01-01x", "invalid"},
        {"", "invalid"},
        {"soon", "invalid"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reformat(c.text), c.expected) << c.text;
    }
}

DateTimeMs at(const char* text) {
    return *parseDateTime(text);
}

TEST(DateTime, ConvertsWithTheOffsetOfThatInstant) {
    setenv("TZ", "Europe/London", 1);
    tzset();
    const struct {
        const char* utc;
        const char* local;
    } pairs[] = {
        {"2024-01-15 12:00:00.250", "2024-01-15 12:00:00.250"},  // winter: UTC+0
        {"2024-07-15 12:00:00.250", "2024-07-15 13:00:00.250"},  // summer: UTC+1
        {"2024-03-31 00:59:59.999", "2024-03-31 00:59:59.999"},  // last instant before the change
        {"2024-03-31 01:00:00.000", "2024-03-31 02:00:00.000"},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(formatDateTime(utcToLocal(at(p.utc))), p.local) << p.utc;
        EXPECT_EQ(formatDateTime(localToUtc(at(p.local))), p.utc) << p.local;
    }
    // 01:30 happens twice on 27 October: the first (summer) one is taken.
    EXPECT_EQ(formatDateTime(localToUtc(at("2024-10-27 01:30"))), "2024-10-27 00:30:00.000");
    // 01:30 on 31 March never happens: read as if the clock had not moved yet.
    EXPECT_EQ(formatDateTime(localToUtc(at("2024-03-31 01:30"))), "2024-03-31 01:30:00.000");

    setenv("TZ", "Asia/Kathmandu", 1);  // not a whole hour
    tzset();
    EXPECT_EQ(formatDateTime(utcToLocal(at("2024-01-01 00:00"))), "2024-01-01 05:45:00.000");
    EXPECT_EQ(formatDateTime(localToUtc(at("2024-01-01 05:45"))), "2024-01-01 00:00:00.000");
}

// The cache of offsets converts as utcToLocal does, through changes at whole hours, at half hours
// (Lord Howe's summer time moves by 30 minutes) and within an hour (Kathmandu's move to +5:45).
TEST(DateTime, TheCachedConversionMatchesOneByOne) {
    const struct {
        const char* zone;
        const char* from;  // UTC, around a change
    } cases[] = {
        {"Europe/London", "2024-03-30 22:00"},       {"Europe/London", "2024-10-26 22:00"},
        {"Australia/Lord_Howe", "2024-04-06 12:00"}, {"Australia/Lord_Howe", "2024-10-05 12:00"},
        {"Asia/Kathmandu", "1985-12-31 16:00"},  // +5:30 to +5:45 at 18:30 UTC, within an hour
    };
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        UtcToLocalCache cached;
        // Every 7 seconds over six hours, and a second time from the filled cache.
        for (int pass = 0; pass < 2; ++pass)
            for (int s = 0; s < 6 * 3600; s += 7) {
                const DateTimeMs t =
                    at(c.from) + std::chrono::seconds(s) + std::chrono::milliseconds(s % 1000);
                ASSERT_EQ(formatDateTime(cached(t)), formatDateTime(utcToLocal(t))) << c.zone << " " << s;
            }
    }
    setenv("TZ", "Europe/London", 1);
    tzset();
}

}  // namespace
}  // namespace tarvolen::core::db
