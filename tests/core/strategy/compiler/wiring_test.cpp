// The strategy operations with the real compiler: the delivered strategies
// compile with the expression function library, and a copy compiles as well.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/startup/install_script.h"
#include "core/strategy/compile.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/document.h"
#include "core/strategy/files.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace tarvolen::core::strategy {
namespace {
namespace fs = std::filesystem;

// Fixture that gives each test its own database file in a temporary folder, built by running every
// block of the install script, and clears the compiler's rules after each test.
class CompileWiring : public ::testing::Test {
  protected:
    void SetUp() override {
        db::OpenOptions options;
        options.create = true;
        db_ = db::Connection::open((temp_.path() / "TarvolenDB.db").string(), options);
        // The four placeholder values are filled into each block before it runs, and the blocks
        // run in the order LoadInstallScript returns them.
        startup::InstallPlaceholders values{"tarvolen", "TarvolenDB", "tester", "0"};
        for (const auto& block : startup::LoadInstallScript())
            db_->exec(startup::FillPlaceholders(block.text, values));
    }
    void TearDown() override {
        // Clears the rules registered during the test before the connection goes, since the next
        // test starts from a new database and must not see them.
        compiler::ForgetAllRules();
        db_.reset();
    }
    // Adds an empty strategy row and returns its ID; Descr stays NULL until a compile writes the
    // strategy's name into it.
    int64_t newRow() {
        db_->exec("INSERT INTO tbl_Strategies (Descr) VALUES (NULL)");
        return db_->lastInsertRowId();
    }
    // True when the generated condition code holds a line starting "-- strategy <id>, "; the
    // trailing comma and blank keep ID 1 from matching the line of ID 10.
    bool hasRules(int64_t id) {
        return compiler::fun_SqlCondCreateCode(*db_).find("-- strategy " + std::to_string(id) + ", ") !=
               std::string::npos;
    }
    // Only .xml files are collected, and std::filesystem gives no order, so front() in
    // ACopyCompiles may be any delivered file.
    static std::vector<fs::path> delivered() {
        std::vector<fs::path> files;
        for (const auto& e :
             fs::directory_iterator(DeliveredStrategiesFolder(fs::path(TARVOLEN_SOURCE_DIR) / "resources")))
            if (e.path().extension() == ".xml") files.push_back(e.path());
        return files;
    }

    test::TempDir temp_{"tarvolen-compile-wiring"};
    std::unique_ptr<db::Connection> db_;
};

// Each delivered file compiles into its own new row: the result is "ok", Descr equals the
// document's name attribute, at least one definition row exists and rules exist for that ID.
TEST_F(CompileWiring, DeliveredStrategiesCompile) {
    const StrategyCompiler compile = DefaultStrategyCompiler();
    const auto files = delivered();
    // Requires at least three files, so an empty or missing folder fails here instead of passing
    // through an empty loop.
    ASSERT_GE(files.size(), 3u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const int64_t id = newRow();
        EXPECT_EQ(compile(*db_, LoadTextSource(file.string()), id), "ok");
        EXPECT_EQ(db_->queryText("SELECT Descr FROM tbl_Strategies WHERE ID = ?", id),
                  GetStrategyAttr(LoadTextSource(file.string()), "name", 0));
        EXPECT_GT(
            db_->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", id).value_or(0),
            0);
        EXPECT_TRUE(hasRules(id));
    }
}

// Compiles one delivered strategy, clones it, and checks that the copy has a new ID, its own rules
// and as many definition rows as the original.
TEST_F(CompileWiring, ACopyCompiles) {
    const fs::path file = delivered().front();
    const int64_t id = newRow();
    ASSERT_EQ(DefaultStrategyCompiler()(*db_, LoadTextSource(file.string()), id), "ok");
    std::vector<std::string> log;
    int64_t copy = 0;
    // The callback collects every log line, and on failure the last one is printed with the
    // assertion; only a return value of 1 passes.
    ASSERT_EQ(CloneAndCompileStrategy(
                  *db_, id, [&](std::string_view l) { log.emplace_back(l); }, &copy),
              1)
        << (log.empty() ? "" : log.back());
    EXPECT_NE(copy, id);
    EXPECT_TRUE(hasRules(copy));
    EXPECT_EQ(db_->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", copy),
              db_->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", id));
    // The parser handed out is the one the copy used.
    DefaultStrategyParser()(*db_, copy);
    EXPECT_TRUE(hasRules(copy));
}

}  // namespace
}  // namespace tarvolen::core::strategy
