// The settings store: writes by key, what it leaves alone, and the change count
// that tells a copy of the settings whether it is still current.
#include <gtest/gtest.h>

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

using namespace core::db;

TEST(SettingsStore, WritesTextsAndNumbersByKeyAndLeavesEqualValuesAlone) {
    FreshDatabase fresh;
    auto db = fresh.open();
    EXPECT_TRUE(SetCfgStr(*db, " User_Currency\t", "USD"));  // key: blanks trimmed, case ignored
    EXPECT_EQ(fun_GetCfgStr(*db, "user_currency"), "USD");
    EXPECT_FALSE(SetCfgStr(*db, "user_currency", "USD"));  // the same value: nothing written
    EXPECT_TRUE(SetCfgStr(*db, "user_currency", "usd"));   // letter case is a change of a value
    EXPECT_EQ(fun_GetCfgStr(*db, "user_currency"), "usd");
    EXPECT_TRUE(SetCfgStr(*db, "user_currency", std::nullopt));
    EXPECT_EQ(fun_GetCfgStr(*db, "user_currency"), std::nullopt);

    EXPECT_TRUE(SetCfgNum(*db, "timeouts", 2.5));
    EXPECT_EQ(fun_GetCfgDbl(*db, "timeouts"), 2.5);
    EXPECT_FALSE(SetCfgNum(*db, "timeouts", 2.5));
    EXPECT_TRUE(AddCfgNum(*db, "timeouts", 1));
    EXPECT_EQ(fun_GetCfgDbl(*db, "timeouts"), 3.5);
    EXPECT_TRUE(SetCfgNum(*db, "timeouts", std::nullopt));
    EXPECT_TRUE(AddCfgNum(*db, "timeouts", 1));  // NULL counts as 0
    EXPECT_EQ(fun_GetCfgInt(*db, "timeouts"), 1);
    EXPECT_FALSE(LowerCfgNum(*db, "timeouts", 1.5));  // a low-water mark: only ever lowered
    EXPECT_TRUE(LowerCfgNum(*db, "timeouts", 0.5));
    EXPECT_EQ(fun_GetCfgDbl(*db, "timeouts"), 0.5);
    EXPECT_TRUE(SetCfgNum(*db, "timeouts", std::nullopt));
    EXPECT_TRUE(LowerCfgNum(*db, "timeouts", 7));  // NULL: no mark yet
    EXPECT_EQ(fun_GetCfgDbl(*db, "timeouts"), 7);

    EXPECT_FALSE(SetCfgStr(*db, "no_such_key", "x"));  // keys are installed, never added
    EXPECT_FALSE(SetCfgNum(*db, "no_such_key", 1));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM tbl_SysCfg WHERE Codice = 'no_such_key'"), 0);
}

TEST(SettingsStore, TheChangeCountGrowsWithEveryWriteWhoeverMakesIt) {
    FreshDatabase fresh;
    auto db = fresh.open();
    auto other = fresh.open();  // as another process would write
    int64_t seen = CfgChangeCount(*db);

    SetCfgNum(*db, "sy_net", 1);
    EXPECT_GT(CfgChangeCount(*db), seen);
    seen = CfgChangeCount(*db);

    SetCfgNum(*db, "sy_net", 1);  // unchanged: nothing written, nothing to refresh
    EXPECT_EQ(CfgChangeCount(*db), seen);

    db->exec("UPDATE tbl_SysCfg SET value = 'x' WHERE Codice = 'ping'");  // raw SQL
    EXPECT_GT(CfgChangeCount(*db), seen);
    seen = CfgChangeCount(*db);

    other->exec("UPDATE tbl_SysCfg SET ValueNum = 7 WHERE Codice = 'sy_mon'");
    EXPECT_GT(CfgChangeCount(*db), seen);
    seen = CfgChangeCount(*db);

    db->exec("UPDATE tbl_Races SET MarketStatus = 'OPEN'");  // another table: no change of the settings
    EXPECT_EQ(CfgChangeCount(*db), seen);
}

}  // namespace
}  // namespace tarvolen::test
