// The clocks' pure rules: pacing, gate, backup hour, cadences.

#include "core/service/clock_rules.h"

#include <gtest/gtest.h>

namespace tarvolen::core::service {
namespace {

TEST(ClockRules, PacingKeepsTheMeanPeriodNearTheBase) {
    struct Case {
        int base, start, end, next;
    } cases[] = {
        {500, 100, 220, 380},    // 120 ms within one second
        {500, 100, 700, 1},      // 600 ms: past the base
        {500, 100, 105, 480},    // 5 ms: at least 20 counted
        {500, 900, 100, 480},    // crossed a second boundary
        {500, 0, 479, 21},       // near the base
        {500, 0, 500, 1},        // exactly the base
        {15000, 0, 999, 14001},  // slowed trigger clock
        {10, 0, 0, 1},           // a base too small never stops the timer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.start << "->" << c.end);
        EXPECT_EQ(NextInterval(c.base, c.start, c.end), c.next);
    }
}

TEST(ClockRules, GateAndTicks) {
    EXPECT_TRUE(ClockGateOpen(0));
    EXPECT_TRUE(ClockGateOpen(4));
    EXPECT_FALSE(ClockGateOpen(5));
    EXPECT_EQ(NextTick(kTickAfterStartOrStop), 0);
}

TEST(ClockRules, BackupHour) {
    EXPECT_FALSE(BackupDue(3, -1, 100000));  // default: never
    EXPECT_TRUE(BackupDue(3, 3, 30));
    EXPECT_FALSE(BackupDue(3, 3, 23));  // done within the day
    EXPECT_FALSE(BackupDue(4, 3, 30));
    EXPECT_TRUE(BackupDue(0, 0, 225000));  // never backed up: counts from 2001
}

TEST(ClockRules, CadencesScaleWithTicksPerMinute) {
    EXPECT_EQ(TicksPerMinute(500), 120);
    EXPECT_EQ(TicksPerMinute(200), 300);
    EXPECT_EQ(TicksPerMinute(5000), 12);
    EXPECT_EQ(TicksPerMinute(0), 300);  // never a zero divisor
    EXPECT_TRUE(Due(0, 7));
    EXPECT_TRUE(Due(14, 7));
    EXPECT_FALSE(Due(15, 7));
    EXPECT_FALSE(Due(0, 0));
    EXPECT_FALSE(Due(0, -1));
}

TEST(ClockRules, CleaningOffsetsAtTheDefaultClock) {
    using V = std::vector<std::string_view>;
    const int64_t n = 120;  // 500 ms
    EXPECT_EQ(CleaningJobsDue(0, n), V{"record_cleaning_4"});
    EXPECT_EQ(CleaningJobsDue(13, n), V{"record_cleaning_3"});
    EXPECT_EQ(CleaningJobsDue(53, n), V{"record_cleaning_3"});
    EXPECT_EQ(CleaningJobsDue(100, n), V{"record_cleaning_2"});
    EXPECT_EQ(CleaningJobsDue(200, n), (V{"record_cleaning_1", "record_cleaning_4"}));
    EXPECT_EQ(CleaningJobsDue(800, n), (V{"record_cleaning_1", "record_cleaning_4"}));
    EXPECT_TRUE(CleaningJobsDue(1, n).empty());
}

}  // namespace
}  // namespace tarvolen::core::service
