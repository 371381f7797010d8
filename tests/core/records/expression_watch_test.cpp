// The expression watcher's checklist on a real database with strategies compiled by the real
// compiler and the engine's own price and stake rules; and the watched expressions.
#include "core/records/expression_watch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/db/datetime.h"
#include "core/engine/throttle.h"
#include "core/strategy/compiler/rules.h"
#include "records_fixture.h"

namespace tarvolen::test {
namespace {

using core::records::ExpressionWatchRow;
using core::records::fun_ExpressionWatch;

class ExpressionWatch : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        core::engine::SetDefaultMoneyRules();  // the engine's own rules
    }
    // A strategy of `steps` steps: step 1 stakes 2, a later step n stakes 2 + n, on the best back
    // price; step 2's place condition is `second`.
    int64_t steps(int steps, const char* onlyFirst = "y", const char* second = "1 = 1") {
        Doc d = base();
        d.set("total_bets", std::to_string(steps));
        for (int n = 2; n <= steps; ++n)
            d.set("bid_type", "BACK", n)
                .set("order_type", "Limit", n)
                .set("bet_size", std::to_string(2 + n), n)
                .set("place_condition", n == 2 ? second : "1 = 1", n)
                .set("persistence", "lapse", n);
        const int64_t s = strategy(d);
        db->execute(
            "UPDATE tbl_Strategies_defs SET price_criteria = 'Best back price +/- ticks', price_adjust = 0, "
            "price_bet_ref = 1, update_option = 'n', only_first_bet_trigs_trade = ? WHERE ID_Strategy = ?",
            std::string(onlyFirst), s);
        return s;
    }
    std::vector<ExpressionWatchRow> watch(int64_t s, int64_t trade = 0, int64_t horse = 1) {
        return fun_ExpressionWatch(*db, 1, horse, s, trade, clock);
    }
    static const ExpressionWatchRow* find(const std::vector<ExpressionWatchRow>& rows, const std::string& d) {
        for (const auto& r : rows)
            if (r.description == d) return &r;
        return nullptr;
    }
    static std::vector<std::string> labels(const std::vector<ExpressionWatchRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.description);
        return out;
    }
    // "value|result" of the row, "<none>" when there is no such row.
    static std::string at(const std::vector<ExpressionWatchRow>& rows, const std::string& d) {
        const auto* r = find(rows, d);
        return r ? r->value.value_or("<null>") + "|" + std::to_string(r->result) : "<none>";
    }
    int64_t openTrade(int64_t s) {
        db->execute(
            "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, note) VALUES (1, 1, ?, 'O', '')",
            s);
        return db->lastInsertRowId();
    }
    void job(int secondsAgo) {
        db->execute("INSERT INTO tbl_SysRetrieve2 (process, Datestamp) VALUES ('placeOrders', ?)",
                    core::db::formatDateTime(core::db::nowLocal(clock) - std::chrono::seconds(secondsAgo)));
    }
};

TEST_F(ExpressionWatch, EntryChecklistOfOneStep) {
    const int64_t s = steps(1);
    const auto rows = watch(s);
    const std::vector<std::string> expected = {
        "GLOBAL Market status",
        "GLOBAL Excluded Market",
        "GLOBAL Abandoned Market",
        "GLOBAL Transactions in this hour (max 4000)",
        "GLOBAL Bet placed in the last minute (max 900)",
        "GLOBAL Daily Stop loss (>= -1000.000000)",
        "GLOBAL Daily Stop Win (<= 10000.000000)",
        "STRATEGY Active",
        "BET 1 Pre-Filter Back price (1.01 -> 1000.00)",
        "BET 1 Pre-Filter Lay price (1.01 -> 1000.00)",
        "BET 1 Pre-Filter Seconds at the start ( -> )",
        "BET 1 Place condition",
        "BET 1 Place Price",
        "BET 1 Place Requested Size",
        "BET 1 Place Approved Size",
        "BET 1 Place BidType",
        "BET 1 Place Persistence",
        "STRATEGY Available capital after bet 1 (>=0)",
        "STRATEGY Liability with bet 1 (>= -999999999.00)",
        "GLOBAL total liability with bet 1 (>=-10000.00)",
    };
    EXPECT_EQ(labels(rows), expected);
    EXPECT_EQ(at(rows, "GLOBAL Market status"), "OPEN|1");
    EXPECT_EQ(at(rows, "BET 1 Pre-Filter Back price (1.01 -> 1000.00)"), "2.50|1");
    EXPECT_EQ(at(rows, "BET 1 Pre-Filter Seconds at the start ( -> )"), "-300|1");
    EXPECT_TRUE(at(rows, "BET 1 Place condition").ends_with("and (1 = 1)|1"))
        << at(rows, "BET 1 Place condition");
    EXPECT_EQ(at(rows, "BET 1 Place Price"), "2.50|1");
    EXPECT_EQ(at(rows, "BET 1 Place Approved Size"), "2.00|1");
    EXPECT_EQ(at(rows, "BET 1 Place BidType"), "BACK|1");
    EXPECT_EQ(at(rows, "BET 1 Place Persistence"), "lapse|1");
    EXPECT_EQ(at(rows, "STRATEGY Available capital after bet 1 (>=0)"), "100.00|1");
    for (const auto& r : rows) {
        EXPECT_EQ(r.idExpression, 0);
        EXPECT_EQ(r.result, 1) << r.description;
    }

    // A reset condition adds its row, which fails once the condition holds and the resets ran out.
    db->execute("UPDATE tbl_Strategies SET ResetCondition = '1 = 1', NumReset = 2, MaxReset = 2 WHERE ID = ?",
                s);
    core::strategy::compiler::ReloadAllRules(*db);
    const auto withReset = watch(s);
    EXPECT_EQ(withReset.size(), 21u);
    EXPECT_EQ(withReset[11].description, "STRATEGY max reset");
    EXPECT_EQ(at(withReset, "STRATEGY max reset"), "2/2|2");
}

TEST_F(ExpressionWatch, EveryStepThatMayOpenATradeHasItsPlaceGroup) {
    const int64_t s = steps(3, "n");
    const auto rows = watch(s);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const auto& r) {
                                return r.description == "GLOBAL Transactions in this hour (max 4000)";
                            }),
              3);
    EXPECT_EQ(rows.size(), 20u + 2 * 10);
    EXPECT_EQ(rows[20].description, "GLOBAL Transactions in this hour (max 4000)");
    EXPECT_EQ(rows[21].description, "BET 2 Place condition");
    // An entry bet of any step takes the stakes of the step named by price_bet_ref, as the engine does.
    EXPECT_EQ(at(rows, "BET 3 Place Approved Size"), "2.00|1");
}

TEST_F(ExpressionWatch, TradeChecksAndTheFollowUpStakeTheEnginePlaces) {
    const int64_t s = steps(3, "y", "1 = 0");
    const int64_t t = openTrade(s);
    // The later steps follow at a fixed price; step 2's condition does not hold.
    db->execute(
        "UPDATE tbl_Strategies_defs SET place_price = '1', price_criteria = 'Fixed price', price_adjust = 3 "
        "WHERE "
        "ID_Strategy = ? AND nBet > 1",
        s);
    db->execute("UPDATE tbl_Strategies SET manual_trigger = 'y' WHERE ID = ?", s);  // no entries

    const auto rows = watch(s, t);
    // Step 1 is not replaced: one row, then its delete check.
    const auto u = std::find_if(rows.begin(), rows.end(),
                                [](const auto& r) { return r.description == "BET 1 Update Option Active"; });
    ASSERT_NE(u, rows.end());
    EXPECT_EQ(u - rows.begin(), 3);  // after the market rows
    EXPECT_EQ(u->value, "0");
    EXPECT_EQ(u->result, 2);
    EXPECT_EQ((u + 1)->description, "BET 1 Delete condition");
    EXPECT_TRUE(at(rows, "BET 2 Place condition").ends_with("and (1 = 0)|2"));
    EXPECT_EQ(at(rows, "BET 3 Place Price"), "3.00|1");
    // A follow-up step's own stake (5 for step 3), not that of step price_bet_ref (2): what the
    // engine then places.
    EXPECT_EQ(at(rows, "BET 3 Place Approved Size"), "5.00|1");
    evaluate();
    const auto placed =
        db->queryDouble("SELECT RequiredSize FROM tbl_Bets WHERE ID_Trade = ? AND nBet = 3", t);
    ASSERT_TRUE(placed);
    EXPECT_EQ(at(rows, "BET 3 Place Approved Size"), core::engine::Money2(*placed) + "|1");
}

TEST_F(ExpressionWatch, UpdateGroupOfAnUnmatchedBet) {
    const int64_t s = steps(2);
    db->execute("UPDATE tbl_Strategies_defs SET update_option = 'y' WHERE ID_Strategy = ?", s);
    const int64_t t = openTrade(s);
    auto rows = watch(s, t);
    EXPECT_EQ(at(rows, "BET 1 Update trade is open"), "O|1");
    EXPECT_EQ(at(rows, "BET 1 Update bet is unmatched"), "<null>|2");  // step 1 has no bet
    EXPECT_EQ(at(rows, "BET 2 Update bet exists"), "N|2");
    db->execute(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "RequiredSize, "
        "RequiredPrice, Status, BidType, noTrig, ID_Strategy, Size) VALUES (1, '1.234', 1, 11, ?, 1, "
        "'LIMIT', 2, "
        "2.5, 'U', 'b', 1, ?, 0)",
        t, s);
    rows = watch(s, t);
    EXPECT_EQ(at(rows, "BET 1 Update bet is unmatched"), "U|1");
    EXPECT_NE(find(rows, "BET 1 Update Price"), nullptr);
    EXPECT_EQ(at(rows, "BET 1 Update Size"), "2.00|1");
    EXPECT_NE(find(rows, "STRATEGY Liability with bet 1 (>= -999999999.00)"), nullptr);
    // An archived trade: not open, so nothing goes beyond the bet row.
    db->execute("DELETE FROM tbl_Bets WHERE ID_Trade = ?", t);
    db->execute("DELETE FROM tbl_Trades WHERE ID = ?", t);
    rows = watch(s, t);
    EXPECT_EQ(at(rows, "BET 1 Update trade is open"), "<null>|2");
    EXPECT_EQ(find(rows, "BET 1 Update condition"), nullptr);
    EXPECT_NE(find(rows, "BET 2 Place Approved Size"), nullptr);
}

TEST_F(ExpressionWatch, BoundariesOfTheChecks) {
    const int64_t s = steps(1);
    const std::string capital = "STRATEGY Available capital after bet 1 (>=0)";
    db->execute("UPDATE tbl_Strategies SET NetPL = -100.009 WHERE ID = ?", s);
    EXPECT_EQ(watch(s)[17].description, capital);
    EXPECT_EQ(watch(s)[17].result, 1);
    db->execute("UPDATE tbl_Strategies SET NetPL = -100.01 WHERE ID = ?", s);
    EXPECT_EQ(at(watch(s), capital), "-0.01|2");

    // Five minutes before the start, written with a leading "-", count -300 seconds.
    setStep(s, 1, "betting_time_range_lower = '-00:05:00', betting_time_range_upper = '00:00:00'");
    const std::string window = "BET 1 Pre-Filter Seconds at the start (-00:05:00 -> 00:00:00)";
    EXPECT_EQ(at(watch(s), window), "-300|1");
    clock.advance(std::chrono::seconds(-1));
    EXPECT_EQ(at(watch(s), window), "-301|2");
    clock.advance(std::chrono::seconds(1));

    // Placements of the last minute: 60 seconds ago counts, 61 does not.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'max_placebet_min'");
    const std::string placed = "GLOBAL Bet placed in the last minute (max 1)";
    job(61);
    EXPECT_EQ(at(watch(s), placed), "0|1");
    job(60);
    EXPECT_EQ(at(watch(s), placed), "1|1");
    job(0);
    EXPECT_EQ(at(watch(s), placed), "2|2");

    // A market the engine would not evaluate fails its rows.
    db->exec("UPDATE tbl_Races SET Excluded = NULL, MarketStatus = 'SUSPENDED' WHERE ID = 1");
    auto rows = watch(s);
    EXPECT_EQ(at(rows, "GLOBAL Market status"), "SUSPENDED|2");
    EXPECT_EQ(at(rows, "GLOBAL Excluded Market"), "<null>|2");
}

TEST_F(ExpressionWatch, SideAndPersistenceAsTheEnginePlacesThem) {
    const int64_t s = steps(1);
    setStep(s, 1, "place_persistence = 'Manual Input'");
    db->execute("INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy) VALUES (1, 1, ?)",
                s);
    EXPECT_EQ(at(watch(s), "BET 1 Place Persistence"), "lapse|1");
    db->execute("UPDATE tbl_Races_Horses_Strategies SET CustomValue1c = 'persist' WHERE ID_Strategy = ?", s);
    EXPECT_EQ(at(watch(s), "BET 1 Place Persistence"), "persist|1");

    // A size-sign step with a negative stake lays.
    Doc d = base();
    d.set("bet_size", "0 - 3", 1);
    ASSERT_EQ(core::strategy::CompileStrategy(*db, d.text, s), "ok");
    db->execute(
        "UPDATE tbl_Strategies_defs SET bidtype = '*', price_criteria = 'Best back price +/- ticks', "
        "price_adjust = 0, price_bet_ref = 1 WHERE ID_Strategy = ?",
        s);
    auto rows = watch(s);
    EXPECT_EQ(at(rows, "BET 1 Place Approved Size"), "-3.00|1");
    EXPECT_EQ(at(rows, "BET 1 Place BidType"), "LAY|1");
    // A hedge step without a position has nothing to hedge: back, stake 0.
    setStep(s, 1, "bidtype = 'h'");
    rows = watch(s);
    EXPECT_EQ(at(rows, "BET 1 Place BidType"), "BACK|1");
    EXPECT_EQ(at(rows, "BET 1 Place Approved Size"), "0.00|2");
}

TEST_F(ExpressionWatch, WatchedExpressionsStandAlone) {
    const int64_t s = steps(1);
    namespace records = core::records;
    const auto doubled = records::AddExpressionWatch(*db, "@best_back_price * 2");
    ASSERT_TRUE(doubled.added) << doubled.error;
    EXPECT_FALSE(records::AddExpressionWatch(*db, "@BEST_back_price * 2").added);  // already watched
    const auto broken = records::AddExpressionWatch(*db, "1 +");
    EXPECT_FALSE(broken.added);
    EXPECT_NE(broken.error, "");
    const auto unknown = records::AddExpressionWatch(*db, "@no_such_variable");
    EXPECT_NE(unknown.error.find("@no_such_variable"), std::string::npos) << unknown.error;
    EXPECT_EQ(count("SELECT count(*) FROM tbl_ExpressionWatch"), 1);

    // A text that fails when evaluated shows its error in its own row; the rest stay.
    const auto text = records::AddExpressionWatch(*db, "'abc'");
    ASSERT_TRUE(text.added) << text.error;
    auto rows = watch(s);
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows[0].description, "@best_back_price * 2");
    EXPECT_EQ(rows[0].value, "5.000000");
    EXPECT_EQ(rows[0].result, 1);
    EXPECT_EQ(rows[0].idExpression, doubled.id);
    EXPECT_EQ(rows[1].description, "'abc'");
    EXPECT_EQ(rows[1].result, 2);
    EXPECT_NE(rows[1].value->find("converting"), std::string::npos) << *rows[1].value;
    // SQLite divides by zero into no value: an empty value, not an error.
    const auto zero = records::AddExpressionWatch(*db, "1/0");
    ASSERT_TRUE(zero.added);
    EXPECT_EQ(watch(s)[2].value, "");
    EXPECT_EQ(watch(s)[2].result, 1);

    // The strategies compile as before, and a strategy created after the watch sees it too.
    EXPECT_EQ(core::strategy::CompileStrategy(*db, base().text, s), "ok");
    const int64_t other = steps(1);
    EXPECT_EQ(watch(other)[0].value, "5.000000");

    // A stored text that no longer compiles shows why; removing one drops its row.
    db->exec("INSERT INTO tbl_ExpressionWatch (sql_string) VALUES ('@gone_variable + 1')");
    core::strategy::compiler::ReloadAllRules(*db);
    rows = watch(s);
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[3].result, 2);
    EXPECT_NE(rows[3].value->find("@gone_variable"), std::string::npos);
    EXPECT_EQ(rows[0].value, "5.000000");
    records::RemoveExpressionWatch(*db, doubled.id);
    rows = watch(s);
    EXPECT_EQ(rows[0].description, "'abc'");
    EXPECT_EQ(count("SELECT count(*) FROM tbl_ExpressionWatch"), 3);
}

}  // namespace
}  // namespace tarvolen::test
