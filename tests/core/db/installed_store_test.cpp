// The library as every connection sees it: registered by Connection::open, and
// fn_Global reading the configuration store as the installation creates it.

#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace tarvolen::core::db {
namespace {

TEST(InstalledStore, FnGlobalReadsTheInstalledGlobals) {
    test::TempDir dir("sqlfuncs");
    OpenOptions options;
    options.create = true;
    auto conn = Connection::open((dir.path() / "t.db").string(), options);
    EXPECT_EQ(conn->queryText("SELECT fn_Global(8)"), std::nullopt);  // nothing installed yet

    const startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
    for (const auto& block : startup::LoadInstallScript()) {
        if (block.file == "110_config_store.sql") conn->exec(startup::FillPlaceholders(block.text, values));
    }
    EXPECT_EQ(conn->queryText("SELECT fn_Global(1)"), "0.000000");
    EXPECT_EQ(conn->queryText("SELECT fn_Global(8)"), "0.500000");
    EXPECT_EQ(conn->queryText("SELECT fn_Global(9)"), std::nullopt);
    conn->execute("UPDATE tbl_SysCfg SET ValueNum = 3.25 WHERE Codice = 'GLOBAL_02'");
    EXPECT_EQ(conn->queryText("SELECT fn_Global(2)"), "3.250000");
    EXPECT_EQ(conn->queryText("SELECT group_concat(value, '|') FROM fun_Split('a b', '{space}')"), "a|b");
}

}  // namespace
}  // namespace tarvolen::core::db
