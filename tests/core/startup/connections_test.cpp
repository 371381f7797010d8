#include "core/startup/connections.h"

#include <gtest/gtest.h>

#include <string>

#include "core/startup/ini.h"

namespace tarvolen::core::startup {
namespace {

TEST(ConnectionStrings, FillPlaceholdersInOrderAndMaskThePassword) {
    const struct Case {
        const char* pattern;
        const char* dataSource;
        const char* dbname;
        const char* dbpwd;
        const char* dbusr;
        const char* value;
        const char* logged;
    } cases[] = {
        {"file:{data_source}/{dbname}.db", "/d", "Tdb", "", "", "file:/d/Tdb.db", "file:/d/Tdb.db"},
        {"file:{data_source}/{dbname}.db", "/d", "", "", "", "file:/d/TarvolenDB.db", "file:/d/TarvolenDB.db"},
        // a value holding a placeholder that comes later in the order is filled as well
        {"{dbpwd}", "/d", "n", "a{dbusr}b", "U", "aUb", "***"},
        {"{dbusr}:{dbpwd}@{data_source}/{dbname}{dbname}", "/d", "n", "pw", "u", "u:pw@/d/nn", "u:***@/d/nn"},
        // case counts: {DBNAME} is no placeholder
        {"{DBNAME}", "/d", "n", "", "", "{DBNAME}", "{DBNAME}"},
        // a password equal to other text of the string masks only the password
        {"file:{data_source}/x.db?k={dbpwd}", "/db", "n", "db", "", "file:/db/x.db?k=db", "file:/db/x.db?k=***"},
        // in a URI, the filled-in values cannot add a query or fragment to the path
        {"file:{data_source}/{dbname}.db", "/a?b#c%", "n", "", "", "file:/a%3fb%23c%25/n.db",
         "file:/a%3fb%23c%25/n.db"},
        {"{data_source}/{dbname}.db", "/a?b", "n", "", "", "/a?b/n.db", "/a?b/n.db"},
    };
    for (const auto& c : cases) {
        const auto s = buildAppConnectionString(c.pattern, c.dataSource, c.dbname, c.dbpwd, c.dbusr);
        EXPECT_EQ(s.value, c.value) << c.pattern;
        EXPECT_EQ(s.logged, c.logged) << c.pattern;
    }
    EXPECT_EQ(buildMasterConnectionString("{data_source}|{data_source}|{dbname}", "/m").value, "/m|/m|{dbname}");
}

TEST(ConnectionStrings, RelativeInstanceLiesInTheProgramFolder) {
    SetProgramFolder("/opt/tarvolen");
    EXPECT_EQ(dataSourceFolder("data"), "/opt/tarvolen/data");
    EXPECT_EQ(dataSourceFolder("/var/lib/t"), "/var/lib/t");
    EXPECT_EQ(dataSourceFolder(""), "");
    EXPECT_EQ(buildMasterConnectionString("{data_source}", "data").value, "/opt/tarvolen/data");
    SetProgramFolder({});
}

}  // namespace
}  // namespace tarvolen::core::startup
