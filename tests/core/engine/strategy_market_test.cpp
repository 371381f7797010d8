// Strategy, market and runner functions on a fresh database.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/db/datetime.h"
#include "core/db/tsql_rewriter.h"
#include "core/engine/expr_statements.h"
#include "core/engine/expression_functions.h"
#include "expr_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

// The fixture adds nothing to ExprDb. The sql helper returns each result as text, so reals print
// as '12.35', integers as '2' and NULL as 'NULL'.
class StrategyMarket : public ExprDb {};

// The lookup ignores case and trailing spaces and takes the lowest ID among the matching names.
// 'Beta' and 'beta' both match 'BETA', and Beta was added first, so its ID answers. An unknown
// name gives -1.
TEST_F(StrategyMarket, StrategyIdTakesTheLowestIdOfAName) {
    addStrategy("Alpha");
    const int64_t beta = addStrategy("Beta");
    addStrategy("beta");
    EXPECT_EQ(sql("fn_StrategyId('BETA')"), std::to_string(beta));
    EXPECT_EQ(sql("fn_StrategyId('Beta  ')"), std::to_string(beta));
    EXPECT_EQ(sql("fn_StrategyId('Gamma')"), "-1");
    // The C++ entry point gives the same answer as the SQL function.
    EXPECT_EQ(fn_StrategyId(*conn, "beta"), beta);
}

// Capital is the capital expression 200 plus NetPL 12.345, rounded to two places: 212.35. Balance
// adds liability -20 to that (192.345 → 192.35). historical_net_profit is TotalPL 100 plus
// TotalBFTaxes -4.25, which gives 95.75.
TEST_F(StrategyMarket, StrategyColumnsAndCounts) {
    const int64_t s =
        addStrategy("S",
                    "NetPL, liability, Ct, Ct_Req, Ct_Total, Ct_OK, Ct_OK_Total, Today_Trades, "
                    "Today_Trades_Win, Today_Profit,"
                    " Win_Row_Trades, Lose_Row_Trades, Win_Row_Reset, Lose_Row_Reset, TotalPL, TotalBFTaxes",
                    "12.345, -20, 5, 7, 50, 3, 30, 2, 1, 4.5, 1, 2, 3, 4, 100, -4.25");
    capitalExpressions()[s] = "200";
    // Of the three trades, statuses O and N count as active and S does not, so active_trades is 2.
    addTrade(1, 1, s, "O");
    addTrade(1, 2, s, "N");
    addTrade(1, 3, s, "S");
    const std::string S = std::to_string(s);
    struct {
        const char* prop;
        const char* value;
    } cases[] = {
        {"capital", "212.35"},
        {"initial_capital", "200.0"},
        {"balance", "192.35"},
        {"profit", "12.35"},
        {"liability", "-20.0"},
        {"trades", "5.0"},
        {"settled_trades", "5.0"},
        {"requested_trades", "7.0"},
        {"settled_trades_total", "50.0"},
        {"winning_trades", "3.0"},
        {"winning_trades_total", "30.0"},
        {"active_trades", "2.0"},
        {"today_trades", "2.0"},
        {"today_winning_trades", "1.0"},
        {"today_profit", "4.5"},
        {"winning_trades_row", "1.0"},
        {"losing_trades_row", "2.0"},
        {"winning_reset_row", "3.0"},
        {"losing_reset_row", "4.0"},
        {"historical_net_profit", "95.75"},
        {"nothing", "NULL"},
    };
    // The streamed prop names the failing case. An unknown property gives NULL, not an error.
    for (auto& c : cases)
        EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", '" + c.prop + "')"), c.value) << c.prop;
    // An unknown strategy ID gives NULL.
    EXPECT_EQ(sql("fn_StrategyProperty(999, 'profit')"), "NULL");
    EXPECT_EQ(fn_StrategyProperty(*conn, s, "capital"), 212.35);

    // Empty columns count 0; no capital expression counts 0.
    const int64_t empty = addStrategy("E", "NetPL, liability", "NULL, NULL");
    EXPECT_EQ(sql("fn_StrategyProperty(" + std::to_string(empty) + ", 'balance')"), "0.0");
    EXPECT_EQ(sql("fn_StrategyProperty(" + std::to_string(empty) + ", 'trades')"), "0.0");
}

// Worked value: O's capital is 50 plus NetPL 1, which is 51. S's expression gives 100 * Ct 4 + 51
// = 451, and adding S's own NetPL 10 yields 461.
TEST_F(StrategyMarket, CapitalExpressionMayCallTheLibraryAgain) {
    const int64_t s = addStrategy("S", "NetPL, Ct", "10, 4");
    // The capital expression itself asks the same question of another strategy
    // and of this one: the nested calls must not share a running statement.
    const int64_t other = addStrategy("O", "NetPL", "1");
    capitalExpressions()[other] = "50";
    capitalExpressions()[s] = "100 * fn_StrategyProperty(" + std::to_string(s) +
                              ", 'trades') + fn_StrategyProperty(" + std::to_string(other) + ", 'capital')";
    EXPECT_EQ(sql("fn_StrategyProperty(" + std::to_string(s) + ", 'capital')"), "461.0");
}

// The stored stamp lies 9 minutes 40 seconds before local now, yet the answer is 10. The function
// counts the minute boundaries crossed, not whole elapsed minutes.
TEST_F(StrategyMarket, MinutesSinceLastTradeCountMinuteBoundariesInLocalTime) {
    setClock("2026-12-12 15:30:10.000");
    const auto localNow = db::utcToLocal(*db::parseDateTime("2026-12-12 15:30:10.000"));
    const std::string tenAgo =
        db::formatDateTime(localNow - std::chrono::minutes(10) + std::chrono::seconds(20));
    const int64_t s = addStrategy("S", "Last_Trade_Datestamp", "'" + tenAgo + "'");
    EXPECT_EQ(sql("fn_StrategyProperty(" + std::to_string(s) + ", 'min_since_last_trade')"), "10.0");
    // A strategy with no Last_Trade_Datestamp is measured from 2001-01-01. Dividing by whole
    // minutes matches boundary counting here, because that base sits on a minute boundary.
    const int64_t never = addStrategy("N");
    const auto expected = (localNow - *db::parseDateTime("2001-01-01")) / std::chrono::minutes(1);
    EXPECT_EQ(fn_StrategyProperty(*conn, never, "min_since_last_trade"), static_cast<double>(expected));
}

TEST_F(StrategyMarket, LastBetsAndLastTrade) {
    const int64_t s = addStrategy("S");
    // With no bets at all, the property answers 1.0.
    EXPECT_EQ(sql("fn_StrategyProperty(" + std::to_string(s) + ", 'is_last_bet_partially_matched')"), "1.0");
    // archived bets: the newest by placing time that is not cancelled answers
    addBet({.status = "S",
            .requiredSize = 10,
            .size = 10,
            .strategy = s,
            .profitLoss = 7.5,
            .data = "2026-12-10 10:00:00.000"},
           "tbl_Bets_old", 500);
    // Bet 400 is the newest non-cancelled archived bet (placed Dec 11), even though 500 and 600
    // have higher IDs. Only 4 of its 10 are matched, so it reads as partially matched, with profit
    // -2.
    addBet({.status = "S",
            .requiredSize = 10,
            .size = 4,
            .strategy = s,
            .profitLoss = -2,
            .data = "2026-12-11 10:00:00.000"},
           "tbl_Bets_old", 400);
    // This bet is cancelled, so it is ignored although it was placed last.
    addBet({.status = "C", .requiredSize = 10, .size = 10, .strategy = s, .data = "2026-12-12 10:00:00.000"},
           "tbl_Bets_old", 600);
    addBet(
        {.status = "M", .requiredSize = 5, .size = 5, .price = 3.5, .race = 11, .horse = 21, .strategy = s});
    addBet(
        {.status = "M", .requiredSize = 5, .size = 5, .price = 4.5, .race = 12, .horse = 22, .strategy = s});
    // The unmatched bet is not taken as the last bet. The horse, race and price answers come from
    // the matched bet on race 12.
    addBet({.status = "U", .requiredSize = 5, .price = 9, .race = 13, .horse = 23, .strategy = s});
    addTrade(31, 41, s, "O");
    // The archived trade with ID 10000 wins over the current trade, so the last-trade answers are
    // horse 42 and race 32.
    addTrade(32, 42, s, "S", 1, 0, "tbl_Trades_old", 10000);
    const std::string S = std::to_string(s);
    struct {
        const char* prop;
        const char* value;
    } cases[] = {{"is_last_bet_partially_matched", "1.0"},
                 {"last_bet_profit", "-2.0"},
                 {"last_bet_id_horse", "22.0"},
                 {"last_bet_price", "4.5"},
                 {"last_bet_id_race", "12.0"},
                 {"id_horse_last_trade", "42.0"},
                 {"id_race_last_trade", "32.0"}};
    for (auto& c : cases)
        EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", '" + c.prop + "')"), c.value) << c.prop;
    // Filling bet 400 completely flips the flag to 0.0.
    conn->exec("UPDATE tbl_Bets_old SET Size = 10 WHERE ID = 400");
    EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", 'is_last_bet_partially_matched')"), "0.0");
}

TEST_F(StrategyMarket, MarketProperties) {
    // All timings count boundaries from 14:00:00. A start at 14:10:30 gives 630 seconds and 10
    // minutes. In play since 13:59:50.900 gives 10 seconds. race_delay is StartDateStamp minus
    // Data, which is 30 seconds.
    setClock("2026-12-12 14:00:00.000");
    // A NULL numberOfWinners reads as 1, and the overround is rounded to two places.
    const int64_t r = addRace(
        "Distanza, in_play, numberOfWinners, turnInPlayEnabled, Data, StartDateStamp, in_play_datestamp,"
        " Overround_Back_W, Overround_Lay_W, TAM",
        "1609, 1, NULL, 1, '2026-12-12 14:10:30.000', '2026-12-12 14:11:00.500', '2026-12-12 13:59:50.900',"
        " 101.456, 98.5, 12345");
    const int64_t pending = addRace("Data", "'2026-12-12 15:00:00.000'");
    const int64_t h1 = addHorse(), h2 = addHorse(), h3 = addHorse(), h4 = addHorse();
    // runners counts ACTIVE and WINNER runners, 3 here. The REMOVED runner is left out of that
    // count and of every favourite ranking.
    addRunner(r, h1, "Status, QuotaBF, order_index", "'ACTIVE', 3.5, 2");
    addRunner(r, h2, "Status, QuotaBF, order_index", "'WINNER', 2.0, 3");
    addRunner(r, h3, "Status, QuotaBF, order_index", "'ACTIVE', 8.0, 1");
    addRunner(r, h4, "Status, QuotaBF, order_index", "'REMOVED', 1.5, 4");
    const std::string R = std::to_string(r);
    struct {
        const char* prop;
        int indx;
        std::string value;
    } cases[] = {
        {"distance", 0, "1609.0"},
        {"in_play", 0, "1.0"},
        {"number_of_winners", 0, "1.0"},
        {"turn_in_play_enabled", 0, "1.0"},
        {"seconds_to_the_start", 0, "630.0"},
        {"minutes_to_the_start", 0, "10.0"},
        {"seconds_in_play", 0, "10.0"},
        {"race_delay", 0, "30.0"},
        {"overround_back", 0, "101.46"},
        {"overround_lay", 0, "98.5"},
        {"runners", 0, "3.0"},
        {"tam", 0, "12345.0"},
        {"id_horse_winner", 0, std::to_string(h2) + ".0"},
        {"favourite_by_odd", 1, std::to_string(h2) + ".0"},
        {"favourite_by_odd", 3, std::to_string(h3) + ".0"},
        {"favourite_by_odd", 4, "NULL"},
        {"favourite_by_odd_desc", 1, std::to_string(h3) + ".0"},
        {"favourite_by_bf", 1, std::to_string(h3) + ".0"},
        {"favourite_by_bf_desc", 1, std::to_string(h2) + ".0"},
        {"favourite_by_bf", 0, "NULL"},
        {"whatever", 0, "NULL"},
    };
    // favourite_by_odd ranks by QuotaBF ascending (h2 2.0, h1 3.5, h3 8.0), and favourite_by_bf
    // ranks by order_index (h3, h1, h2). The _desc forms reverse the order. The index is 1-based,
    // and 0 or a position past the end gives NULL.
    for (auto& c : cases) {
        EXPECT_EQ(sql("fn_RaceProperty(" + R + ", '" + c.prop + "', " + std::to_string(c.indx) + ")"),
                  c.value)
            << c.prop << " " << c.indx;
    }
    const std::string P = std::to_string(pending);
    // A race without start or in-play stamps gives race_delay -1. It gives 0 for seconds in play,
    // for the winner and for its unset distance.
    EXPECT_EQ(sql("fn_RaceProperty(" + P + ", 'race_delay', 0)"), "-1.0");
    EXPECT_EQ(sql("fn_RaceProperty(" + P + ", 'seconds_in_play', 0)"), "0.0");
    EXPECT_EQ(sql("fn_RaceProperty(" + P + ", 'id_horse_winner', 0)"), "0.0");
    EXPECT_EQ(sql("fn_RaceProperty(" + P + ", 'distance', 0)"), "0.0");
    // An unknown race ID gives NULL.
    EXPECT_EQ(sql("fn_RaceProperty(999, 'runners', 0)"), "NULL");
    EXPECT_EQ(fn_RaceProperty(*conn, r, "minutes_to_the_start", 0), 10.0);
}

// The window includes both ends and does not wrap past midnight, so 20:00 to 08:00 misses 14:10.
// The last argument shifts by whole hours: with 1 the window 13:00–13:30 matches, and with -1 the
// window 15:00–15:30 does. An unreadable time gives NULL, and results are integers, not reals.
TEST_F(StrategyMarket, RaceTimeBetweenOnTheStartsDay) {
    const int64_t r = addRace("Data", "'2026-12-12 14:10:00.000'");
    const std::string R = std::to_string(r);
    struct {
        const char* args;
        const char* value;
    } cases[] = {
        {"'00:00:00', '23:59:59', 0", "1"}, {"'14:10:00', '14:10:00', 0", "1"},
        {"'14:10:01', '23:00:00', 0", "0"}, {"'20:00:00', '08:00:00', 0", "0"},
        {"'13:00:00', '13:30:00', 1", "1"}, {"'15:00:00', '15:30:00', -1", "1"},
        {"'x', '23:59:59', 0", "NULL"},
    };
    for (auto& c : cases) EXPECT_EQ(sql("fn_RaceTimeBetween(" + R + ", " + c.args + ")"), c.value) << c.args;
    EXPECT_EQ(sql("fn_RaceTimeBetween(999, '00:00:00', '23:59:59', 0)"), "NULL");
    EXPECT_EQ(fn_RaceTimeBetween(*conn, r, "00:00:00", "23:59:59", 0), true);
}

TEST_F(StrategyMarket, RunnersCountAndRunnerMaster) {
    const int64_t r = addRace();
    const int64_t h1 =
        addHorse("RedFlag, BirthYear, Days_Since_Last_Run, Official_Rating", "1, 2019, 21, 88");
    const int64_t h2 = addHorse("RedFlag, BirthYear", "NULL, NULL");
    addRunner(r, h1, "Status, QuotaBF", "'ACTIVE', 2.0");
    addRunner(r, h2, "Status, QuotaBF", "'REMOVED', 3.0");
    addRunner(r, addHorse(), "Status, QuotaBF", "'ACTIVE', 3.02");
    const std::string R = std::to_string(r);
    // Runner status is not filtered and both bounds are inclusive. The active 2.0 and the removed
    // 3.0 fall in [2, 3], while 3.02 does not. With 1 to 1000, all three runners count.
    EXPECT_EQ(sql("fn_RunnersCount(" + R + ", 2, 3)"), "2");
    EXPECT_EQ(sql("fn_RunnersCount(" + R + ", 2.005, 3.014)"), "1");  // bounds rounded to 2.01 and 3.01
    EXPECT_EQ(fn_RunnersCount(*conn, r, 1, 1000), 3);
    const std::string H1 = std::to_string(h1), H2 = std::to_string(h2);
    EXPECT_EQ(sql("fn_HorseProperty(" + H1 + ", 'flag')"), "1.0");
    EXPECT_EQ(sql("fn_HorseProperty(" + H1 + ", 'birth_year')"), "2019.0");
    EXPECT_EQ(sql("fn_HorseProperty(" + H1 + ", 'days_since_last_run')"), "21.0");
    EXPECT_EQ(sql("fn_HorseProperty(" + H1 + ", 'official_rating')"), "88.0");
    // A NULL BirthYear reads as 0.0. An unknown property or an unknown horse gives NULL.
    EXPECT_EQ(sql("fn_HorseProperty(" + H2 + ", 'birth_year')"), "0.0");
    EXPECT_EQ(sql("fn_HorseProperty(" + H2 + ", 'colour')"), "NULL");
    EXPECT_EQ(sql("fn_HorseProperty(99999, 'flag')"), "NULL");
    EXPECT_EQ(fn_HorseProperty(*conn, h1, "official_rating"), 88.0);
}

TEST_F(StrategyMarket, RunnerInMarketProperties) {
    const int64_t r = addRace();
    const int64_t h = addHorse();
    // The cloth number '12A' reads as 12, and starting_price is QuotaBF. rec_back_price 10 reads
    // QuotaBF10, while indexes 7 and 1 give NULL.
    addRunner(
        r, h,
        "QuotaBF, Total_Amount_Matched, Min_PriceW, Max_PriceW, Numero, Draw, Weight, Weight_unit, QuotaBF7,"
        " QuotaBF10",
        "4.2, 1500, 3.9, 4.6, '12A', 5, 140, 'pounds', 7.7, 4.4");
    // Back levels are prices with a back stake, highest first (4.2, then 4.1). Lay levels are
    // prices with a lay stake, lowest first (4.3, then 4.4). The 4.0 row has no stake on either
    // side, so it appears on neither, and back index 3 is NULL.
    addLadder(r, h, 4.1, 100, 0);
    addLadder(r, h, 4.2, 50, 0);
    addLadder(r, h, 4.3, 0, 30);
    addLadder(r, h, 4.4, 0, 60);
    addLadder(r, h, 4.0, 0, 0);
    const std::string RH = std::to_string(r) + ", " + std::to_string(h);
    struct {
        const char* prop;
        int indx;
        const char* value;
    } cases[] = {
        {"back_prices", 1, "4.2"},
        {"back_sizes", 1, "50.0"},
        {"back_prices", 2, "4.1"},
        {"back_prices", 3, "NULL"},
        {"lay_prices", 1, "4.3"},
        {"lay_sizes", 2, "60.0"},
        {"lay_prices", 0, "NULL"},
        {"starting_price", 0, "4.2"},
        {"tam", 0, "1500.0"},
        {"min_matched_price", 0, "3.9"},
        {"max_matched_price", 0, "4.6"},
        {"number", 0, "12.0"},
        {"draw", 0, "5.0"},
        {"weight", 0, "140.0"},
        {"rec_back_price", 10, "4.4"},
        {"rec_back_price", 7, "NULL"},
        {"rec_back_price", 1, "NULL"},
        {"nothing", 0, "NULL"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(sql("fn_RaceHorseProperty(" + RH + ", '" + c.prop + "', " + std::to_string(c.indx) + ")"),
                  c.value)
            << c.prop << " " << c.indx;
    }
    // Side letters ignore case, and 'lay' works as well as 'l'. Any side other than back reads the
    // lay side, as shown by 'x' returning the lay stake 60.
    EXPECT_EQ(sql("fn_GetPrice(" + RH + ", 'B', 2)"), "4.1");
    EXPECT_EQ(sql("fn_GetStake(" + RH + ", 'b', 1)"), "50.0");
    EXPECT_EQ(sql("fn_GetPrice(" + RH + ", 'l', 2)"), "4.4");
    EXPECT_EQ(sql("fn_GetStake(" + RH + ", 'lay', 1)"), "30.0");
    EXPECT_EQ(fn_GetPrice(*conn, r, h, "b", 1), 4.2);
    EXPECT_EQ(fn_GetStake(*conn, r, h, "x", 2), 60.0);
    EXPECT_EQ(fn_RaceHorseProperty(*conn, r, h, "number", 0), 12.0);
    // An unknown runner gives NULL.
    EXPECT_EQ(sql("fn_RaceHorseProperty(" + std::to_string(r) + ", 99999, 'tam', 0)"), "NULL");
}

// Numbers take the leading digits ('1a' → 1, '7b ' → 7) and give 0 when no digit leads. Weights
// show in pounds or kilograms, following the weight_in_kilograms setting. Thus 140 pounds shows as
// 63.5 kg, 63.5 kg shows as 139 pounds, and 50 KG shows as 110 pounds. Units ignore case, 'pound'
// counts as pounds, and stones or a NULL unit give 0.
TEST_F(StrategyMarket, ClothNumbersAndWeights) {
    const int64_t r = addRace();
    struct {
        const char* numero;
        const char* unit;
        double weight;
        const char* number;
        const char* pounds;  // weight_in_kilograms 0
        const char* kilos;   // weight_in_kilograms 1
    } cases[] = {
        {"7", "pounds", 140, "7.0", "140.0", "63.5"}, {"1a", "pound", 140, "1.0", "140.0", "63.5"},
        {"x", "kg", 63.5, "0.0", "139.0", "63.5"},    {"", "stones", 10, "0.0", "0.0", "0.0"},
        {"7b ", "KG", 50, "7.0", "110.0", "50.0"},    {"R1", NULL, 50, "0.0", "0.0", "0.0"},
    };
    std::vector<int64_t> horses;
    for (auto& c : cases) {
        horses.push_back(addHorse());
        // The values are bound as parameters, so the empty Numero and the NULL unit reach the row
        // as they are.
        conn->execute(
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, Weight_unit, Weight) VALUES (?, ?, ?, "
            "?, ?)",
            r, horses.back(), c.numero, c.unit, c.weight);
    }
    for (int kilos = 0; kilos <= 1; ++kilos) {
        // The setting changes between the two passes, and the same rows are read again under each
        // setting.
        conn->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = 'weight_in_kilograms'", kilos);
        for (size_t i = 0; i < horses.size(); ++i) {
            const std::string RH = std::to_string(r) + ", " + std::to_string(horses[i]);
            EXPECT_EQ(sql("fn_RaceHorseProperty(" + RH + ", 'number', 0)"), cases[i].number)
                << cases[i].numero;
            EXPECT_EQ(sql("fn_RaceHorseProperty(" + RH + ", 'weight', 0)"),
                      kilos ? cases[i].kilos : cases[i].pounds)
                << cases[i].weight << " " << (cases[i].unit ? cases[i].unit : "NULL") << " kilos " << kilos;
        }
    }
}

TEST_F(StrategyMarket, WeightOfMoney) {
    const int64_t r = addRace();
    const int64_t h = addHorse(), z = addHorse();
    // The NULL L2_Amount adds nothing, leaving W(L) at the 50 of L1.
    addRunner(r, h, "B1_Amount, B2_Amount, B3_Amount, B4_Amount, B5_Amount, L1_Amount, L2_Amount",
              "100, 100, 100, 100, 100, 50, NULL");
    // z gets a runner row with no amounts, so its WOM is NULL.
    addRunner(r, z);
    // W(B) = 100 * 1.93 = 193, W(L) = 50: 193 / 243 = 0.794...
    EXPECT_EQ(sql("fn_WOM(" + std::to_string(r) + ", " + std::to_string(h) + ")"), "0.79");
    EXPECT_EQ(sql("fn_WOM(" + std::to_string(r) + ", " + std::to_string(z) + ")"), "NULL");
    EXPECT_EQ(fn_WOM(*conn, r, h), 0.79);
}

// The result is the back plus lay stakes at ladder prices inside the range, less your own bets
// still waiting there. At 2.2 the ladder holds 50; less the waiting back 20, that gives 30.
TEST_F(StrategyMarket, StakeDiffTakesOwnUnmatchedStakesOff) {
    const int64_t r = addRace();
    const int64_t h = addHorse();
    addLadder(r, h, 2.2, 0, 50);
    addLadder(r, h, 3.5, 1000, 1000);  // outside the range
    const std::string args = std::to_string(r) + ", " + std::to_string(h) + ", 2, 3";
    EXPECT_EQ(sql("fn_StakeDiff(" + args + ")"), "50.0");
    const int64_t back = addBet(
        {.bidType = "B", .status = "U", .requiredSize = 20, .requiredPrice = 2.2, .race = r, .horse = h});
    // a matched bet and a deleted one are not waiting
    addBet({.bidType = "B",
            .status = "M",
            .requiredSize = 20,
            .requiredPrice = 2.2,
            .size = 20,
            .race = r,
            .horse = h});
    addBet({.bidType = "B",
            .status = "U",
            .requiredSize = 20,
            .requiredPrice = 2.2,
            .deleted = 1,
            .race = r,
            .horse = h});
    EXPECT_EQ(sql("fn_StakeDiff(" + args + ")"), "30.0");
    conn->execute("DELETE FROM tbl_Bets WHERE ID = ?", back);
    // With the back bet deleted, this lay bet asks 40 and has 10 matched, so 30 waits and 50 - 30
    // = 20.
    addBet({.bidType = "L",
            .status = "P",
            .requiredSize = 40,
            .requiredPrice = 2.2,
            .size = 10,
            .race = r,
            .horse = h});
    EXPECT_EQ(sql("fn_StakeDiff(" + args + ")"), "20.0");
    // The bounds work in either order.
    EXPECT_EQ(fn_StakeDiff(*conn, r, h, 3, 2), 20.0);
    // With no ladder rows between 5 and 6, the result is 0.0, not NULL.
    EXPECT_EQ(sql("fn_StakeDiff(" + std::to_string(r) + ", " + std::to_string(h) + ", 5, 6)"), "0.0");
}

// rewriteTsql turns a user's T-SQL condition into SQL this connection runs. The test checks that
// the dbo.-qualified call reaches the registered function and that @id_trade stays a bindable
// name.
TEST_F(StrategyMarket, UsersTsqlReachesTheFunctions) {
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t, .status = "U", .requiredSize = 10, .size = 4});
    auto rw =
        db::rewriteTsql("CASE WHEN (dbo.fn_BetProperty (@id_trade, 1, 'status') <> 0) THEN 1 ELSE 0 END");
    ASSERT_TRUE(rw.ok) << rw.error;
    auto& st = conn->cached("SELECT " + rw.sql);
    st.bind("@id_trade", t);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getInt(0), 1);
    // Resetting the cached statement keeps it from being left mid-step for the next user of the
    // cache.
    st.reset();
}

// Opening a connection adds one expression statement store, and closing it takes that store away
// again.
TEST(ExprStatements, ClosingAConnectionReleasesItsStatements) {
    tarvolen::test::TempDir dir("exprlib");
    const int before = liveExprStatementStores();
    {
        db::OpenOptions options;
        options.create = true;
        auto conn = Connection::open(dir.file("t.db"), options);
        EXPECT_EQ(liveExprStatementStores(), before + 1);
        conn->exec(
            "CREATE TABLE tbl_Horses (ID INTEGER PRIMARY KEY, RedFlag, BirthYear, Days_Since_Last_Run,"
            " Official_Rating)");
        // With an empty tbl_Horses, the lookup yields SQL NULL.
        EXPECT_EQ(conn->queryText("SELECT fn_HorseProperty(1, 'flag')"), std::nullopt);
    }
    EXPECT_EQ(liveExprStatementStores(), before);
    // Really closed: the write-ahead log is checkpointed and removed on the last close.
    EXPECT_FALSE(std::filesystem::exists(dir.file("t.db-wal")));
}

}  // namespace
}  // namespace tarvolen::core::engine::test

namespace tarvolen::core::engine::test {
namespace {

// Each thread reads on its own connection, as the engine's queues do; every
// connection keeps its own statements.
TEST_F(StrategyMarket, ConnectionsOnSeveralThreadsKeepTheirOwnStatements) {
    // Four threads each run 300 rounds on their own connection to the same file. Any wrong answer
    // bumps the atomic counter, which must stay 0. The bet with 4 of 10 matched reads status 3.0.
    const int64_t t = addTrade(1, 1, 1, "O");
    addBet({.trade = t, .status = "U", .requiredSize = 10, .size = 4});
    const int64_t r = addRace();
    const int64_t h = addHorse();
    addLadder(r, h, 2.5, 30, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto mine = Connection::open(dir.file("t.db"));
            for (int k = 0; k < 300; ++k) {
                if (mine->queryDouble("SELECT fn_BetProperty(?, 1, 'status')", t) != 3.0) ++wrong;
                if (fn_GetPrice(*mine, r, h, "b", 1) != 2.5) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tarvolen::core::engine::test

namespace tarvolen::core::engine::test {
namespace {

// Extreme arguments give 0 or NULL instead of failing. As an hour shift, INT64_MAX and INT64_MIN
// move 14:10 out of the day. As a rank, they find no runner.
TEST_F(StrategyMarket, ArgumentsAtTheEdges) {
    const int64_t r = addRace("Data", "'2026-12-12 14:10:00.000'");
    const int64_t h = addHorse();
    addRunner(r, h, "Status, QuotaBF", "'ACTIVE', 1e300");
    addLadder(r, h, 2.0, 10, 10);
    const std::string R = std::to_string(r), RH = R + ", " + std::to_string(h);
    // small is written as an expression so it stays a 64-bit integer, because the bare literal's
    // magnitude does not fit.
    const std::string big = "9223372036854775807", small = "(-9223372036854775807 - 1)";
    EXPECT_EQ(sql("fn_RaceTimeBetween(" + R + ", '00:00:00', '23:59:59', " + big + ")"), "0");
    EXPECT_EQ(sql("fn_RaceTimeBetween(" + R + ", '00:00:00', '23:59:59', " + small + ")"), "0");
    EXPECT_EQ(sql("fn_RaceProperty(" + R + ", 'favourite_by_odd', " + big + ")"), "NULL");
    EXPECT_EQ(sql("fn_RaceProperty(" + R + ", 'favourite_by_odd', " + small + ")"), "NULL");
    EXPECT_EQ(sql("fn_GetPrice(" + RH + ", 'b', " + big + ")"), "NULL");
    // A price of 1e300 prints in exponent form.
    EXPECT_EQ(sql("fn_RaceHorseProperty(" + RH + ", 'starting_price', 0)"), "1.0e+300");
    // The widest double range takes in both sides of the 2.0 ladder row: 10 + 10.
    EXPECT_EQ(sql("fn_StakeDiff(" + RH + ", -1e308, 1e308)"), "20.0");
    // NULL in any argument gives NULL
    for (const char* call :
         {"fn_GetPrice(NULL, 1, 'b', 1)", "fn_StrategyId(NULL)", "fn_TradeCount(1, 1, 1, NULL, 0)",
          "fn_RaceProperty(1, NULL, 0)", "fn_WOM(1, NULL)"}) {
        EXPECT_EQ(sql(call), "NULL") << call;
    }
}

}  // namespace
}  // namespace tarvolen::core::engine::test
