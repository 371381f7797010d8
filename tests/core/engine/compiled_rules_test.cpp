// The library with the real compiled rules: the capital expression comes from
// fun_SqlExpr, and a capital expression that asks for the capital fails cleanly.

#include <gtest/gtest.h>

#include "core/engine/expression_functions.h"
#include "core/strategy/compiler/rule_functions.h"
#include "core/strategy/compiler/rules.h"
#include "expr_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

class CompiledRules : public ExprDb {
  protected:
    void SetUp() override {
        ExprDb::SetUp();
        strategy::compiler::registerRuleFunctions(conn->handle());  // the real fun_SqlExpr again
    }
    void TearDown() override {
        strategy::compiler::ForgetAllRules();
        ExprDb::TearDown();
    }
};

TEST_F(CompiledRules, CapitalComesFromTheCapitalExpression) {
    const int64_t s = addStrategy("S", "Capital, NetPL, liability", "'500 + 250', 25.5, -100");
    const int64_t self = addStrategy("Self");
    conn->execute(
        "UPDATE tbl_Strategies SET Capital = 'dbo.fn_StrategyProperty(' || ID || ', ''initial_capital'')'"
        " WHERE ID = ?",
        self);
    EXPECT_EQ(strategy::compiler::ReloadAllRules(*conn), "");
    const std::string S = std::to_string(s);
    EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", 'initial_capital')"), "750.0");
    EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", 'capital')"), "775.5");
    EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", 'balance')"), "675.5");
    EXPECT_EQ(fn_StrategyProperty(*conn, s, "capital"), 775.5);
    // An expression that evaluates itself stops at the nesting limit with an error.
    EXPECT_THROW(conn->queryText("SELECT fn_StrategyProperty(" + std::to_string(self) + ", 'capital')"),
                 db::DbError);
    EXPECT_EQ(sql("fn_StrategyProperty(" + S + ", 'capital')"), "775.5");  // the connection still works
}

// A place condition that calls the library runs inside the rule sandbox.
TEST_F(CompiledRules, ConditionsCallTheLibrary) {
    const int64_t s = addStrategy("S");
    const int64_t r = addRace("Data", "'2026-12-12 14:10:00.000'");
    const int64_t h = addHorse();
    addRunner(r, h, "Status, QuotaBF", "'ACTIVE', 3.5");
    addLadder(r, h, 3.5, 40, 0);
    conn->execute(
        "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, place_condition) VALUES (?, 1, "
        "'LIMIT', ?)",
        s,
        "dbo.fn_BetProperty(@id_trade, 1, 'status') = 0 and dbo.fn_GetStake(@id_race, @id_horse, 'b', 1) > 30"
        " and dbo.fn_RaceTimeBetween(@id_race, '00:00:00', '23:59:59', 0) = 1");
    ASSERT_EQ(strategy::compiler::ReloadAllRules(*conn), "");
    EXPECT_TRUE(strategy::compiler::fun_SqlCond(*conn, s, r, h, 0, 1, "p"));
    conn->execute("UPDATE tbl_BFPrices SET Back_Amount_Available = 20");
    EXPECT_FALSE(strategy::compiler::fun_SqlCond(*conn, s, r, h, 0, 1, "p"));
}

}  // namespace
}  // namespace tarvolen::core::engine::test
