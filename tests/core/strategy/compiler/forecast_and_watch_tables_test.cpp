// The forecast variables and the watched expressions on a new database: the
// forecast table and the watch table it installs are what the rule compiler reads.
#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/strategy/compiler/rules.h"
#include "support/fresh_database.h"

namespace tarvolen::core::strategy {
namespace {

TEST(ForecastAndWatchTables, ForecastVariablesReadTheImportedRowsThroughWatchedExpressions) {
    compiler::ForgetAllRules();
    test::FreshDatabase fresh;
    auto db = fresh.open();
    db->exec(
        "INSERT INTO tbl_Races (ID, Racecourse, Data) VALUES (1, 'Kempton', '2030-03-15 14:10:00.000');"
        "INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '11', 'Kauto Star'), (2, '12', 'Denman'),"
        " (3, '13', 'Long Run');"
        "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Status) VALUES (1, 1, 'ACTIVE'), (1, 2, 'ACTIVE'),"
        " (1, 3, 'ACTIVE');"
        "INSERT INTO tbl_Strategies (Descr, Active) VALUES ('S', 1);"
        // As the sheet gives them: other letter case than the market and runner rows.
        "INSERT INTO tbl_ImportBS (F1, F2, F3, F4, F5, F6) VALUES"
        " ('1', 'KEMPTON', 'kauto star', 'Denman', 'a-b-c', '15-03-30'),"
        " ('2', 'Kempton', 'Long Run', NULL, 'x', '16-03-30');"
        "INSERT INTO tbl_ExpressionWatch (sql_string) VALUES"
        " ('@is_back_forecast * 100 + @back_forecast_units'),"
        " ('@is_lay_forecast * 100 + @lay_forecast_units')");
    ASSERT_EQ(compiler::ReloadAllRules(*db), "");
    const int64_t strategy = *db->queryInt("SELECT ID FROM tbl_Strategies");
    const auto watch = [&](int64_t horse, int64_t id) {
        return compiler::fun_SqlExpr(*db, strategy, 1, horse, 0, 1, "ExpressionWatch", id).value_or(-1);
    };
    struct Case {
        int64_t horse;
        double back, lay;
    } cases[] = {
        {1, 103, 0},  // back forecast with three units
        {2, 0, 103},  // lay forecast
        {3, 0, 0},    // a forecast for another day
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(watch(c.horse, 1), c.back) << c.horse;
        EXPECT_DOUBLE_EQ(watch(c.horse, 2), c.lay) << c.horse;
    }
    db.reset();
    compiler::ForgetAllRules();
}

}  // namespace
}  // namespace tarvolen::core::strategy
