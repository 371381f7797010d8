/*
 * Tests the connection-string builders and the two connect loops, master folder and application
 * database. The first tests call the builders directly; ConnectLoopTest then builds a real program
 * folder holding a tarvolen.ini, a folder with a created TestDB, an empty folder and a plain file,
 * collects every log line through a sink, and answers the connection dialog from a scripted list.
 * Data sources "[cancel]" and "[error]" choose how a loop starts, and TearDown resets each global
 * the tests change so no connection, dialog or data source leaks into the next test.
 */
#include "core/startup/connections.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/startup/ini.h"
#include "test_folder.h"

namespace tarvolen::core::startup {
namespace {

TEST(ConnectionStrings, FillPlaceholdersInOrderAndMaskThePassword) {
    // Each case gives a pattern, the four values to fill in, the expected connection string and
    // the expected log form, where the password appears as ***.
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
        {"file:{data_source}/{dbname}.db", "/d", "", "", "", "file:/d/TarvolenDB.db",
         "file:/d/TarvolenDB.db"},
        // a value holding a placeholder that comes later in the order is filled as well
        {"{dbpwd}", "/d", "n", "a{dbusr}b", "U", "aUb", "***"},
        {"{dbusr}:{dbpwd}@{data_source}/{dbname}{dbname}", "/d", "n", "pw", "u", "u:pw@/d/nn", "u:***@/d/nn"},
        // case counts: {DBNAME} is no placeholder
        {"{DBNAME}", "/d", "n", "", "", "{DBNAME}", "{DBNAME}"},
        // a password equal to other text of the string masks only the password
        {"file:{data_source}/x.db?k={dbpwd}", "/db", "n", "db", "", "file:/db/x.db?k=db",
         "file:/db/x.db?k=***"},
        // in a URI, the filled-in values cannot add a query or fragment to the path
        {"file:{data_source}/{dbname}.db", "/a?b#c%", "n", "", "", "file:/a%3fb%23c%25/n.db",
         "file:/a%3fb%23c%25/n.db"},
        {"{data_source}/{dbname}.db", "/a?b", "n", "", "", "/a?b/n.db", "/a?b/n.db"},
    };
    // Cases traced: an empty dbname falls back to TarvolenDB; a password "a{dbusr}b" is filled
    // first and its {dbusr} then becomes U, giving "aUb" but logged as "***"; in a "file:" URI
    // "/a?b#c%" is percent-encoded to "/a%3fb%23c%25", while the same folder in a plain path stays
    // "/a?b".
    for (const auto& c : cases) {
        const auto s = buildAppConnectionString(c.pattern, c.dataSource, c.dbname, c.dbpwd, c.dbusr);
        EXPECT_EQ(s.value, c.value) << c.pattern;
        EXPECT_EQ(s.logged, c.logged) << c.pattern;
    }
    // The master builder fills only {data_source}, every occurrence of it, and leaves {dbname} as
    // text.
    EXPECT_EQ(buildMasterConnectionString("{data_source}|{data_source}|{dbname}", "/m").value,
              "/m|/m|{dbname}");
}

// A relative data source is joined to the program folder, an absolute one is kept, and an empty
// one stays empty rather than becoming the program folder itself.
TEST(ConnectionStrings, RelativeInstanceLiesInTheProgramFolder) {
    SetProgramFolder("/opt/tarvolen");
    EXPECT_EQ(dataSourceFolder("data"), "/opt/tarvolen/data");
    EXPECT_EQ(dataSourceFolder("/var/lib/t"), "/var/lib/t");
    EXPECT_EQ(dataSourceFolder(""), "");
    EXPECT_EQ(buildMasterConnectionString("{data_source}", "data").value, "/opt/tarvolen/data");
    SetProgramFolder({});
}

// ---------------------------------------------------------------------------
// The connect loops, against real folders and database files.

using testing::TestFolder;

// Returns the scripted answers in order; a call past the end of the list throws, so a test fails
// loudly when a loop shows the dialog more often than expected, and the answer "<throw>" stands
// for a broken dialog. `calls` counts every call, the throwing ones included.
class ScriptedDialog final : public ConnectionDialog {
  public:
    std::string show() override {
        ++calls;
        if (calls > static_cast<int>(answers.size()))
            throw std::runtime_error("dialog shown more often than scripted");
        const std::string answer = answers[calls - 1];
        if (answer == "<throw>") throw std::runtime_error("the dialog broke");
        return answer;
    }
    std::vector<std::string> answers;
    int calls = 0;
};

class ConnectLoopTest : public ::testing::Test {
  protected:
    // The application pattern puts {dbpwd} into the URI query so the masking of the password can
    // be checked in the log; CR LF line ends exercise the ini reader too.
    void SetUp() override {
        SetProgramFolder(home.path());
        home.write("tarvolen.ini",
                   "masterdb_connection_string={data_source}\r\n"
                   "tarvolendb_connection_string=file:{data_source}/{dbname}.db?secret={dbpwd}\r\n"
                   "dbname=TestDB\r\ndbpwd=pa55word\r\ndbusr=u\r\ncommand_timeout=5\r\n");
        std::filesystem::create_directories(home.path() / "good");
        // Only "good" holds a real TestDB; "empty" has none and "plain-file" is a file where a
        // folder is expected.
        db::MasterFolder((home.path() / "good").string()).createDatabase("TestDB");
        std::filesystem::create_directories(home.path() / "empty");
        home.write("plain-file", "not a folder");
        OpenLog(home.path() / "LogTarvolen.txt");
        sink = addLogSink([this](const LogEvent& e) {
            std::lock_guard lock(mutex);
            lines.emplace_back(e.text);
        });
        setConnectionDialog(&dialog);
        // With error trapping on, an unexpected exception becomes the result -1 and an ERROR line
        // instead of propagating.
        setManageErrors(true);
    }
    void TearDown() override {
        releaseAppDbConnection();
        releaseMasterDbConnection();
        setConnectionDialog(nullptr);
        removeLogSink(sink);
        closeLog();
        setManageErrors(false);
        SetDataSource("");
        SetProgramFolder({});
    }
    std::string folder(const char* name) const { return (home.path() / name).string(); }
    bool logged(const std::string& line) const {
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    // Each failed connection attempt in these tests logs exactly one line starting "ERROR: ", so
    // this counts failed attempts.
    size_t errorLines() const {
        size_t n = 0;
        for (const auto& l : lines) n += l.starts_with("ERROR: ");
        return n;
    }

    TestFolder home;
    ScriptedDialog dialog;
    std::mutex mutex;
    std::vector<std::string> lines;
    int sink = 0;
};

TEST_F(ConnectLoopTest, CancelOnEntryGivesUpWithoutDialogOrAttempt) {
    // "[cancel]" makes each loop return 0 at once: it logs only its cancel line, shows no dialog
    // and opens nothing.
    SetDataSource("[cancel]");
    EXPECT_EQ(ConnectMasterDatabase(), 0);
    EXPECT_EQ(ConnectDatabase(), 0);
    EXPECT_EQ(dialog.calls, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"Connect to Master DB cancelled by the user.",
                                               "Connection to Tarvolen DB cancelled by the user."}));
    EXPECT_EQ(MasterDbConnection(), nullptr);
    EXPECT_EQ(AppDbConnection(), nullptr);
}

TEST_F(ConnectLoopTest, ErrorOnEntryShowsTheDialogFirst) {
    // "[error]" starts the loop at the dialog; because the master pattern is just {data_source},
    // the answer is logged verbatim as the connection string.
    SetDataSource("[error]");
    dialog.answers = {folder("good")};
    EXPECT_EQ(ConnectMasterDatabase(), 1);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Showing Master DB connection form",
                                               "Master DB connection string: " + folder("good"),
                                               "Connected to Master DB"}));
    ASSERT_NE(MasterDbConnection(), nullptr);
    EXPECT_TRUE(MasterDbConnection()->databaseExists("TestDB"));
}

TEST_F(ConnectLoopTest, MasterRecoversThroughTheDialogFromUnusableFolders) {
    // Trace: "missing" fails (error 1), the dialog offers plain-file which also fails (error 2),
    // then good succeeds, which makes two dialog calls and two error lines.
    SetDataSource("missing");  // relative: inside the program folder, and not there
    dialog.answers = {folder("plain-file"), folder("good")};
    EXPECT_EQ(ConnectMasterDatabase(), 1);
    EXPECT_EQ(dialog.calls, 2);
    EXPECT_EQ(errorLines(), 2u);
    EXPECT_EQ(DataSource(), folder("good"));  // the choice holds for the rest of the run
    EXPECT_EQ(MasterDbConnection()->folder(), folder("good"));
    // the next loop, the application one, starts from the chosen folder without a dialog
    EXPECT_EQ(ConnectDatabase(), 1);
    EXPECT_EQ(dialog.calls, 2);
}

TEST_F(ConnectLoopTest, MasterRefusesAFolderItCannotWrite) {
    // Root writes into read-only folders, but nobody can create a file in /proc.
    if (::geteuid() == 0) {
        SetDataSource("/proc");
    } else {
        // Read and execute only: the folder can be listed but no file can be created in it, so the
        // master loop must reject it and ask once.
        std::filesystem::permissions(folder("empty"),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        SetDataSource(folder("empty"));
    }
    dialog.answers = {folder("good")};
    EXPECT_EQ(ConnectMasterDatabase(), 1);
    EXPECT_EQ(dialog.calls, 1);
    EXPECT_EQ(errorLines(), 1u);
}

TEST_F(ConnectLoopTest, ApplicationNeverCreatesTheDatabase) {
    // Trace: "empty" has no TestDB.db and is not created (error 1), "junk" holds a file that is no
    // database (error 2), "good" connects.
    home.write("junk/TestDB.db", std::string(4096, 'x'));  // a file that is no database
    SetDataSource(folder("empty"));
    dialog.answers = {folder("junk"), folder("good")};
    EXPECT_EQ(ConnectDatabase(), 1);
    EXPECT_EQ(dialog.calls, 2);
    EXPECT_EQ(errorLines(), 2u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "empty" / "TestDB.db"));
    ASSERT_NE(AppDbConnection(), nullptr);
    EXPECT_EQ(AppDbConnection()->queryInt("select 1"), 1);
    EXPECT_TRUE(logged("Connected to Tarvolen DB"));
}

TEST_F(ConnectLoopTest, ThePasswordNeverReachesTheLog) {
    // The first attempt on "empty" fails, but its connection string is still logged, with the
    // password masked.
    SetDataSource(folder("empty"));
    dialog.answers = {folder("good")};
    EXPECT_EQ(ConnectDatabase(), 1);
    EXPECT_TRUE(logged("Tarvolen DB connection string: file:" + folder("empty") + "/TestDB.db?secret=***"));
    const std::string file = TestFolder::read(home.path() / "LogTarvolen.txt");
    // The whole log file is searched as well, not just the sink lines.
    EXPECT_EQ(file.find("pa55word"), std::string::npos) << file;
}

TEST_F(ConnectLoopTest, DialogCancelAndEmptyAnswerEndTheLoop) {
    // Both a "[cancel]" answer and an empty answer end the loop with 0 and leave the data source
    // as "[cancel]"; `calls` is reset so each pass counts its own dialog.
    for (const char* answer : {"[cancel]", ""}) {
        SetDataSource("missing");
        dialog.answers = {answer};
        dialog.calls = 0;
        EXPECT_EQ(ConnectMasterDatabase(), 0);
        EXPECT_EQ(DataSource(), "[cancel]");
        EXPECT_EQ(dialog.calls, 1);
    }
    setConnectionDialog(nullptr);  // no dialog to ask counts as a cancel
    SetDataSource("missing");
    EXPECT_EQ(ConnectDatabase(), 0);
    EXPECT_EQ(lines.back(), "Connection to Tarvolen DB cancelled by the user.");
}

TEST_F(ConnectLoopTest, UnexpectedErrorGivesMinusOneOnlyWithTrapping) {
    // Both loops start at the dialog and each consumes one "<throw>"; with trapping the master
    // loop returns -1 and logs the message with code 0, while without trapping the application
    // loop lets the exception through.
    SetDataSource("[error]");
    dialog.answers = {"<throw>", "<throw>"};
    EXPECT_EQ(ConnectMasterDatabase(), -1);
    EXPECT_EQ(lines.back(), "ERROR: 0 the dialog broke");
    setManageErrors(false);
    SetDataSource("[error]");
    EXPECT_THROW(ConnectDatabase(), std::runtime_error);
}

TEST_F(ConnectLoopTest, SilentVariantTriesOnceWithoutDialog) {
    // One attempt only: on failure it returns 0, shows no dialog and leaves the data source
    // unchanged.
    SetDataSource(folder("empty"));
    EXPECT_EQ(ConnectDatabaseSilent(), 0);
    EXPECT_EQ(dialog.calls, 0);
    EXPECT_EQ(DataSource(), folder("empty"));
    EXPECT_EQ(AppDbConnection(), nullptr);
    EXPECT_TRUE(lines.back().starts_with("ERROR: "));

    SetDataSource(folder("good"));
    EXPECT_EQ(ConnectDatabaseSilent(), 1);
    // lines.front() is the first log line of the whole test, from the failed call on "empty".
    EXPECT_EQ(lines.front(),
              "ConnectDatabaseSilent with string: file:" + folder("empty") + "/TestDB.db?secret=***");
    EXPECT_EQ(lines.back(), "ConnectDatabaseSilent success");
    EXPECT_NE(AppDbConnection(), nullptr);
}

}  // namespace
}  // namespace tarvolen::core::startup
