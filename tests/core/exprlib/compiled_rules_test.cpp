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

}  // namespace
}  // namespace tarvolen::core::engine::test
