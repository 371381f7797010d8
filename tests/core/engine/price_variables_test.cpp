/*
 * Checks that compiled strategy rules read the step's price and stake through @bet_price and
 * @bet_size. The defs row fixes the price at 2.5, so place_size '@bet_price * 4' is 10 and
 * update_interval '@bet_size + 1' is 11. Setting daily_net_pl to -5000 forces the stake to 0,
 * which drops the interval to 1.
 */
#include "core/engine/price_variables.h"

#include "core/strategy/compiler/rules.h"
#include "money_fixture.h"

namespace tarvolen::core::engine::test {
namespace {

namespace compiler = strategy::compiler;

class PriceVariables : public MoneyDb {};

// A compiled step reads the engine's price and stake through @bet_price and @bet_size.
TEST_F(PriceVariables, CompiledRulesSeeTheStepsPriceAndStake) {
    db().exec(
        "UPDATE tbl_Strategies SET Capital = '100' WHERE ID = 5;"
        "INSERT INTO tbl_Strategies_defs (ID_Strategy, nBet, OrderType, bidtype, price_criteria, "
        "price_adjust, "
        "price_bet_ref, place_size, update_interval, bet_size_is_target_amount, use_lacking_capital, Active) "
        "VALUES (5, 1, 'LIMIT', 'b', 'Fixed price', 2.5, 1, '@bet_price * 4', '@bet_size + 1', 'n', 'n', 1)");
    // Rules are built and then published before fun_SqlExpr is asked for their values.
    compiler::PublishStrategyRules(db(), kStrategy, compiler::BuildStrategyRules(db(), kStrategy));
    EXPECT_EQ(compiler::fun_SqlExpr(db(), kStrategy, kRace, kA, 0, 1, "PlaceSize", 0), 10);
    EXPECT_EQ(compiler::fun_SqlExpr(db(), kStrategy, kRace, kA, 0, 1, "UpdateInterval", 0), 11);
    // Beyond the daily loss limit the stake is 0.
    db().exec("UPDATE tbl_SysCfg SET ValueNum = -5000 WHERE Codice = 'daily_net_pl'");
    EXPECT_EQ(compiler::fun_SqlExpr(db(), kStrategy, kRace, kA, 0, 1, "UpdateInterval", 0), 1);
}

}  // namespace
}  // namespace tarvolen::core::engine::test
