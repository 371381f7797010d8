// The Masaniello plan and the price ladder of one runner.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/db/connection.h"
#include "core/records/ladder.h"
#include "core/records/masaniello.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

using core::Decimal;
using core::records::fun_tbl_MasanielloRound;

// Every expected amount goes through the same fromDouble conversion as the plan's own figures, so
// a value such as 49.99 is compared as the Decimal that conversion yields.
Decimal D(double v) {
    return Decimal::fromDouble(v);
}

// One hand-worked plan: outcomes holds one character per game ('1' won, '0' lost), side is 'b' or
// 'l', and wins of events is the target. A row with size 0 and result "-" is a game the plan no
// longer stakes, as in the first case once its one needed win has come.
struct PlanCase {
    const char* what;
    const char* outcomes;
    char side;
    double price;
    int wins, events;
    // Per row: size, result, net win, capital.
    std::vector<std::tuple<double, const char*, double, double>> rows;
};

TEST(Masaniello, PlansByHand) {
    const PlanCase cases[] = {
        {"back, won then lost", "10", 'b', 3, 1, 2, {{40, "Won", 80, 180}, {0, "-", 0, 180}}},
        {"back, lost then won: the same end (F(1, 2, 3) = 1.8)",
         "01",
         'b',
         3,
         1,
         2,
         {{40, "Lost", -40, 60}, {60, "Won", 120, 180}}},
        {"lay at 3 (back-equivalent 1.5), won then lost",
         "10",
         'l',
         3,
         1,
         2,
         {{12.5, "Won", 12.5, 112.5}, {0, "-", 0, 112.5}}},
        {"lay, lost then won", "01", 'l', 3, 1, 2, {{12.5, "Lost", -25, 75}, {37.5, "Won", 37.5, 112.5}}},
        {"a stake cut to cents, not rounded (150 x 0.333333 = 49.99995)",
         "101",
         'b',
         2,
         2,
         3,
         {{50, "Won", 50, 150}, {49.99, "Lost", -49.99, 100.01}, {100, "Won", 100, 200.01}}},
        {"wins equal to events stake the whole capital",
         "11",
         'b',
         2,
         2,
         2,
         {{100, "Won", 100, 200}, {200, "Won", 200, 400}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a capital of 100. Back at 3, won then lost: a stake of 40 wins 40
        // x (3 - 1) = 80, so the capital is 180. Lay at 3: a stake of 12.5 lost costs 12.5 x (3 -
        // 1) = 25, leaving 75, and then 37.5 won brings the capital to 112.5.
        const auto plan = fun_tbl_MasanielloRound(c.outcomes, D(100), c.wins, c.events, D(c.price), c.side);
        // In every case the plan has one row per outcome character, including games after the
        // target is reached.
        ASSERT_EQ(plan.size(), c.rows.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            const auto& [size, result, net, capital] = c.rows[i];
            // Games are numbered from 1 in plan order.
            EXPECT_EQ(plan[i].game, int(i) + 1);
            EXPECT_EQ(plan[i].bidType, c.side == 'b' ? "Back" : "Lay");
            EXPECT_EQ(plan[i].size, D(size)) << i;
            EXPECT_EQ(plan[i].result, result) << i;
            EXPECT_EQ(plan[i].netWin, D(net)) << i;
            EXPECT_EQ(plan[i].capital, D(capital)) << i;
        }
    }
    // A start of 100 and an end of 180 give a net profit of 80 and 80 / 100 x 100 = 80 percent.
    const auto totals = core::records::MasanielloTotalsOf(D(100), D(180));
    EXPECT_EQ(totals.netProfit, D(80));
    EXPECT_EQ(totals.roiPercent, D(80));
}

// Ten losses come first and ten wins last, so the needed 10 wins arrive only in the final ten
// games; the capital still ends above the starting 1000.
TEST(Masaniello, TwentyEventsAtOnceAndFiguresBeyondRangeRefused) {
    const std::string outcomes = "00000000001111111111";
    const auto plan = fun_tbl_MasanielloRound(outcomes, D(1000), 10, 20, D(2), 'b');
    ASSERT_EQ(plan.size(), 20u);
    EXPECT_GT(plan.back().capital, D(1000));
    // A price of 1000 with 5 wins would need factors far beyond the numbers held.
    EXPECT_THROW((void)fun_tbl_MasanielloRound("11111", D(100), 5, 5, D(1000), 'b'), std::overflow_error);
    // A target of zero wins is refused as an invalid argument, not an overflow.
    EXPECT_THROW((void)fun_tbl_MasanielloRound("1", D(100), 0, 1, D(2), 'b'), std::invalid_argument);
}

TEST(Masaniello, CapitalAsTyped) {
    std::string why;
    // Blanks around the number are dropped.
    EXPECT_EQ(core::records::ParseMasanielloCapital(" 100 ", '.', &why), D(100));
    EXPECT_EQ(core::records::ParseMasanielloCapital("100,5", ',', &why), D(100.5));
    EXPECT_EQ(core::records::ParseMasanielloCapital("100.5", '.', &why), D(100.5));
    // Each of these texts is refused with the same message, the one naming thousands separators,
    // including the empty text and the exponent form.
    for (const char* refused : {"1,000", "1.000,5", "", "abc", "1e3", "12.5.1"}) {
        why.clear();
        EXPECT_FALSE(core::records::ParseMasanielloCapital(refused, '.', &why)) << refused;
        EXPECT_NE(why.find("thousands separators"), std::string::npos) << refused;
    }
    // With ',' as the decimal sign, the dot in "1.000" is refused as a thousands separator.
    EXPECT_FALSE(core::records::ParseMasanielloCapital("1.000", ',', &why));
    // Zero and negative amounts parse as numbers but get their own message.
    for (const char* refused : {"0", "-5", "0.00"}) {
        EXPECT_FALSE(core::records::ParseMasanielloCapital(refused, '.', &why)) << refused;
        EXPECT_EQ(why, "The capital must be greater than 0.");
    }
    // Lowest price first. Steps of 0.01 from 1.01 to 2 fill indices 0 to 99, steps of 0.02 up to 3
    // reach index 149, and steps of 0.05 up to 4 reach index 169.
    const auto prices = core::records::MasanielloPriceTexts();
    ASSERT_EQ(prices.size(), 350u);
    EXPECT_EQ(prices.front(), "1.01");
    EXPECT_EQ(prices[9], "1.1");
    EXPECT_EQ(prices[99], "2");
    EXPECT_EQ(prices[169], "4");
    EXPECT_EQ(prices.back(), "1000");
}

// Unlike the Masaniello texts, ladder prices keep two decimals in the band below 20 ("19.50"), and
// the step is 0.5 below 20 and 1 above it.
TEST(Ladder, EveryPriceHighestFirstWithTheStoredLevels) {
    FreshDatabase fresh;
    auto db = fresh.open();
    // QuotaBF is each runner's last traded price: 3.5 for runner 7 and 4.0 for runner 8.
    db->exec("INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, QuotaBF) VALUES (1, 7, 3.5), (1, 8, 4.0)");
    auto rows = core::records::fun_tbl_Ladder(*db, 1, 7);
    ASSERT_EQ(rows.size(), 350u);
    EXPECT_EQ(rows.front().price, "1000");
    EXPECT_EQ(rows.back().price, "1.01");
    // price2 holds the number, and price holds its text.
    EXPECT_DOUBLE_EQ(rows.back().price2, 1.01);
    int at20 = -1;
    for (int i = 0; i < 350; ++i)
        if (rows[size_t(i)].price == "20") at20 = i;
    ASSERT_GE(at20, 0);
    EXPECT_EQ(rows[size_t(at20) + 1].price, "19.50");
    EXPECT_EQ(rows[size_t(at20) - 1].price, "21");
    for (const auto& r : rows) {
        EXPECT_EQ(r.back + r.lay + r.matched, 0);  // nothing stored yet
        EXPECT_FALSE(r.lp);                        // nor a level at the last traded price
    }

    // The second level of runner 7 has NULL amounts. Runner 8's row sits at the same price, but
    // its 999s must not appear on runner 7's ladder.
    db->exec(
        "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available, "
        "Total_Amount_Matched) VALUES (1, 7, 3.5, 120, 80, 1500), (1, 7, 3.45, 30, NULL, NULL), "
        "(1, 8, 3.5, 999, 999, 999)");
    rows = core::records::fun_tbl_Ladder(*db, 1, 7);
    int with = 0;
    for (const auto& r : rows) {
        if (r.price == "3.50") {
            EXPECT_EQ(r.back, 120);
            EXPECT_EQ(r.lay, 80);
            EXPECT_EQ(r.matched, 1500);
            // LP is set only on the level at the runner's last traded price, 3.5.
            EXPECT_EQ(r.lp, 3.5);
        } else if (r.price == "3.45") {
            EXPECT_EQ(r.back, 30);
            // A NULL amount is shown as 0.
            EXPECT_EQ(r.lay, 0);
            EXPECT_FALSE(r.lp);
        } else {
            EXPECT_FALSE(r.lp) << r.price;
        }
        if (r.back + r.lay + r.matched > 0) ++with;
    }
    // Only the two stored levels of runner 7 carry amounts.
    EXPECT_EQ(with, 2);
    // The other runner's last price (4) has no level stored: no LP anywhere.
    for (const auto& r : core::records::fun_tbl_Ladder(*db, 1, 8)) EXPECT_FALSE(r.lp) << r.price;
    // LadderKey gives the same two-decimal text the ladder rows carry in this band.
    EXPECT_EQ(core::records::LadderKey(19.5), "19.50");
}

}  // namespace
}  // namespace tarvolen::test
