/*
 * Tests the fixed-point rounding helpers, the price ladder table, and the C++ tick and percent
 * helpers that move along it. It then checks that the SQL functions and the vw_Ladder view,
 * installed by running the install script on a fresh database, give the same answers as the C++
 * table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/base/decimal.h"
#include "core/db/connection.h"
#include "core/engine/price_ladder.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace tarvolen::core::engine {
namespace {

// round2 rounds a half away from zero, even for 2.675 and 1.005, whose binary doubles fall just
// below the half. trunc2 drops digits toward zero, so -1.239 becomes -1.23. Decimal division keeps
// six places, so 10 / 3 gives 3.333333, and dividing by a default-constructed Decimal throws
// std::domain_error.
TEST(Decimal, RoundsAsDecimalsDo) {
    EXPECT_DOUBLE_EQ(round2(2.675), 2.68);
    EXPECT_DOUBLE_EQ(round2(-2.675), -2.68);
    EXPECT_DOUBLE_EQ(round2(1.005), 1.01);
    EXPECT_DOUBLE_EQ(trunc2(0.57), 0.57);
    EXPECT_DOUBLE_EQ(trunc2(-1.239), -1.23);
    EXPECT_DOUBLE_EQ(round6(0.1234565), 0.123457);
    EXPECT_DOUBLE_EQ((Decimal::fromDouble(0.1) + Decimal::fromDouble(0.2)).toDouble(), 0.3);
    EXPECT_DOUBLE_EQ((Decimal::fromDouble(10) / Decimal::fromDouble(3)).toDouble(), 3.333333);
    EXPECT_THROW(Decimal::fromInt(1) / Decimal(), std::domain_error);
}

// The ladder holds prices as integer hundredths: index 0 is 101 (1.01) and index 99 is 200. From
// index 100 the steps are 2 (202), and the last entry is 100000 (1000.00). The loop proves the
// values rise strictly, so a position on the ladder and a price map one-to-one.
TEST(PriceLadder, HasThreeHundredFiftyPricesInBands) {
    EXPECT_EQ(kPriceLadder.front(), 101);
    EXPECT_EQ(kPriceLadder[99], 200);
    EXPECT_EQ(kPriceLadder[100], 202);
    EXPECT_EQ(kPriceLadder[150], 305);
    EXPECT_EQ(kPriceLadder[260], 11000);
    EXPECT_EQ(kPriceLadder.back(), 100000);
    for (size_t i = 1; i < kPriceLadder.size(); ++i) EXPECT_LT(kPriceLadder[i - 1], kPriceLadder[i]);
}

// A price off the ladder snaps in the direction of the move before ticks are counted. For example,
// 2.01 with 0 or +1 snaps up to 2.02 (giving 2.02 or 2.04), and with -1 snaps down to 2.00 (giving
// 1.99). Results clamp to 1.01..1000, and a missing price acts as 1000 for 0 and as 1.01 for a
// move down.
TEST(PriceLadder, TickAdd) {
    struct Case {
        std::optional<double> odd;
        int incr;
        double want;
    } cases[] = {{2.00, 1, 2.02},  {2.01, 0, 2.02},         {2.01, 1, 2.04},          {2.01, -1, 1.99},
                 {3.00, -1, 2.98}, {1000, 5, 1000},         {1.01, -3, 1.01},         {1001, 0, 1000},
                 {0.5, 0, 1.01},   {std::nullopt, 0, 1000}, {std::nullopt, -1, 1.01}, {1.01, 349, 1000},
                 {2.005, 0, 2.02}, {4.05, 0, 4.10}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(fn_TickAdd(c.odd, c.incr), c.want) << c.odd.value_or(-1) << " " << c.incr;
}

// fn_TickDiff counts ladder steps from the first price to the second, so 1.01 to 1000 is 349 and
// 2.00 to 3.00 is 50 steps of 0.02. The cases show fn_PercAdd scaling the part of the price above
// 1: 3.00 + 10% is 1 + 2 × 1.1 = 3.20, clamped to the ladder. fn_PercDiff is the plain relative
// change: 2 to 3 is +50%. A start of 0 gives no value.
TEST(PriceLadder, TickDiffPercAddPercDiff) {
    EXPECT_DOUBLE_EQ(fn_TickDiff(1.01, 1000), 349);
    EXPECT_DOUBLE_EQ(fn_TickDiff(1000, 1.01), -349);
    EXPECT_DOUBLE_EQ(fn_TickDiff(2.00, 3.00), 50);
    EXPECT_DOUBLE_EQ(fn_TickDiff(3.00, 3.00), 0);
    EXPECT_DOUBLE_EQ(fn_TickDiff(2.01, 2.01), -1);  // no ladder price inside
    EXPECT_DOUBLE_EQ(*fn_PercAdd(3.00, 10), 3.20);
    EXPECT_DOUBLE_EQ(*fn_PercAdd(3.00, -50), 2.00);
    EXPECT_DOUBLE_EQ(*fn_PercAdd(10.00, -100), 1.01);
    EXPECT_DOUBLE_EQ(*fn_PercAdd(5.00, 12.5), 5.50);
    EXPECT_DOUBLE_EQ(*fn_PercAdd(900, 100), 1000);
    EXPECT_FALSE(fn_PercAdd(std::nullopt, 10));
    EXPECT_DOUBLE_EQ(*fn_PercDiff(2.00, 3.00), 50.00);
    EXPECT_DOUBLE_EQ(*fn_PercDiff(4.00, 2.00), -50.00);
    EXPECT_FALSE(fn_PercDiff(0, 2.00));
}

// Builds a database the way a first start does, then calls the SQL-side functions. A NULL price
// into fn_TickDiff yields NULL, while fn_TickAdd treats NULL like the C++ nullopt.
TEST(PriceLadder, SqlFunctionsAndView) {
    test::TempDir dir("tarvolen-ladder");
    db::OpenOptions options;
    options.create = true;
    auto db = db::Connection::open((dir.path() / "t.db").string(), options);
    startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
    for (const auto& block : startup::LoadInstallScript())
        db->exec(startup::FillPlaceholders(block.text, values));
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT fn_TickAdd(2.01, 0)"), 2.02);
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT fn_TickAdd(NULL, 0)"), 1000);
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT fn_TickDiff(1.01, 1000)"), 349);
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT fn_PercAdd(3, 10)"), 3.2);
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT fn_PercDiff(2, 3)"), 50);
    EXPECT_FALSE(db->queryDouble("SELECT fn_TickDiff(NULL, 2)"));
    EXPECT_EQ(*db->queryInt("SELECT count(*) FROM vw_Ladder"), 350);
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT min(odd) FROM vw_Ladder"), 1.01);
    EXPECT_DOUBLE_EQ(*db->queryDouble("SELECT max(odd) FROM vw_Ladder"), 1000);
    // The view and the functions hold the same ladder.
    auto& st = db->cached("SELECT ct, odd FROM vw_Ladder ORDER BY ct");
    // ct is 1-based, hence the -1. Each odd is scaled to hundredths with llround, so float noise
    // such as 2.0199999 still compares equal to the integer table.
    while (st.step())
        EXPECT_EQ(std::llround(st.getDouble(1) * 100), kPriceLadder[st.getInt(0) - 1]) << st.getInt(0);
}

}  // namespace
}  // namespace tarvolen::core::engine
