/*
 * Tests MasterFolder, which checks whether a folder can hold databases, maps a name to
 * "<folder>/<name>.db", and creates, drops and compacts those files. Each test works in its own
 * TempDir and opens the files through Connection to see what MasterFolder left behind. Creation is
 * exclusive and yields an empty WAL database. Dropping is refused for any file that a MasterFolder
 * on the same folder did not create in this run. Every operation refuses a name that is empty, a
 * dot name, or one holding a separator or a null byte.
 */
#include "core/db/master_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/temp_dir.h"

using namespace tarvolen::core::db;
using tarvolen::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Substring test, so error messages are matched on a key phrase and not on their full wording.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(MasterFolderTest, CheckTellsWhetherTheFolderIsUsable) {
    TempDir dir;
    EXPECT_TRUE(MasterFolder(dir.path().string()).check());
    EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe leaves nothing behind

    std::ofstream(dir.file("plain")) << "x";
    struct Case {
        std::string folder;
        const char* why;
    };
    // Each failing folder must give a nonzero error number and a message holding both the reason
    // and the folder text. For the empty folder the second check always passes, since every
    // message contains the empty string.
    const Case cases[] = {
        {dir.file("missing"), "cannot be reached"},
        {dir.file("plain"), "is not a folder"},
        {"", "is not set"},
        {"/proc", "is not writable"},  // refuses new files even to root
    };
    for (const auto& c : cases) {
        auto status = MasterFolder(c.folder).check();
        EXPECT_FALSE(status) << c.folder;
        EXPECT_NE(status.errorNumber, 0) << c.folder;
        EXPECT_TRUE(contains(status.message, c.why)) << status.message;
        EXPECT_TRUE(contains(status.message, c.folder)) << status.message;
    }
}

// The name maps to "<folder>/TarvolenDB.db", and the new file opens in WAL journal mode. A second
// create over it must throw "already exists" and leave the one table added in between.
TEST(MasterFolderTest, CreatesExclusivelyAnEmptyWalDatabase) {
    TempDir dir;
    MasterFolder master(dir.path().string());
    EXPECT_EQ(master.databasePath("TarvolenDB"), dir.file("TarvolenDB.db"));
    EXPECT_FALSE(master.databaseExists("TarvolenDB"));
    master.createDatabase("TarvolenDB");
    EXPECT_TRUE(master.databaseExists("TarvolenDB"));
    auto conn = Connection::open(dir.file("TarvolenDB.db"));
    EXPECT_EQ(conn->queryText("PRAGMA journal_mode"), "wal");
    conn->exec("CREATE TABLE a(x)");
    // The connection is closed before the second create, so no connection holds the file open when
    // it runs.
    conn.reset();
    try {
        master.createDatabase("TarvolenDB");
        FAIL() << "created over an existing file";
    } catch (const DbError& e) {
        EXPECT_TRUE(contains(e.what(), "already exists")) << e.what();
    }
    // The existing database is untouched.
    EXPECT_EQ(Connection::open(dir.file("TarvolenDB.db"))->queryInt("SELECT count(*) FROM sqlite_master"), 1);
}

// With wal_autocheckpoint=0 the table and row stay only in Old.db-wal. The log is copied while the
// connection is open, because closing the last connection checkpoints and deletes it. The main
// file is then removed and the log put back under the same name. A create that replayed that log
// would show one table; it must show zero.
TEST(MasterFolderTest, CreateIgnoresAWalLeftByAnEarlierFile) {
    TempDir dir;
    MasterFolder master(dir.path().string());
    {
        auto old = Connection::open(dir.file("Old.db"), {.create = true});
        old->exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE leftover(x); INSERT INTO leftover VALUES (1)");
        fs::copy_file(dir.file("Old.db-wal"), dir.file("keep-wal"));
    }
    fs::remove(dir.file("Old.db"));
    fs::copy_file(dir.file("keep-wal"), dir.file("Old.db-wal"), fs::copy_options::overwrite_existing);
    master.createDatabase("Old");
    EXPECT_EQ(Connection::open(dir.file("Old.db"))->queryInt("SELECT count(*) FROM sqlite_master"), 0);
}

// A file made by a plain Connection must be refused with SQLITE_PERM and the "not created by this
// run" message, and it must still exist afterwards.
TEST(MasterFolderTest, DropsOnlyWhatThisRunCreated) {
    TempDir dir;
    {
        auto foreign = Connection::open(dir.file("Foreign.db"), {.create = true});
        foreign->exec("CREATE TABLE keep(x)");
    }
    MasterFolder master(dir.path().string());
    try {
        master.dropDatabase("Foreign");
        FAIL() << "dropped a file this run did not create";
    } catch (const DbError& e) {
        EXPECT_EQ(e.code(), SQLITE_PERM);
        EXPECT_TRUE(contains(e.what(), "was not created by this run")) << e.what();
    }
    EXPECT_TRUE(master.databaseExists("Foreign"));

    master.createDatabase("Mine");
    { Connection::open(master.databasePath("Mine"))->exec("CREATE TABLE t(x)"); }
    // A reconnection makes a new folder object; the file still counts as created by this run.
    MasterFolder again(dir.path().string() + "/");
    again.dropDatabase("Mine");
    EXPECT_FALSE(master.databaseExists("Mine"));
    // Dropping also removes the -wal and -shm side files.
    EXPECT_FALSE(fs::exists(dir.file("Mine.db-wal")));
    EXPECT_FALSE(fs::exists(dir.file("Mine.db-shm")));
    EXPECT_THROW(again.dropDatabase("Mine"), DbError);  // gone, and no longer ours

    // A file put in place of ours after it was dropped is not ours either.
    { Connection::open(dir.file("Mine.db"), {.create = true})->exec("CREATE TABLE other(x)"); }
    // A file created at the same path after the drop belongs to no MasterFolder, so dropping it is
    // refused and it stays.
    EXPECT_THROW(master.dropDatabase("Mine"), DbError);
    EXPECT_TRUE(master.databaseExists("Mine"));
}

// The folder object is built before its folder exists. Outside.db sits one level up, where
// "../Outside" would point. The names cover empty, ".", "..", a parent escape, a slash and an
// embedded null byte (the three-character string). Each name must be refused by all four
// operations, and Outside.db must survive.
TEST(MasterFolderTest, NamesThatLeaveTheFolderAreRefused) {
    TempDir dir;
    MasterFolder master(dir.file("data"));
    fs::create_directory(dir.file("data"));
    std::ofstream(dir.file("Outside.db")) << "";
    for (const std::string& name :
         std::vector<std::string>{"", ".", "..", "../Outside", "a/b", std::string("a\0b", 3)}) {
        EXPECT_THROW(master.databaseExists(name), DbError) << name;
        EXPECT_THROW(master.createDatabase(name), DbError) << name;
        EXPECT_THROW(master.dropDatabase(name), DbError) << name;
        EXPECT_THROW(master.compact(name), DbError) << name;
    }
    EXPECT_TRUE(fs::exists(dir.file("Outside.db")));
}

// 500 rows of 2000 bytes (about 1 MB) shrink to 10 rows. The TRUNCATE checkpoint moves every page
// into the main file and empties the log, so the main file's size counts the freed pages. Compact
// must bring the file below a quarter of that size, keep all 10 rows, and answer a missing name
// with "does not exist".
TEST(MasterFolderTest, CompactShrinksTheFileAndKeepsTheData) {
    TempDir dir;
    MasterFolder master(dir.path().string());
    master.createDatabase("Db");
    {
        auto conn = Connection::open(master.databasePath("Db"));
        conn->exec("CREATE TABLE t(x TEXT)");
        Transaction tx(*conn);
        for (int i = 0; i < 500; ++i) conn->execute("INSERT INTO t(x) VALUES (?)", std::string(2000, 'x'));
        tx.commit();
        conn->exec("DELETE FROM t WHERE rowid > 10; PRAGMA wal_checkpoint(TRUNCATE)");
    }
    auto before = fs::file_size(master.databasePath("Db"));
    master.compact("Db");
    EXPECT_LT(fs::file_size(master.databasePath("Db")), before / 4);
    EXPECT_EQ(Connection::open(master.databasePath("Db"))->queryInt("SELECT count(*) FROM t"), 10);
    try {
        master.compact("Missing");
        FAIL();
    } catch (const DbError& e) {
        EXPECT_TRUE(contains(e.what(), "does not exist")) << e.what();
    }
}

}  // namespace
