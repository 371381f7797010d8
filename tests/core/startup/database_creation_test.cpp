/*
 * Tests CreateDatabase with the SchemaTest fixture: most cases build a TestFolder in `dir`, run
 * the install script through it and judge the outcome by the return value, DatabaseCreated(), the
 * files on disk and the log text. Calling OpenLog(logFile) between runs starts a new run's log, so
 * each run's text can be checked on its own. TestFolder's hooks beforeScript, failExists and an
 * overridable drop inject failures at chosen points, and the last test repeats creation on a
 * MasterFolder and reads the result with the sqlite3 tool.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "../db/schema_fixture.h"
#include "core/db/master_folder.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"

using namespace schema_test;
using namespace tarvolen::core::startup;

namespace {

// Resumes the search one past each hit, so overlapping matches count: "aa" occurs twice in "aaa".
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

using DatabaseCreation = SchemaTest;

TEST_F(DatabaseCreation, FirstStartCreatesSecondStartFindsIt) {
    TestFolder folder(dir);
    // Number of blocks in the compiled script; a first run logs one "CreateDatabase cmd
    // n.:i/total" line per block.
    const int total = static_cast<int>(LoadInstallScript().size());

    ASSERT_EQ(CreateDatabase(folder, "TarvolenDB", settings()), 1);
    EXPECT_TRUE(DatabaseCreated());
    EXPECT_TRUE(fs::exists(folder.file("TarvolenDB")));
    std::string first = log();
    EXPECT_NE(first.find("Checking for Tarvolen database"), std::string::npos);
    EXPECT_NE(first.find("DatabaseExists=0"), std::string::npos);
    EXPECT_NE(first.find("New database with name: TarvolenDB"), std::string::npos);
    EXPECT_NE(first.find("CreateDatabase cmd n.:1/" + std::to_string(total)), std::string::npos);
    EXPECT_NE(first.find("CreateDatabase cmd n.:" + std::to_string(total) + "/" + std::to_string(total)),
              std::string::npos);
    EXPECT_EQ(countOf(first, "CreateDatabase cmd n.:"), total);
    EXPECT_EQ(first.find("ERROR"), std::string::npos);

    tarvolen::core::OpenLog(logFile);  // a new run's log
    ASSERT_EQ(CreateDatabase(folder, "TarvolenDB", settings()), 1);
    EXPECT_FALSE(DatabaseCreated());
    std::string second = log();
    // The second run finds the file, reports it as existing and runs no block.
    EXPECT_NE(second.find("DatabaseExists=1"), std::string::npos);
    EXPECT_EQ(second.find("CreateDatabase cmd"), std::string::npos);
    EXPECT_EQ(second.find("New database"), std::string::npos);

    auto conn = Connection::open(folder.file("TarvolenDB").string());
    // A created database records the program's schema version in row 1.
    EXPECT_EQ(conn->queryInt("SELECT Version FROM tbl_SysSchemaVersion WHERE ID = 1"),
              ProgramSchemaVersion());
}

TEST_F(DatabaseCreation, FailingBlockDropsTheNewFileOrKeepsItWhenAsked) {
    for (bool skipDrop : {false, true}) {
        SCOPED_TRACE(skipDrop ? "skip_drop_database=1" : "drop");
        TestFolder folder(dir);
        // Both passes share `dir`, so a file left by the keeping pass must not survive into the
        // next one.
        folder.drop("TarvolenDB");
        tarvolen::core::OpenLog(logFile);
        // The configuration store's table exists already, so its block fails.
        folder.beforeScript = [](Connection& c) { c.exec("CREATE TABLE tbl_SysCfg (x)"); };

        // The second argument to settings sets skip_drop_database, as the trace label shows.
        EXPECT_EQ(CreateDatabase(folder, "TarvolenDB", settings("2", skipDrop)), 0);
        EXPECT_FALSE(DatabaseCreated());
        std::string text = log();
        EXPECT_NE(text.find("ERROR: -- The configuration store"),
                  std::string::npos);  // the failing block, whole
        EXPECT_NE(text.find("CREATE TABLE tbl_SysCfg ("), std::string::npos);
        EXPECT_NE(text.find("already exists"), std::string::npos);
        if (!skipDrop) {
            EXPECT_FALSE(fs::exists(folder.file("TarvolenDB")));
            EXPECT_NE(text.find("Drop database: TarvolenDB"), std::string::npos);
            EXPECT_NE(text.find("Dropping DB"), std::string::npos);
            EXPECT_NE(text.find("Drop database success"), std::string::npos);
        } else {
            ASSERT_TRUE(fs::exists(folder.file("TarvolenDB")));
            EXPECT_EQ(text.find("Dropping DB"), std::string::npos);
            // What ran before the failing block stays for inspection.
            auto conn = Connection::open(folder.file("TarvolenDB").string());
            // One row in tbl_SysSchemaVersion shows the blocks before the failing one ran and were
            // kept.
            EXPECT_EQ(conn->queryInt("SELECT count(*) FROM tbl_SysSchemaVersion"), 1);
        }
    }
}

TEST_F(DatabaseCreation, AFailedDropIsReportedAsAFailure) {
    struct UndroppableFolder : TestFolder {
        using TestFolder::TestFolder;
        // Dropping always throws, so the cleanup after the failing block fails too.
        void drop(const std::string&) override { throw std::runtime_error("permission denied"); }
    } folder(dir);
    folder.beforeScript = [](Connection& c) { c.exec("CREATE TABLE tbl_SysCfg (x)"); };
    EXPECT_EQ(CreateDatabase(folder, "TarvolenDB", settings()), 0);
    std::string text = log();
    EXPECT_EQ(text.find("Drop database success"), std::string::npos);
    // A failed drop is logged as an error and never as success, and the result stays 0.
    EXPECT_NE(text.find("ERROR: Drop database failed"), std::string::npos);
}

// Each case must be refused before any block runs: the result is 0, the reason is logged, and no
// file is made.
TEST_F(DatabaseCreation, RefusesWhatItMustNotTouch) {
    struct Case {
        const char* name;
        std::string dbname;
        const char* startConfiguration;
        bool failExists;
        const char* logged;
    };
    const Case cases[] = {
        {"name with a path in it", "../TarvolenDB", "2", false, "ERROR: dbname"},
        {"name with a blank", "Tarvolen DB", "2", false, "ERROR: dbname"},
        {"empty name", "", "2", false, "ERROR: dbname"},
        {"start_configuration missing", "TarvolenDB", nullptr, false, "ERROR: start_configuration"},
        {"start_configuration not a number", "TarvolenDB", "2;DROP TABLE x", false,
         "ERROR: start_configuration"},
        {"existence unknown", "TarvolenDB", "2", true, "ERROR: cannot tell whether"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarvolen::core::OpenLog(logFile);
        TestFolder folder(dir);
        // With failExists set, the folder cannot answer whether the database exists, and creation
        // refuses to guess.
        folder.failExists = c.failExists;
        auto s = settings("2");
        s.startConfiguration =
            c.startConfiguration ? std::optional<std::string>(c.startConfiguration) : std::nullopt;
        EXPECT_EQ(CreateDatabase(folder, c.dbname, s), 0);
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        EXPECT_FALSE(fs::exists(folder.file("TarvolenDB")));
        EXPECT_EQ(log().find("CreateDatabase cmd"), std::string::npos);
    }
}

TEST_F(DatabaseCreation, AnExistingFileIsNeverRecreated) {
    TestFolder folder(dir);
    {
        std::ofstream out(folder.file("TarvolenDB"));
        out << "not a database";
    }
    // Existence is judged by the file alone: a file that is no database counts as found, returns 1
    // and is left byte for byte as it was.
    EXPECT_EQ(CreateDatabase(folder, "TarvolenDB", settings()), 1);
    EXPECT_FALSE(DatabaseCreated());
    std::ifstream in(folder.file("TarvolenDB"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a database");
}

TEST(DatabaseName, LettersDigitsAndUnderscoresOnly) {
    EXPECT_TRUE(IsValidDatabaseName("TarvolenDB"));
    EXPECT_TRUE(IsValidDatabaseName("Tarvolen_2"));
    // Blank, slash, dot, quote, hyphen, the empty name and non-ASCII letters are all refused.
    for (const char* bad : {"", "a b", "a/b", "a.db", "a'b", "a-b", "é"})
        EXPECT_FALSE(IsValidDatabaseName(bad)) << bad;
}

TEST_F(DatabaseCreation, OnTheMasterFolderAndReadableByTheStockTool) {
    fs::create_directories(dir / "data");
    tarvolen::core::db::MasterFolder master((dir / "data").string());
    ASSERT_EQ(CreateDatabase(master, "TarvolenDB", settings()), 1);
    EXPECT_TRUE(DatabaseCreated());
    // A MasterFolder stores the database as <name>.db.
    const fs::path file = dir / "data" / "TarvolenDB.db";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(DatabaseExists(master, "TarvolenDB"), 1);

    // Without the sqlite3 tool the rest of the test is skipped, not failed.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no sqlite3 command-line tool";
    const fs::path out = dir / "schema.txt";
    // Paths are wrapped in single quotes for the shell.
    std::string cmd = "sqlite3 '" + file.string() + "' .schema > '" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out);
    std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(schema.find("CREATE TABLE tbl_SysCfg"), std::string::npos);
}
