/*
 * Tests the strategy store against a database built by the program's own installation script.
 * Strategy names are checked for clashes, strategies are cloned under the first free copy name,
 * one strategy is exported to a chosen file, and every strategy is saved into a folder. Each test
 * opens a new database file in its own temporary folder and adds rows through addStrategy, whose
 * document carries the same name as the Descr column. Clone tests pass a parse callback and a
 * logger, so the effects of a failure can be observed. The export test also checks the folder that
 * StrategyFilePath keeps for the next dialog.
 */
#include "core/strategy/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/startup/install_script.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "core/strategy/files.h"
#include "support/temp_dir.h"

namespace tarvolen::core::strategy {
namespace {
namespace fs = std::filesystem;

class StrategyStore : public ::testing::Test {
  protected:
    void SetUp() override {
        db::OpenOptions options;
        options.create = true;
        // create lets the file be made on first open; every test starts with an empty database.
        db_ = db::Connection::open((dir_ / "test.db").string(), options);
        createSchema();
    }
    // Closes the connection before the temporary folder holding its file is removed.
    void TearDown() override { db_.reset(); }
    void createSchema();
    int64_t addStrategy(const std::string& name) {
        // The name goes both into Descr and into the document's name attribute, so the two can be
        // compared after a clone.
        db_->execute("INSERT INTO tbl_Strategies (Descr, Xml) VALUES (?, ?)", name,
                     SetAttrValue(StrategyTemplate(), name, "name", 0));
        return db_->lastInsertRowId();
    }
    std::string bytesOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    test::TempDir temp_{"tarvolen-strategy-store"};
    const fs::path dir_ = temp_.path();
    std::unique_ptr<db::Connection> db_;
};

// The program's own installation script, so the statements meet the real table.
void StrategyStore::createSchema() {
    startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
    // Each block of the installation script is run in turn, after its placeholders are filled with
    // the values above.
    for (const auto& block : startup::LoadInstallScript())
        db_->exec(startup::FillPlaceholders(block.text, values));
}

TEST_F(StrategyStore, NameTakenIgnoresCaseTrailingBlanksAndItsOwnRow) {
    const int64_t id = addStrategy("Scalper");
    addStrategy("O'Brien");
    struct Case {
        const char* name;
        int64_t id;
        bool taken;
    } cases[] = {{"Scalper", 0, true},   {"scalper ", 0, true}, {"Scalper", id, false},
                 {"Scalper2", 0, false}, {"O'Brien", 0, true},  {"x' OR '1'='1", 0, false}};
    // Case and trailing blanks are ignored, and the row whose id is passed is excluded, with 0
    // excluding none. A quote in the name matches its own row, and a name shaped like SQL text
    // matches nothing.
    for (const auto& c : cases) EXPECT_EQ(IsStrategyNameTaken(*db_, c.name, c.id), c.taken) << c.name;
}

TEST_F(StrategyStore, CloneTakesTheFirstFreeCopyName) {
    const int64_t id = addStrategy("Scalper");
    addStrategy("Scalper copy");
    std::vector<int64_t> parsed;
    const auto parse = [&](db::Connection&, int64_t sid) { parsed.push_back(sid); };
    std::vector<std::string> log;
    int64_t copyId = 0;
    // With "Scalper copy" already taken, the copy becomes "Scalper copy(2)". The call returns 1
    // and reports the new id through the last argument.
    EXPECT_EQ(CloneStrategy(
                  *db_, id, parse, [&](std::string_view l) { log.emplace_back(l); }, &copyId),
              1);
    EXPECT_TRUE(log.empty());
    // The parse callback runs exactly once, for the new row only, and nothing is logged on
    // success.
    ASSERT_EQ(parsed, std::vector<int64_t>{copyId});
    EXPECT_EQ(ReadStrategyName(*db_, copyId), "Scalper copy(2)");
    EXPECT_EQ(GetStrategyAttr(*ReadStrategyDocument(*db_, copyId), "name", 0), "Scalper copy(2)");
    // The new copy is inactive.
    EXPECT_EQ(db_->queryInt("SELECT Active FROM tbl_Strategies WHERE ID = ?", copyId), 0);
    // The original is untouched.
    EXPECT_EQ(GetStrategyAttr(*ReadStrategyDocument(*db_, id), "name", 0), "Scalper");
}

TEST_F(StrategyStore, CloneOfANameWithAQuote) {
    const int64_t id = addStrategy("O'Brien's \"Lay\"");
    int64_t copyId = 0;
    EXPECT_EQ(CloneStrategy(
                  *db_, id, [](db::Connection&, int64_t) {}, nullptr, &copyId),
              1);
    // Descr stores the name as written, while the document holds it escaped, so UnescapeValue is
    // needed to compare it.
    EXPECT_EQ(ReadStrategyName(*db_, copyId), "O'Brien's \"Lay\" copy");
    EXPECT_EQ(UnescapeValue(GetStrategyAttr(*ReadStrategyDocument(*db_, copyId), "name", 0)),
              "O'Brien's \"Lay\" copy");
}

TEST_F(StrategyStore, CloneFailuresAreLoggedAndReturnZero) {
    std::vector<std::string> log;
    const auto logger = [&](std::string_view l) { log.emplace_back(l); };
    EXPECT_EQ(CloneStrategy(
                  *db_, 42, [](db::Connection&, int64_t) {}, logger),
              0);
    ASSERT_EQ(log.size(), 1u);
    // Failures return 0 and are logged in one line, starting with "ERROR: 0" and followed by the
    // message.
    EXPECT_EQ(log[0], "ERROR: 0 No strategy with the id 42");

    const int64_t id = addStrategy("Broken");
    int64_t copyId = 0;
    const auto failing = [](db::Connection&, int64_t) { throw std::runtime_error("syntax error near @x"); };
    // An exception thrown by the parse callback is caught, logged and turned into a return of 0.
    EXPECT_EQ(CloneStrategy(*db_, id, failing, logger, &copyId), 0);
    EXPECT_EQ(log.back(), "ERROR: 0 syntax error near @x");
    // The copy stays, named, for the user to open and fix.
    EXPECT_EQ(ReadStrategyName(*db_, copyId), "Broken copy");
}

TEST_F(StrategyStore, ExportAsksBeforeReplacing) {
    const int64_t id = addStrategy("A/B: test");
    // The proposal uses the export file-name rules; an unknown id gives no name.
    EXPECT_EQ(ProposedExportName(*db_, id), "A-B- test.xml");
    EXPECT_FALSE(ProposedExportName(*db_, 99));

    // Without a confirm callback, the file is written directly, ".xml" is added to the chosen
    // path, and the written path is returned.
    const auto written = ExportStrategyFile(*db_, id, dir_ / "mystrat", nullptr);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir_ / "mystrat.xml");
    EXPECT_EQ(GetStrategyAttr(LoadTextSource(written->string()), "name", 0), "A/B: test");
    EXPECT_EQ(StrategyFilePath(), dir_);

    const fs::path sub = dir_ / "sub";
    fs::create_directories(sub);
    std::ofstream(sub / "old.XML") << "keep";
    int asked = 0;
    // The existing file with an upper-case extension keeps its name. The confirm callback is asked
    // once, and refusing leaves the file unchanged and returns no path.
    EXPECT_FALSE(ExportStrategyFile(*db_, id, sub / "old.XML", [&] {
        ++asked;
        return false;
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(bytesOf(sub / "old.XML"), "keep");
    EXPECT_EQ(StrategyFilePath(), sub) << "declining still moves the next dialog there";
    EXPECT_TRUE(ExportStrategyFile(*db_, id, sub / "old.XML", [] { return true; }));
    EXPECT_NE(bytesOf(sub / "old.XML"), "keep");
    // Unlike ProposedExportName, exporting an unknown id throws.
    EXPECT_THROW(ExportStrategyFile(*db_, 99, dir_ / "none.xml", nullptr), std::runtime_error);
}

TEST_F(StrategyStore, SaveAllCountsWhatItSkipped) {
    addStrategy("a/b");
    addStrategy("c");
    db_->execute("INSERT INTO tbl_Strategies (Descr) VALUES (?)", std::string("empty"));
    std::ofstream(dir_ / "c.xml") << "mine";
    // The "a/b" row is written as a-b.xml, the existing c.xml is counted and left alone, and the
    // row without a document is skipped.
    const auto first = SaveAllStrategies(*db_, dir_);
    EXPECT_EQ(first.written, 1);
    EXPECT_EQ(first.existing, 1);
    EXPECT_EQ(first.skipped, 1);
    EXPECT_EQ(bytesOf(dir_ / "c.xml"), "mine");
    EXPECT_EQ(GetStrategyAttr(LoadTextSource((dir_ / "a-b.xml").string()), "name", 0), "a/b");
    // The count of strategies saved includes files that already existed, giving 2 of the 3 rows.
    EXPECT_EQ(SaveAllMessage(first),
              "2 of 3 strategies have been saved to the default folder; 1 skipped (the strategy has no "
              "document).");
    const auto second = SaveAllStrategies(*db_, dir_);
    EXPECT_EQ(second.written, 0);
    EXPECT_EQ(second.existing, 2);
    EXPECT_EQ(second.skipped, 1);
    // Files found in the folder already count as saved: a second Save All still reports success.
    EXPECT_EQ(SaveAllMessage({0, 4, 0}), "All strategies have been saved to the default folder.");
    EXPECT_EQ(SaveAllMessage({4, 0, 0}), "All strategies have been saved to the default folder.");
    // A missing target folder throws rather than being created.
    EXPECT_THROW(SaveAllStrategies(*db_, dir_ / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace tarvolen::core::strategy
