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

}  // namespace
}  // namespace tarvolen::core::db
