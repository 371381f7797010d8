/*
 * Tests how the install script is split into blocks, numbered across files and filled with
 * placeholder values, using small in-memory EmbeddedFile arrays and, last, the script compiled
 * into the program.
 */
#include "core/startup/install_script.h"

#include <gtest/gtest.h>

#include "core/base/embedded_file.h"

using namespace tarvolen::core;
using namespace tarvolen::core::startup;

namespace {

std::vector<std::string> texts(const std::vector<InstallScriptBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.text);
    return out;
}

}  // namespace

TEST(InstallScript, SplitsAtLinesHoldingOnlyGo) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"plain separators", "A;\nGO\nB;\nGO\n", {"A;\n", "B;\n"}},
        {"CR LF line ends and blanks around GO", "A;\r\n  GO \r\nB;\r\n", {"A;\r\n", "B;\r\n"}},
        {"last piece without GO", "A;\nGO\nB;", {"A;\n", "B;"}},
        {"lower-case go is SQL text", "A;\ngo\nB;\n", {"A;\ngo\nB;\n"}},
        {"GO inside a longer word is SQL text", "A;\nGOTO\nCATEGO\nB;\n", {"A;\nGOTO\nCATEGO\nB;\n"}},
        {"GO followed by text is SQL text", "A;\nGO 5\n", {"A;\nGO 5\n"}},
        {"pieces of comments and blanks are dropped", "-- only a comment\n\nGO\nA;\nGO\n   \nGO\n", {"A;\n"}},
        {"a comment before a statement stays with it",
         "-- make t\nCREATE TABLE t(x);\nGO\n",
         {"-- make t\nCREATE TABLE t(x);\n"}},
    };
    for (const auto& c : cases) {
        // A separator is a line holding only upper-case GO with optional blanks around it; the GO
        // line itself is dropped, and a piece holding only comments and blanks makes no block.
        EXPECT_EQ(texts(SplitInstallScript("f.sql", c.text)), c.blocks) << c.name;
    }
}

TEST(InstallScript, NumbersBlocksAcrossFilesInNameOrder) {
    const EmbeddedFile files[] = {
        {"210_b.sql", "C;\nGO\n"},
        {"000_a.sql", "-- header\nGO\nA;\nGO\nB;\n"},
        {"410_c.sql", "D;\n"},
    };
    // Files are taken in name order 000_a, 210_b, 410_c whatever their array order, and the
    // header-only piece is dropped, so numbers run 1 to 4 with no gap and block index 2 comes from
    // 210_b.
    auto blocks = LoadInstallScript(files, 3);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(texts(blocks), (std::vector<std::string>{"A;\n", "B;\n", "C;\n", "D;\n"}));
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].number, static_cast<int>(i) + 1);
    EXPECT_EQ(blocks[2].file, "210_b.sql");
}

TEST(InstallScript, FillsEveryPlaceholderAndLeavesOtherBraceWords) {
    // Fields fill {dbusr}, {dbname}, {ntusername} and {start_configuration}; only these names are
    // replaced, case for case, and every other brace word stays as text.
    InstallPlaceholders v{"usr", "TarvolenDB", "host\\me", "2"};
    EXPECT_EQ(
        FillPlaceholders(
            "{dbname} {dbname} {start_configuration} {dbusr} {ntusername} {json} {space} {0} {DBNAME}", v),
        "TarvolenDB TarvolenDB 2 usr host\\me {json} {space} {0} {DBNAME}");
}

TEST(InstallScript, CompiledScriptHasBlocks) {
    auto blocks = LoadInstallScript();
    ASSERT_GT(blocks.size(), 10u);
    EXPECT_EQ(blocks.front().file, "000_header.sql");
    // Numbers run without a gap, so the last block's number equals the block count.
    EXPECT_EQ(blocks.back().number, static_cast<int>(blocks.size()));
}
