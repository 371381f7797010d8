// Upgrading an existing database to the program's schema: a database made by
// the installation script alone ends equal to a fresh one, a newer one is
// refused untouched, a failing step leaves the version before it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../db/schema_fixture.h"
#include "core/base/embedded_file.h"
#include "core/db/schema_version.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"

namespace schema_test {
namespace {

using namespace tarvolen::core::startup;

// These values fill the placeholders of the installation script and of every upgrade step in these
// tests.
const InstallPlaceholders kValues{"tarvolen", "TarvolenDB", "tester", "2"};

// A database made by the installation script alone (schema 1).
void makeSchemaOne(TestFolder& folder, const std::string& name) {
    folder.create(name);
    auto conn = folder.open(name);
    tarvolen::core::db::Transaction tx(*conn);
    // All blocks run inside one transaction, each after placeholder substitution, so a failing
    // block leaves nothing committed.
    for (const auto& block : LoadInstallScript()) conn->exec(FillPlaceholders(block.text, kValues));
    tx.commit();
}

// Every schema object and every row of every table, as text. Stamps taken from
// the clock at creation differ between two databases and are masked.
std::vector<std::string> snapshot(Connection& db) {
    std::vector<std::string> out;
    std::vector<std::string> tables;
    // Sorting by type and name makes the listing independent of creation order, so two databases
    // with the same objects give equal vectors.
    auto objects =
        db.prepare("SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name");
    while (objects.step()) {
        out.push_back(objects.getText(0) + "|" + objects.getText(1) + "|" + objects.getText(2) + "|" +
                      objects.getText(3));
        if (objects.getText(0) == "table") tables.push_back(objects.getText(1));
    }
    // Matches text shaped like four digits, dash, two digits, dash, two digits, a space and
    // hh:mm:ss with an optional fraction.
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?)");
    for (const auto& t : tables) {
        if (t == "sqlite_sequence") continue;
        // This first statement is prepared only to learn the column count, because ORDER BY 1, 2
        // fails on a table with a single column.
        const bool oneColumn = db.prepare("SELECT * FROM \"" + t + "\"").columnCount() == 1;
        auto rows = db.prepare("SELECT * FROM \"" + t + "\" ORDER BY " + (oneColumn ? "1" : "1, 2"));
        while (rows.step()) {
            std::string line = t + ":";
            // NULL is written as <null> so it cannot compare equal to an empty string.
            for (int c = 0; c < rows.columnCount(); ++c) line += rows.getOptText(c).value_or("<null>") + "|";
            out.push_back(std::regex_replace(line, stamp, "<stamp>"));
        }
    }
    return out;
}

// Builds an in-memory embedded file so tests can hand LoadUpgradeSteps their own step scripts.
tarvolen::core::EmbeddedFile file(std::string_view name, std::string_view text) {
    return {name, text};
}

class UpgradeTest : public SchemaTest {};

TEST_F(UpgradeTest, ADatabaseOfTheInstallationScriptAloneIsUpgradedToEqualAFreshOne) {
    TestFolder oldFolder(dir / "old");
    fs::create_directories(dir / "old");
    makeSchemaOne(oldFolder, "TarvolenDB");
    {
        auto conn = oldFolder.open("TarvolenDB");
        EXPECT_EQ(tarvolen::core::db::StoredSchemaVersion(*conn), 1);
    }
    // A result of 1 means success; the failure cases below expect 0.
    ASSERT_EQ(UpgradeDatabase(oldFolder, "TarvolenDB", ProgramUpgradeSteps(), kValues), 1);

    TestFolder freshFolder(dir / "fresh");
    fs::create_directories(dir / "fresh");
    ASSERT_EQ(CreateDatabase(freshFolder, "TarvolenDB", settings("2")), 1);

    auto upgraded = oldFolder.open("TarvolenDB");
    auto fresh = freshFolder.open("TarvolenDB");
    EXPECT_EQ(tarvolen::core::db::StoredSchemaVersion(*upgraded), ProgramSchemaVersion());
    EXPECT_EQ(tarvolen::core::db::StoredSchemaVersion(*fresh), ProgramSchemaVersion());
    // Equal snapshots mean the upgraded schema and all rows match a fresh database, except for
    // masked clock stamps.
    EXPECT_EQ(snapshot(*upgraded), snapshot(*fresh));

    // A second start runs no step.
    const auto before = log();
    EXPECT_EQ(UpgradeDatabase(oldFolder, "TarvolenDB", ProgramUpgradeSteps(), kValues), 1);
    // An unchanged log shows that no upgrade line was written on the second run.
    EXPECT_EQ(log(), before);
}

TEST_F(UpgradeTest, StepsRunInVersionOrderEachWithItsVersionAndLogLine) {
    TestFolder folder(dir);
    makeSchemaOne(folder, "TarvolenDB");
    // 003 is listed before 002, so the expected result depends on LoadUpgradeSteps ordering steps
    // by their numeric prefix: 003 alters the table that 002 creates.
    const tarvolen::core::EmbeddedFile files[] = {
        file("003_more.sql", "ALTER TABLE t_probe ADD COLUMN b TEXT;\nGO\nUPDATE t_probe SET b = 'x';\n"),
        file("002_first.sql", "CREATE TABLE t_probe (a INTEGER);\nGO\nINSERT INTO t_probe (a) VALUES (7);\n"),
    };
    const auto steps = LoadUpgradeSteps(files, 2);
    ASSERT_EQ(LatestSchemaVersion(steps), 3);
    ASSERT_EQ(UpgradeDatabase(folder, "TarvolenDB", steps, kValues), 1);
    auto conn = folder.open("TarvolenDB");
    EXPECT_EQ(tarvolen::core::db::StoredSchemaVersion(*conn), 3);
    // "7x" needs both steps in order: 002 inserts a = 7, then 003 adds b and sets it to 'x'.
    EXPECT_EQ(conn->queryText("SELECT a || b FROM t_probe"), "7x");
    const auto text = log();
    EXPECT_NE(text.find("Upgrading database TarvolenDB from schema 1 to schema 3"), std::string::npos)
        << text;
    const auto two = text.find("Database TarvolenDB upgraded to schema 2 (002_first.sql)");
    const auto three = text.find("Database TarvolenDB upgraded to schema 3 (003_more.sql)");
    EXPECT_NE(two, std::string::npos);
    EXPECT_NE(three, std::string::npos);
    // Each step logs its own line, and step 2's line must come before step 3's.
    EXPECT_LT(two, three);
}

TEST_F(UpgradeTest, AFailingStepLeavesTheVersionBeforeItAndNothingOfTheStep) {
    TestFolder folder(dir);
    makeSchemaOne(folder, "TarvolenDB");
    const tarvolen::core::EmbeddedFile files[] = {
        file("002_broken.sql",
             "CREATE TABLE t_probe (a INTEGER);\nGO\nINSERT INTO no_such_table VALUES (1);\n"),
    };
    // Block 1 succeeds but block 2 names a missing table, so the whole step must roll back:
    // t_probe absent and version still 1.
    EXPECT_EQ(UpgradeDatabase(folder, "TarvolenDB", LoadUpgradeSteps(files, 1), kValues), 0);
    auto conn = folder.open("TarvolenDB");
    EXPECT_EQ(tarvolen::core::db::StoredSchemaVersion(*conn), 1);
    EXPECT_EQ(conn->queryInt("SELECT count(*) FROM sqlite_master WHERE name = 't_probe'"), 0);
    const auto text = log();
    EXPECT_NE(text.find("ERROR: Upgrade of database TarvolenDB to schema 2 failed:"), std::string::npos)
        << text;
    // Blocks are the pieces between GO lines, counted from 1, so block 2 is the failing INSERT.
    EXPECT_NE(text.find("002_broken.sql, block 2"), std::string::npos) << text;
}

TEST_F(UpgradeTest, ADatabaseOfANewerProgramIsRefusedAndLeftByteForByte) {
    TestFolder folder(dir);
    ASSERT_EQ(CreateDatabase(folder, "TarvolenDB", settings("2")), 1);
    const int newer = ProgramSchemaVersion() + 1;
    {
        auto conn = folder.open("TarvolenDB");
        // Raises the stored version one past what the program knows, so the database appears to
        // come from a newer program.
        conn->exec("UPDATE tbl_SysSchemaVersion SET Version = " + std::to_string(newer));
        // Truncating the write-ahead log moves all changes into the main file, so the byte
        // comparison below covers the whole database.
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    auto bytes = [&] {
        std::ifstream in(folder.file("TarvolenDB"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    // This overload is given no steps and must refuse with 0 and leave the file's bytes unchanged.
    EXPECT_EQ(UpgradeDatabase(folder, "TarvolenDB"), 0);
    EXPECT_EQ(bytes(), before);
    EXPECT_NE(log().find("ERROR: The database TarvolenDB was made by a newer version of Tarvolen (schema " +
                         std::to_string(newer) + "); this program knows schema " +
                         std::to_string(ProgramSchemaVersion()) + "."),
              std::string::npos)
        << log();
}

TEST(UpgradeSteps, FileNamesMustCarryOneVersionAboveOneEach) {
    struct Case {
        std::vector<std::string> names;
        bool ok;
    };
    // A valid name needs a numeric prefix, then an underscore, then text; the number must be above
    // 1 and unique. "2_b" parses to 2, the same as "002".
    const Case cases[] = {
        {{"002_a.sql", "010_b.sql"}, true},
        {{"001_a.sql"}, false},  // schema 1 is the installation script itself
        {{"a_002.sql"}, false},
        {{"002.sql"}, false},
        {{"002_a.sql", "2_b.sql"}, false},  // the same version twice
    };
    for (const auto& c : cases) {
        std::vector<tarvolen::core::EmbeddedFile> files;
        for (const auto& n : c.names) files.push_back(file(n, "SELECT 1;\n"));
        if (c.ok)
            EXPECT_NO_THROW(LoadUpgradeSteps(files.data(), static_cast<int>(files.size()))) << c.names[0];
        else
            EXPECT_ANY_THROW(LoadUpgradeSteps(files.data(), static_cast<int>(files.size()))) << c.names[0];
    }
}

}  // namespace
}  // namespace schema_test
