// The program's own database objects, as a schema made afresh from the script and its steps has them.

#include "core/startup/program_objects.h"

#include <gtest/gtest.h>

#include "support/fresh_database.h"

namespace tarvolen::test {
namespace {

TEST(ProgramObjects, AreWhatANewDatabaseHoldsWithTheRoutingTrigger) {
    const auto& own = core::startup::ProgramSchemaObjects();
    for (const char* name :
         {"tbl_bets", "tbl_bets_old", "tbl_trades", "tbl_trades_old", "tbl_sysretrieve2", "vw_ladder",
          "ix_tbl_eventtypes_code", "trig_scommesse_insert", "trig_sysretrieve2_queue", "trig_insert"})
        EXPECT_TRUE(own.count(name)) << name;
    // What a step dropped, SQLite's own tables and a user's names are not the program's.
    for (const char* name : {"ix_tbl_sysretrieve2_process", "sqlite_sequence", "zz_big"})
        EXPECT_FALSE(own.count(name)) << name;

    // The same names as a database the program creates (its connection's routing trigger aside).
    FreshDatabase fresh;
    auto db = fresh.open();
    std::set<std::string> created;
    auto st = db->prepare(
        "SELECT lower(name) FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "UNION SELECT lower(name) FROM temp.sqlite_master");
    while (st.step()) created.insert(st.getText(0));
    EXPECT_EQ(own, created);
}

}  // namespace
}  // namespace tarvolen::test
