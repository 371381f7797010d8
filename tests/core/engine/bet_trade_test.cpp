// Bet-step and trade functions on a fresh database.

#include <gtest/gtest.h>

#include "core/engine/expression_functions.h"
#include "expr_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

// Runs the bet and trade functions on ExprDb's database, using its helpers addTrade, addBet, sql
// and conn.
class BetTrade : public ExprDb {};

// The status number read from a step's bets. Every case puts its bets on its own step of the one
// trade, so rows added by earlier cases, which stay in the database, never mix into a later step.
TEST_F(BetTrade, StatusNumbersFollowTheStepsBets) {
    const int64_t t = addTrade(1, 1, 1, "O");
    struct Case {
        int step;
        std::vector<Bet> bets;
        const char* status;
    } cases[] = {
        {2, {}, "0.0"},
        {3, {{.status = "N", .requiredSize = 10}}, "1.0"},
        {4, {{.status = "U", .requiredSize = 10, .size = 4}}, "3.0"},
        {5, {{.status = "U", .requiredSize = 10, .size = 9.99}}, "4.0"},
        {6, {{.status = "M", .requiredSize = 10, .size = 4}}, "2.0"},
        {7, {{.status = "U", .requiredSize = 10}}, "2.0"},
        {8, {{.status = "C", .requiredSize = 10, .deleted = 1}}, "5.0"},
        {9, {{.status = "M", .requiredSize = 10, .size = 10}, {.status = "S", .requiredSize = 5}}, "6.0"},
        // a deleted newest row in status N still reads as "recorded"
        {10, {{.status = "M", .requiredSize = 10, .size = 10}, {.status = "N", .deleted = 1}}, "1.0"},
        // two live rows: 6 + 4 matched of 6 + 4 required
        {11,
         {{.status = "M", .requiredSize = 6, .size = 6}, {.status = "M", .requiredSize = 4, .size = 4}},
         "4.0"},
    };
    // b is a copy, so giving it the trade and step leaves the table of cases as written.
    for (auto& c : cases) {
        for (auto b : c.bets) {
            b.trade = t;
            b.nbet = c.step;
            addBet(b);
        }
        // sql returns the function's value as text; the function gives a real, so statuses read
        // "1.0" and not "1".
        EXPECT_EQ(sql("fn_BetProperty(" + std::to_string(t) + ", " + std::to_string(c.step) + ", 'status')"),
                  c.status)
            << "step " << c.step;
    }
    EXPECT_EQ(sql("fn_BetProperty(0, 1, 'status')"), "0.0");  // no trade yet: no bet
}

// Three bets on step 1, the third deleted: matched_size is 10 + 5 = 15 and required_size 10 + 20 =
// 30, so the deleted row's 99 counts nowhere, and remaining_size is 30 - 15 = 15.
TEST_F(BetTrade, StepProperties) {
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t,
            .nbet = 1,
            .bidType = "L",
            .status = "M",
            .requiredSize = 10,
            .requiredPrice = 3.0,
            .size = 10,
            .price = 3.1,
            .originalSize = 12,
            .originalPrice = 2.9});
    addBet({.trade = t,
            .nbet = 1,
            .bidType = "L",
            .status = "P",
            .requiredSize = 20,
            .requiredPrice = 3.2,
            .size = 5,
            .price = 3.2,
            .originalSize = 25,
            .originalPrice = 3.3});
    addBet({.trade = t,
            .nbet = 1,
            .bidType = "B",
            .status = "C",
            .requiredSize = 99,
            .requiredPrice = 9,
            .size = 0,
            .deleted = 1});
    const std::string T = std::to_string(t);
    struct {
        const char* prop;
        const char* value;
    } cases[] = {
        {"bid_type", "1.0"},          {"avg_price", "3.13"},      {"matched_size", "15.0"},
        {"original_price", "2.9"},    {"original_size", "12.0"},  {"required_price", "3.2"},
        {"required_size", "30.0"},    {"remaining_size", "15.0"}, {"MATCHED_SIZE ", "15.0"},
        {"no_such_property", "NULL"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sql("fn_BetProperty(" + T + ", 1, '" + c.prop + "')"), c.value) << c.prop;
    }
    // a trade with no bets of the step; trade 0; a trade that does not exist
    EXPECT_EQ(sql("fn_BetProperty(" + T + ", 2, 'matched_size')"), "0.0");
    EXPECT_EQ(sql("fn_BetProperty(" + T + ", 2, 'avg_price')"), "NULL");
    EXPECT_EQ(sql("fn_BetProperty(" + T + ", 2, 'bid_type')"), "NULL");
    EXPECT_EQ(sql("fn_BetProperty(0, 1, 'matched_size')"), "NULL");
    EXPECT_EQ(sql("fn_BetProperty(999, 1, 'required_size')"), "NULL");
    EXPECT_EQ(sql("fn_BetProperty(NULL, 1, 'status')"), "NULL");
    // The C++ forms return optionals, nullopt where SQL gives NULL.
    EXPECT_EQ(fn_BetProperty(*conn, t, 1, "avg_price"), 3.13);
    EXPECT_EQ(fn_BetProperty(*conn, 0, 1, "matched_size"), std::nullopt);
}

TEST_F(BetTrade, AveragePriceOfUnmatchedBetsIsZero) {
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t, .status = "U", .requiredSize = 10, .requiredPrice = 3, .size = 0, .price = 0});
    EXPECT_EQ(sql("fn_BetProperty(" + std::to_string(t) + ", 1, 'avg_price')"), "0.0");
}

// Both bets keep their default step and are read as step 1. 'place' gives the first row's
// placement time, and 'Match' is accepted in any case. The matched date of the second row is not
// used for 'Match'.
TEST_F(BetTrade, BetDateTimes) {
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t, .status = "U", .data = "2026-12-12 10:00:01.500"});
    addBet({.trade = t,
            .status = "M",
            .data = "2026-12-12 11:00:00.000",
            .matchedDate = "2026-12-12 11:00:05.000"});
    const std::string T = std::to_string(t);
    EXPECT_EQ(sql("fn_BetDateTime(" + T + ", 1, 'place')"), "2026-12-12 10:00:01.500");
    EXPECT_EQ(sql("fn_BetDateTime(" + T + ", 1, 'Match')"),
              "2111-01-01 00:00:00.000");  // first row not matched
    EXPECT_EQ(sql("fn_BetDateTime(" + T + ", 2, 'place')"), "NULL");
    EXPECT_EQ(sql("fn_BetDateTime(" + T + ", 1, 'other')"), "NULL");
    EXPECT_EQ(fn_BetDateTime(*conn, t, 1, "place"), "2026-12-12 10:00:01.500");
}

// Step 1 backs 10 at 4.0 and 30 at 2.0, with 50 at 9.0 deleted: back_size is 10 + 30 = 40 and
// back_avg_price (40 + 60) / 40 = 2.5. The lay of step 2 matched nothing, so lay_size and
// lay_avg_price are 0.0. The trade's own profit is unset and reads 0.0.
TEST_F(BetTrade, TradeProperties) {
    const int64_t t = addTrade(1, 1, 1, "O", std::nullopt);
    addBet({.trade = t, .bidType = "B", .status = "M", .requiredSize = 10, .size = 10, .price = 4.0});
    addBet({.trade = t, .bidType = "B", .status = "M", .requiredSize = 30, .size = 30, .price = 2.0});
    addBet({.trade = t,
            .bidType = "B",
            .status = "C",
            .requiredSize = 50,
            .size = 50,
            .price = 9.0,
            .deleted = 1});
    addBet({.trade = t, .nbet = 2, .bidType = "L", .status = "U", .requiredSize = 20, .size = 0, .price = 0});
    addBet(
        {.trade = t, .nbet = 2, .bidType = "L", .status = "P", .requiredSize = 20, .size = 0, .deleted = 1});
    const std::string T = std::to_string(t);
    struct {
        const char* prop;
        const char* value;
    } cases[] = {{"unmatched_bets", "2.0"}, {"profit", "0.0"},   {"back_size", "40.0"},
                 {"back_avg_price", "2.5"}, {"lay_size", "0.0"}, {"lay_avg_price", "0.0"},
                 {"other", "NULL"}};
    for (auto& c : cases) EXPECT_EQ(sql("fn_TradeProperty(" + T + ", '" + c.prop + "')"), c.value) << c.prop;

    // A trade with no bets: its profit -3.456 is given to two places, and a bet figure is NULL
    // rather than 0.0.
    const int64_t bare = addTrade(1, 1, 1, "O", -3.456);
    EXPECT_EQ(sql("fn_TradeProperty(" + std::to_string(bare) + ", 'profit')"), "-3.46");
    EXPECT_EQ(sql("fn_TradeProperty(" + std::to_string(bare) + ", 'back_size')"), "NULL");
    EXPECT_EQ(sql("fn_TradeProperty(999, 'profit')"), "NULL");
    EXPECT_EQ(fn_TradeProperty(*conn, t, "back_size"), 40.0);
}

// A back of 10 at 3.0 and a profit target of 2: the lay size given, 12, equals the backed 10 plus
// the 2. The side letter ignores case.
TEST_F(BetTrade, SizeToProfitClosesTheTrade) {
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t, .bidType = "B", .status = "M", .requiredSize = 10, .size = 10, .price = 3.0});
    const std::string T = std::to_string(t);
    EXPECT_EQ(sql("fn_SizeToProfit(" + T + ", 2, 'l')"), "12.0");
    EXPECT_EQ(sql("fn_SizeToProfit(" + T + ", 2, 'L')"), "12.0");
    EXPECT_EQ(sql("fn_SizeToProfit(" + T + ", 2, 'b')"), "NULL");  // no lay bet to close
    // A target of 2.004 gives the same 12.0 as 2.
    EXPECT_EQ(fn_SizeToProfit(*conn, t, 2.004, "l"), 12.0);
}

TEST_F(BetTrade, PriceToProfitOnTheLadder) {
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t, .bidType = "B", .status = "M", .requiredSize = 10, .size = 10, .price = 3.0});
    addBet(
        {.trade = t, .nbet = 2, .bidType = "L", .status = "M", .requiredSize = 10, .size = 10, .price = 2.0});
    const std::string T = std::to_string(t);
    // back 10 @ 3.0: a lay for a profit of 2 at 30 / 12 = 2.5
    EXPECT_EQ(sql("fn_PriceToProfit(" + T + ", 2, 'l')"), "2.5");
    // 30 / 13 = 2.3077 -> rounded up onto the ladder 2.32
    EXPECT_EQ(sql("fn_PriceToProfit(" + T + ", 3, 'l')"), "2.32");
    // lay 10 @ 2.0: a back for a profit of 2 at (20 + 2) / 8 = 2.75 -> 2.76
    EXPECT_EQ(sql("fn_PriceToProfit(" + T + ", 2, 'b')"), "2.76");
    // With a profit of -10 the divisor, the back stake plus the profit as in 30 / 12 and 30 / 13
    // above, is 10 - 10 = 0, and the function gives NULL.
    EXPECT_EQ(sql("fn_PriceToProfit(" + T + ", -10, 'l')"), "NULL");  // divisor 0
    EXPECT_EQ(sql("fn_PriceToProfit(999, 2, 'l')"), "NULL");
    EXPECT_EQ(fn_PriceToProfit(*conn, t, 2, "l"), 2.5);
}

// Seven trades, two in the archive table. 'OCFS' with 0 elsewhere finds O, F and both archived S
// rows, 4, leaving out the deleted C and the trades of another strategy or market. 'fo' and 'S'
// show status letters ignore case, and a strategy or market of 0 counts any. The last argument 1
// or 2 counts two of the four and 3 gives NULL.
TEST_F(BetTrade, TradeCountUnitesLiveAndArchiveUnlessOnlyOpenOrClosed) {
    const int64_t r = 7, s = 3;
    addTrade(r, 1, s, "O", 5);
    addTrade(r, 2, s, "F", -2);
    addTrade(r, 1, s, "C", 0, 1);   // deleted
    addTrade(r, 1, s + 1, "O", 1);  // another strategy
    addTrade(r + 1, 1, s, "O", 1);  // another market
    addTrade(r, 1, s, "S", 4, 0, "tbl_Trades_old", 900);
    addTrade(r, 2, s, "s", -1, 0, "tbl_Trades_old", 901);
    struct {
        const char* args;
        const char* value;
    } cases[] = {
        {"7, 0, 3, 'OCFS', 0", "4.0"}, {"7, 0, 3, 'OF', 0", "2.0"},    {"7, 0, 3, 'fo', 0", "2.0"},
        {"7, 0, 3, 'O', 0", "1.0"},    {"7, 0, 3, 'S', 0", "2.0"},     {"7, 1, 3, 'OCFS', 0", "2.0"},
        {"7, 0, 0, 'O', 0", "2.0"},    {"0, 0, 3, 'O', 0", "2.0"},     {"7, 0, 3, 'OCFS', 1", "2.0"},
        {"7, 0, 3, 'OCFS', 2", "2.0"}, {"7, 0, 3, 'OCFS', 3", "NULL"}, {"7, 0, 3, 'C', 0", "0.0"},
    };
    for (auto& c : cases) EXPECT_EQ(sql(std::string("fn_TradeCount(") + c.args + ")"), c.value) << c.args;
    EXPECT_EQ(fn_TradeCount(*conn, r, 0, s, "OCFS", 0), 4.0);
}

}  // namespace
}  // namespace tarvolen::core::engine::test
