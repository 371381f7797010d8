// fun_Split, fun_Clip, fun_Trim and fn_Global through a real SQLite connection.

#include <gtest/gtest.h>

#include "test_db.h"

namespace tarvolen::core::db {
namespace {

using test::TestDb;
using Rows = std::vector<std::vector<std::string>>;

// args is SQL text placed inside the call, so strings need their own quotes; ORDER BY id keeps the
// comparison independent of the order in which the virtual table returns rows.
Rows split(TestDb& db, const std::string& args) {
    return db.rows("SELECT id, value FROM fun_Split(" + args + ") ORDER BY id");
}

TEST(FunSplit, CutsAtEverySeparator) {
    TestDb db;
    // A trailing, leading or doubled separator produces an empty piece. Text with no separator
    // gives one row, and '' gives one empty row. A NULL text, a NULL separator or an empty
    // separator gives no rows. '{space}' cuts at each single blank, so two blanks leave an empty
    // piece.
    const struct {
        const char* args;
        Rows expected;
    } cases[] = {
        {"'a,b,', ','", {{"0", "a"}, {"1", "b"}, {"2", ""}}},
        {"',a', ','", {{"0", ""}, {"1", "a"}}},
        {"'a,,b', ','", {{"0", "a"}, {"1", ""}, {"2", "b"}}},
        {"'abc', ','", {{"0", "abc"}}},
        {"'', ','", {{"0", ""}}},
        {"NULL, ','", {}},
        {"'a,b', NULL", {}},
        {"'a,b', ''", {}},
        {"'Royal Ascot Handicap', '{space}'", {{"0", "Royal"}, {"1", "Ascot"}, {"2", "Handicap"}}},
        {"'Royal  Ascot', '{space}'", {{"0", "Royal"}, {"1", ""}, {"2", "Ascot"}}},
        {"'a::b::c', '::'", {{"0", "a"}, {"1", "b"}, {"2", "c"}}},
        {"'aXbxc', 'x'", {{"0", "a"}, {"1", "b"}, {"2", "c"}}},  // separators match in any case
        {"'1@price@2', '@'", {{"0", "1"}, {"1", "price"}, {"2", "2"}}},
        {"'a, b, c', ', '", {{"0", "a"}, {"1", "b"}, {"2", "c"}}},  // the separator's blank is skipped too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(db, c.args), c.expected) << c.args;
    }
}

TEST(FunSplit, CutsAStrategyDocumentIntoBetElements) {
    TestDb db;
    const std::string doc =
        R"(<strategy name="s" guiversion="3.0.0"><bet index="1" price="2"/><BET index="2"/></strategy>)";
    const Rows expected = {
        {"0", R"(<strategy name="s" guiversion="3.0.0">)"},
        {"1", R"( index="1" price="2"/>)"},
        {"2", R"( index="2"/></strategy>)"},
    };
    // The separator matches regardless of case, so '<BET' is cut as well; each piece keeps the
    // rest of the element that follows the marker.
    EXPECT_EQ(split(db, "'" + doc + "', '<bet'"), expected);
}

TEST(FunSplit, WorksAsATableInJoinsAndNeedsBothArguments) {
    TestDb db;
    db.exec("CREATE TABLE t(k INTEGER, list TEXT); INSERT INTO t VALUES (1, 'x,y'), (2, 'z')");
    const Rows expected = {{"1", "0", "x"}, {"1", "1", "y"}, {"2", "0", "z"}};
    EXPECT_EQ(db.rows("SELECT t.k, s.id, s.value FROM t, fun_Split(t.list, ',') s ORDER BY t.k, s.id"),
              expected);
    // The columns txt and div echo back the two arguments of the call.
    EXPECT_EQ(db.rows("SELECT txt, div FROM fun_Split('a', ',')"), (Rows{{"a", ","}}));
    // A call with one argument fails with this exact message, and error() returns it.
    EXPECT_EQ(db.error("* FROM fun_Split('a')"), "fun_Split needs two arguments: the text and the separator");
}

TEST(FunClip, TakesTheTextBetweenMarkers) {
    TestDb db;
    // Two <n> elements, used to test the fourth argument, which picks the occurrence: '' or NULL
    // gives the first, '@2@' or '2' gives the second, and a number past the last gives NULL.
    const std::string twice = "'<n>1</n><n>2</n>'";
    // With the end marker '{json}', matched in any case, the value stops at the comma or brace
    // that closes it, or runs to the end of the text. Start markers match regardless of case. When
    // the end marker is missing, or the end is '', the rest of the text is returned with trailing
    // blanks removed. An empty or missing start marker gives NULL.
    const struct {
        std::string expr;
        const char* expected;
    } cases[] = {
        {R"(fun_Clip('{"sizeMatched":2.5,"x":1}', '"sizeMatched":', '{json}', ''))", "2.5"},
        {R"(fun_Clip('{"a":1,"sizeMatched":3}', '"sizeMatched":', '{json}', ''))", "3"},
        {R"(fun_Clip('{"a":{"b":4},"c":5}', '"b":', '{JSON}', ''))", "4"},
        {R"(fun_Clip('"b":7', '"b":', '{json}', ''))", "7"},  // no end: the rest
        {"fun_Clip(" + twice + ", '<n>', '</n>', '')", "1"},
        {"fun_Clip(" + twice + ", '<n>', '</n>', NULL)", "1"},
        {"fun_Clip(" + twice + ", '<n>', '</n>', '@2@')", "2"},
        {"fun_Clip(" + twice + ", '<n>', '</n>', '@1@')", "1"},
        {"fun_Clip(" + twice + ", '<n>', '</n>', '2')", "2"},
        {"fun_Clip(" + twice + ", '<n>', '</n>', '9')", "NULL"},
        {"fun_Clip(" + twice + ", '<n>', '</n>', '@3@')", "NULL"},
        {"fun_Clip(" + twice + ", '<N>', '</N>', '')", "1"},
        {"fun_Clip('<n>1</n><n>2', '<n>', '</n>', '@2@')", "NULL"},  // a later one needs its end marker
        {"fun_Clip('name=Bob;age=3', 'age=', ';', '')", "3"},        // start found, end not: the rest
        {"fun_Clip('name=Bob;age=3  ', 'age=', ';', '')", "3"},
        {"fun_Clip('abc', 'x', 'c', '')", "NULL"},
        {"fun_Clip('abc', '', 'c', '')", "NULL"},
        {"fun_Clip(NULL, 'a', 'c', '')", "NULL"},
        {"fun_Clip('abc', NULL, 'c', '')", "NULL"},
        {"fun_Clip('abc', 'a', '', '')", "bc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.value(c.expr), c.expected) << c.expr;
    }
}

TEST(FunTrim, NormalisesWhiteSpace) {
    TestDb db;
    // Tabs and line feeds become blanks, runs of blanks shrink to one, and both ends are trimmed.
    // Carriage returns are kept, and NULL stays NULL.
    const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"fun_Trim('  a' || char(9, 9) || 'b ' || char(10))", "a b"},
        {"fun_Trim('a' || char(13) || char(10) || 'b')", "a\r b"},  // carriage returns stay
        {"fun_Trim('   ')", ""},
        {"fun_Trim('x     y  z')", "x y z"},
        {"fun_Trim(NULL)", "NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.value(c.expr), c.expected) << c.expr;
    }
}

TEST(FnGlobal, ReadsTheGlobalNumbers) {
    TestDb db;
    // Without a tbl_SysCfg table the function returns NULL instead of failing.
    EXPECT_EQ(db.value("fn_Global(1)"), "NULL");  // no settings table yet
    // global_03 has a NULL ValueNum, and keys 04 and 09 are absent, so those calls must give NULL.
    db.exec(
        "CREATE TABLE tbl_SysCfg(Codice TEXT COLLATE NOCASE PRIMARY KEY, value TEXT, ValueNum REAL);"
        "INSERT INTO tbl_SysCfg VALUES ('global_01', '', 0), ('global_02', '', -12.25), ('global_08', '', "
        "0.5),"
        " ('global_03', '', NULL)");
    // A number or a numeric string selects the key; results come back as text with six decimals.
    // Zero, NULL, a missing row and a NULL ValueNum all yield NULL.
    const struct {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"fn_Global(1)", "0.000000"},   {"fn_Global(2)", "-12.250000"}, {"fn_Global(8)", "0.500000"},
        {"fn_Global('8')", "0.500000"}, {"fn_Global(3)", "NULL"},       {"fn_Global(4)", "NULL"},
        {"fn_Global(9)", "NULL"},       {"fn_Global(0)", "NULL"},       {"fn_Global(NULL)", "NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db.value(c.expr), c.expected) << c.expr;
    }
}

}  // namespace
}  // namespace tarvolen::core::db
