/*
 * Checks how an engine evaluation opens new trades. Each test builds a strategy through the
 * EngineTest fixture, adjusts its step settings with setStep, runs evaluate() and reads back
 * tbl_Trades, tbl_Bets, tbl_SysRetrieve2 and tbl_Strategies to compare with expected rows. The
 * cases cover the rows and jobs a placed entry writes, how runner order and several opening steps
 * choose the runner, the betting time window before the start and in play, signed and zero stakes,
 * missing prices, manual inputs, manual triggers and the default money rules. Looping tests delete
 * what the previous case wrote before building a fresh strategy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"

namespace tarvolen::test {
namespace {

// Returns the horse of every trade in row-id order, so a test checks both which runners got a
// trade and the order they were opened in.
std::vector<int64_t> tradeHorses(core::db::Connection& db) {
    std::vector<int64_t> v;
    auto st = db.prepare("SELECT ID_Horse FROM tbl_Trades ORDER BY ID");
    while (st.step()) v.push_back(st.getInt64(0));
    return v;
}

TEST_F(EngineTest, PlacedEntryOpensTradeAndBetAndQueuesItsPlacement) {
    const int64_t s = strategy(base());
    setStep(s, 1, "place_max_back_price = 3");  // runner 1 (2.50) only
    evaluate();
    ASSERT_EQ(count("SELECT count(*) FROM tbl_Trades"), 1);
    ASSERT_EQ(count("SELECT count(*) FROM tbl_Bets"), 1);
    auto t = db->prepare(
        "SELECT Status, ID_Horse, ID_Strategy, Racedate, market_type, event_type, competition, market_name, "
        "Liability, Persistence_Back, Persistence_lay, note, id_race_horse FROM tbl_Trades");
    ASSERT_TRUE(t.step());
    EXPECT_EQ(t.getText(0), "O");
    EXPECT_EQ(t.getInt64(1), 1);
    EXPECT_EQ(t.getInt64(2), s);
    EXPECT_EQ(t.getText(3), "2030-01-01 15:00:00.000");
    EXPECT_EQ(t.getText(4), "WIN");
    EXPECT_EQ(t.getText(5), "Horse Racing");
    EXPECT_EQ(t.getText(6), "GB");
    EXPECT_EQ(t.getText(7), "Ascot 1st Jan");
    // A 2.00 back stake is expected to show as a liability of -2.
    EXPECT_DOUBLE_EQ(t.getDouble(8), -2);
    EXPECT_EQ(t.getText(9), "lapse");
    EXPECT_TRUE(t.isNull(10));
    // The note is one log line ending in a carriage return: clock time, step 1, market and
    // selection ids, persistence, resolved and requested bid side, size, computed price and the
    // runner's best back price.
    EXPECT_EQ(t.getText(11),
              "14:55:00:000 1 Throttl PlaceBet(1) BFMrktID=1.234 BFSelID=11 EventDT=15:00:00:000 InplayDT= "
              "Pers=lapse BidType=b (b) Size=2.00 Price=2.01 best_back_price=2.50\r");
    // The trade points at the runner by its tbl_Races_Horses row id, looked up here for race 1,
    // horse 1.
    EXPECT_EQ(t.getInt64(12),
              *db->queryInt("SELECT ID FROM tbl_Races_Horses WHERE ID_Race = 1 AND ID_Horse = 1"));

    auto b = db->prepare(
        "SELECT ID, Status, nBet, RequiredSize, OriginalSize, RequiredPrice, OriginalPrice, OrderType, "
        "BidType, "
        "noTrig, SkipThrottle, MarketID, BFSelectionID, Persistence, CheckMode FROM tbl_Bets");
    ASSERT_TRUE(b.step());
    // Kept to match the placement job queued for this bet below.
    const int64_t bet = b.getInt64(0);
    EXPECT_EQ(b.getText(1), "N");
    EXPECT_EQ(b.getInt(2), 1);
    EXPECT_DOUBLE_EQ(b.getDouble(3), 2);
    EXPECT_DOUBLE_EQ(b.getDouble(4), 2);
    EXPECT_DOUBLE_EQ(b.getDouble(5), 2.02);  // rounded up onto the ladder
    EXPECT_DOUBLE_EQ(b.getDouble(6), 2.01);  // as computed
    EXPECT_EQ(b.getText(7), "LIMIT");
    EXPECT_EQ(b.getText(8), "b");
    EXPECT_EQ(b.getInt(9), 0);
    EXPECT_EQ(b.getInt(10), 1);
    EXPECT_EQ(b.getText(11), "1.234");
    EXPECT_EQ(b.getText(12), "11");
    EXPECT_EQ(b.getText(13), "lapse");
    EXPECT_TRUE(b.isNull(14));

    // The placement job carries the bet id as text and sits on queue 16 + id % 16; for example,
    // bet id 5 goes to queue 21 and bet id 16 to queue 16.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'placeOrders' AND parameters = "
                    "CAST(?1 AS TEXT) AND queue = 16 + ?1 % 16",
                    bet),
              1);
    // Exactly one placement job in total, so the entry queues no placement for any other runner.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'placeOrders'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'PlayWav' AND parameters = 'bet'"),
              1);
    // count() reads a single integer here: the strategy's request counter and its open-trade
    // counter are each expected at 1 after one entry.
    EXPECT_EQ(count("SELECT Ct_Req FROM tbl_Strategies WHERE ID = ?", s), 1);
    EXPECT_EQ(count("SELECT Open_Trades FROM tbl_Strategies WHERE ID = ?", s), 1);
    // The fixture counts calls to its returns calculation; one entry gives one call.
    EXPECT_EQ(calcReturnsCalls, 1);
    EXPECT_EQ(lastStake.nbet, 1);  // the stake of the step named by price_bet_ref
}

TEST_F(EngineTest, RunnersAreTakenInTheStepsOrderEmptiesFirstAscending) {
    // A fourth runner is added so that each ordering has a runner whose sort value is empty or
    // lowest, and the expected lists show it first when ascending and last when descending.
    db->exec("INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (4, '14', 'Four')");
    addRunner(1, 4, std::nullopt, 5.0);
    // number_index = 5 - ID_Horse numbers horses 1 to 4 as 4, 3, 2, 1. The CASE has no ELSE, so
    // horse 4 gets a NULL rating; as text '100' < '90' < '95', which gives 4, 2, 1, 3.
    db->exec(
        "UPDATE tbl_Races_Horses SET number_index = 5 - ID_Horse, Rating = CASE ID_Horse WHEN 1 THEN '90' "
        "WHEN 2 THEN '100' WHEN 3 THEN '95' END");
    struct Case {
        const char* order;
        std::vector<int64_t> horses;
    } cases[] = {
        {"Order by Price", {4, 1, 2, 3}},
        {"Order by Price DESC", {3, 2, 1, 4}},
        {"Order by Number", {4, 3, 2, 1}},
        {"Order by Rating", {4, 2, 1, 3}},  // compared as text
        {"None", {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // Each case starts without trades or strategies, so only that case's order is seen.
        db->exec("DELETE FROM tbl_Trades; DELETE FROM tbl_Strategies_defs; DELETE FROM tbl_Strategies;");
        const int64_t s = strategy(base());
        setStep(s, 1, std::string("runner_order_criteria = '") + c.order + "'");
        evaluate();
        EXPECT_EQ(tradeHorses(*db), c.horses) << c.order;
    }
}

// With several steps able to open a trade, the first (step, runner) pair by the
// steps' runner order wins, not the best runner of the first step with any.
TEST_F(EngineTest, EntryTakesTheFirstPairAcrossAllOpeningSteps) {
    // Each case gives the order criterion, the back-price filter of each step, the
    // only_first_bet_trigs_trade flag, and the single horse and step number expected to open the
    // one trade.
    struct Case {
        const char* order;
        const char *step1, *step2;  // the back-price range each step admits
        const char* onlyFirstOpens;
        int64_t horse;
        int nBet;
    } cases[] = {
        // step 1 admits only the 6.0 runner, step 2 only the 2.5 one
        {"Order by Price", "place_min_back_price = 5", "place_max_back_price = 3", "n", 1, 2},
        {"Order by Price DESC", "place_max_back_price = 3", "place_min_back_price = 5", "n", 3, 2},
        {"Order by Price", "place_min_back_price = 5", "place_max_back_price = 3", "y", 3, 1},
    };
    for (const auto& c : cases) {
        db->exec(
            "DELETE FROM tbl_Bets; DELETE FROM tbl_Trades; DELETE FROM tbl_Strategies_defs; DELETE FROM "
            "tbl_Strategies;");
        Doc d = base();
        // Single trade per market lets only one pair open; step 2 gets its own bid, order, size,
        // condition and persistence so it can place at all.
        d.set("bets_per_market_criteria", "Single trade per market").set("total_bets", "2");
        d.set("bid_type", "BACK", 2).set("order_type", "Limit", 2).set("bet_size", "2", 2);
        d.set("place_condition", "1 = 1", 2).set("persistence", "lapse", 2);
        const int64_t s = strategy(d);
        // Both steps share the order and the flag and differ only in their price filter.
        // Ascending: step 2's 2.5 runner (horse 1) precedes step 1's 6.0 runner, so horse 1 opens
        // with nBet 2. Descending: step 2's 6.0 runner (horse 3) comes first. With 'y' only step 1
        // may open, so horse 3 with nBet 1.
        for (int n : {1, 2})
            setStep(s, n,
                    std::string("runner_order_criteria = '") + c.order + "', only_first_bet_trigs_trade = '" +
                        c.onlyFirstOpens + "', " + (n == 1 ? c.step1 : c.step2));
        evaluate();
        EXPECT_EQ(tradeHorses(*db), std::vector<int64_t>{c.horse}) << c.order << " " << c.onlyFirstOpens;
        // count() reads the single bet's step number.
        EXPECT_EQ(count("SELECT nBet FROM tbl_Bets"), c.nBet) << c.order << " " << c.onlyFirstOpens;
    }
}

TEST_F(EngineTest, TimeWindowCountsFromTheStartOrTheOff) {
    const int64_t s = strategy(base());
    // The window runs from ten minutes before the 15:00 start up to the start, both ends included:
    // 14:45 is too early, 14:50 to 15:00 place, and 15:00:01 is past it.
    setStep(s, 1, "betting_time_range_lower = '-00:10:00', betting_time_range_upper = '00:00:00'");
    struct Case {
        core::Clock::TimePoint at;
        bool places;
    } cases[] = {{At(14, 45), false},
                 {At(14, 50), true},
                 {At(14, 55), true},
                 {At(15, 0), true},
                 {At(15, 0, 1), false}};
    for (const auto& c : cases) {
        db->exec("DELETE FROM tbl_Trades");
        // The fixture clock is moved before each evaluation; trades are cleared so each time is
        // judged alone.
        clock.t = c.at;
        evaluate();
        EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades") > 0, c.places);
    }
    // In play: counted from the moment the market went in play; not yet in play counts as 0 seconds.
    setStep(s, 1,
            "market_status = 'Inplay', betting_time_range_lower = '00:00:05', betting_time_range_upper = ''");
    db->exec("DELETE FROM tbl_Trades");
    clock.t = At(15, 1);
    evaluate();
    // At 15:01 the market has no in-play time yet, which counts as 0 seconds, below the 5-second
    // lower bound.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
    // In play from 15:00:50, the clock at 15:01 gives 10 seconds, so all three runners open a
    // trade.
    db->exec("UPDATE tbl_Races_Horses SET in_play_datestamp = '2030-01-01 15:00:50.000'");
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 3);
}

TEST_F(EngineTest, SignSideLaysANegativeStakeAndAZeroStakeRefusesTheRunner) {
    const int64_t s = strategy(base());
    setStep(s, 1, "bidtype = '*', runner_order_criteria = 'Order by Price'");
    // A negative stake asks for a lay of its size; 0 refuses the runner.
    stakeFn = [](const core::engine::StakeArgs& a) -> std::optional<double> {
        if (a.horseId == 1) return 0;  // capital protection
        return -5;
    };
    evaluate();
    // Horse 1 is refused, so only horses 2 and 3 open, in ascending price order.
    EXPECT_EQ(tradeHorses(*db), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Bets WHERE BidType = 'l' AND RequiredSize = 5"), 2);
    // The note shows the resolved side l next to the requested '*', with the stake's absolute
    // size.
    EXPECT_NE(text("SELECT note FROM tbl_Trades WHERE ID_Horse = ?", 2).find(" BidType=l (*) Size=5.00 "),
              std::string::npos);
    // The stake function sees the step's side as written, before the sign resolves it.
    EXPECT_EQ(lastStake.bidType, "*");
}

TEST_F(EngineTest, EntryWithoutPriceOrOfAHedgeStepPlacesNothing) {
    const int64_t s = strategy(base());
    // No price means no entry at all.
    price = std::nullopt;
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
    price = 2.0;
    // A hedge step with a zero stake has nothing to hedge and opens no trade.
    setStep(s, 1, "bidtype = 'h'");
    stake = 0;  // no trade, no hedge stake
    evaluate();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
}

TEST_F(EngineTest, ManualInputsServeOneTrade) {
    const int64_t s = strategy(base());
    setStep(s, 1,
            "place_max_back_price = 3, OrderType = 'Manual Input', place_persistence = 'Manual Input', "
            "clear_input_oncreate = 'n', place_remove_check_oncreate = 'y', place_closetrade_oncreate = 'y'");
    // The runner's per-strategy row holds the manual inputs; the 'persist' in CustomValue1c is
    // what the bet's persistence is expected to become.
    db->execute(
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected, CustomValue1, "
        "CustomValue1b, CustomValue1c, CustomValue2, CustomValue2b, CustomValue3) VALUES (1, 1, ?, 1, 3.5, "
        "4, "
        "'persist', 1, 0, 7)",
        s);
    evaluate();
    // The Manual Input order type from this row is expected to give MARKET_ON_CLOSE.
    EXPECT_EQ(text("SELECT OrderType FROM tbl_Bets"), "MARKET_ON_CLOSE");
    EXPECT_EQ(text("SELECT Persistence FROM tbl_Bets"), "persist");
    // place_closetrade_oncreate = 'y' leaves the new trade at status F.
    EXPECT_EQ(text("SELECT Status FROM tbl_Trades"), "F");
    // Even with clear_input_oncreate = 'n', the CustomValue1 columns are cleared and the runner
    // deselected, while CustomValue3 keeps 7.
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE CustomValue1 IS NULL AND CustomValue1b "
              "IS NULL AND CustomValue1c IS NULL AND CustomValue3 = 7 AND Selected = 0"),
        1);
    // After the placement line the note gains the close-trade line and then the remove-check line,
    // in that order.
    const std::string note = text("SELECT note FROM tbl_Trades");
    EXPECT_NE(
        note.find(
            "BidType=b (b) Size=2.00 Price=2.01 best_back_price=2.50\r14:55:00:000 1 Throttl "
            "PlaceBet closetrade_oncreate\r14:55:00:000 1 Throttl PlaceBet place_remove_check_oncreate\r"),
        std::string::npos)
        << note;
}

TEST_F(EngineTest, StrategiesOnManualTriggerActOnlyOnATriggeredMarket) {
    const int64_t s = strategy(base());
    db->execute("UPDATE tbl_Strategies SET manual_trigger = 'Y' WHERE ID = ?", s);
    evaluate();
    // With manual_trigger set, a plain evaluation opens nothing.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
    // Triggering race 1 and running the loop makes the strategy act on that market: one trade per
    // runner.
    core::engine::RaceTrigger(*db, 1);
    runLoop();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 3);
    // An inactive strategy ignores the trigger.
    db->execute("UPDATE tbl_Strategies SET Active = 0 WHERE ID = ?", s);
    db->exec("DELETE FROM tbl_Trades");
    core::engine::RaceTrigger(*db, 1);
    runLoop();
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Trades"), 0);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

TEST_F(EngineTest, EntryWithTheSystemsOwnPriceAndStakeRules) {
    // Switches to the system's own price and stake rules instead of the fixture's.
    core::engine::SetDefaultMoneyRules();
    const int64_t s = strategy(base());
    setStep(s, 1, "place_max_back_price = 3, price_criteria = 'Fixed price', price_adjust = 2.01");
    evaluate();
    auto b = db->prepare("SELECT RequiredPrice, OriginalPrice, RequiredSize, BidType FROM tbl_Bets");
    // On failure the strategy's PlaceError is printed to show why nothing was placed.
    ASSERT_TRUE(b.step()) << text("SELECT PlaceError FROM tbl_Strategies WHERE ID = ?", s);
    // The fixed price 2.01 is kept as the original and rounded up to 2.02 as the required price.
    EXPECT_DOUBLE_EQ(b.getDouble(0), 2.02);
    EXPECT_DOUBLE_EQ(b.getDouble(1), 2.01);
    EXPECT_DOUBLE_EQ(b.getDouble(2), 2);
    EXPECT_EQ(b.getText(3), "b");
    EXPECT_FALSE(b.step());
    // Only the sign of the liability is checked under these rules.
    EXPECT_LT(*db->queryDouble("SELECT Liability FROM tbl_Trades"), 0);
}

}  // namespace
}  // namespace tarvolen::test
