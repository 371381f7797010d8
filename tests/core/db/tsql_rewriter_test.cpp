// The rewriter of users' T-SQL: a table of texts and their SQLite forms, the
// refusals, and translated texts running against the function library.

#include "core/db/tsql_rewriter.h"

#include <gtest/gtest.h>

#include "test_db.h"

namespace tarvolen::core::db {
namespace {

// Names the rewriter treats as text variables. The cases show a name matches with or without its @
// and in any case: "status" covers @STATUS.
const std::vector<std::string> kTextVars = {"@runner_name", "status"};

// Each T-SQL text must translate to exactly the SQLite text given. dbo. is dropped as a schema
// prefix but kept inside a three-part name; the N before a string literal is dropped; isnull(
// becomes ifnull but the postfix isnull operator stays; left and right become tsql_left and
// tsql_right only when called, not in LEFT JOIN or after a dot.
TEST(TsqlRewriter, TranslatesTsqlHabits) {
    // A bare date part is quoted for the function library. convert(type, x) becomes cast(x as
    // type) with SQLite's type names; numeric, decimal and money become round with their scale, 0
    // when none is given and 4 for money; bit becomes a test for non-zero; datetime passes through
    // dateadd with 0 ms, and date keeps the first ten characters of that.
    const struct {
        const char* tsql;
        const char* sqlite;
    } cases[] = {
        {"dbo.fn_TickAdd(@price, 2)", "fn_TickAdd(@price, 2)"},
        {"[dbo].fn_TickAdd(1,2) + DBO . fn_x(3)", "fn_TickAdd(1,2) + fn_x(3)"},
        {"[dbo].[tbl_Races]", "[tbl_Races]"},
        {"t.dbo.x", "t.dbo.x"},
        {"N'abc' = 'x'", "'abc' = 'x'"},
        {"n'it''s'", "'it''s'"},
        {"isnull(@a, 0)", "ifnull(@a, 0)"},
        {"ISNULL (@a, 0)", "ifnull (@a, 0)"},
        {"x isnull", "x isnull"},
        {"left(@s, 3) = right(@s,2)", "tsql_left(@s, 3) = tsql_right(@s,2)"},
        {"select a from t left join u on t.id = u.id", "select a from t left join u on t.id = u.id"},
        {"t.left(1)", "t.left(1)"},
        {"datediff(second, @a, getdate()) > 30", "datediff('second', @a, getdate()) > 30"},
        {"DATEADD(dd, -1, @d)", "DATEADD('dd', -1, @d)"},
        {"datepart( dw , @d)", "datepart( 'dw' , @d)"},
        {"datediff('day', @a, @b)", "datediff('day', @a, @b)"},
        {"convert(int, @x)", "cast(@x as integer)"},
        {"CONVERT(varchar(20), @n)", "cast(@n as text)"},
        {"convert(float, left(@s, 2))", "cast(tsql_left(@s, 2) as real)"},
        {"cast(@x as numeric(18,2))", "round(@x, 2)"},
        {"cast(@x * 2 as decimal(10, 4)) + 1", "round(@x * 2, 4) + 1"},
        {"cast(@x as decimal)", "round(@x, 0)"},
        {"cast(@x as money)", "round(@x, 4)"},
        {"convert(numeric(9,1), cast(@y as float))", "round(cast(@y as real), 1)"},
        {"cast(@x as bit)", "(cast(@x as real) <> 0)"},
        {"convert(datetime, @d)", "dateadd('ms', 0, @d)"},
        {"convert(date, getdate())", "substr(dateadd('ms', 0, getdate()), 1, 10)"},
        {"cast((select max(a) from t) as int)", "cast((select max(a) from t) as integer)"},
        {"@a &lt; 5 and @b &gt;= 2 and @c &lt;&gt; 1", "@a < 5 and @b >= 2 and @c <> 1"},
        {"@runner_name = 'Frankel'", "(@runner_name COLLATE NOCASE) = 'Frankel'"},
        {"@STATUS in ('OPEN') and @price > 2", "(@STATUS COLLATE NOCASE) in ('OPEN') and @price > 2"},
        {"len(@runner_name) > 3", "len((@runner_name COLLATE NOCASE)) > 3"},
        {"current_timestamp", "getdate()"},
        {"@a > 1 -- note\n and @b < 2", "@a > 1  \n and @b < 2"},
        {"@a /* x /* nested */ y */ > 1", "@a   > 1"},
        {"@a > 1;", "@a > 1"},
        {"@x - 1 + 2", "@x - 1 + 2"},
        {"convert(int, @a) + cast(@b as float)", "cast(@a as integer) + cast(@b as real)"},
        {"@runner_name like 'Fr%'", "(@runner_name COLLATE NOCASE) like 'Fr%'"},
        // String literals are never touched.
        {"'dbo.x isnull( left( &lt; @runner_name select top'",
         "'dbo.x isnull( left( &lt; @runner_name select top'"},
        {"charindex('convert(int, x)', @s)", "charindex('convert(int, x)', @s)"},
    };
    for (const auto& c : cases) {
        // rewriteTsql returns a result holding ok, the translated sql and, when refused, the
        // error.
        const auto r = rewriteTsql(c.tsql, kTextVars);
        // The error is printed so a refused case shows why, not only that it failed.
        EXPECT_TRUE(r.ok) << c.tsql << ": " << r.error;
        EXPECT_EQ(r.sql, c.sqlite) << c.tsql;
    }
}

// Texts the rewriter refuses, each with its message and a 1-based character position. In "select
// top 1 a from t", "top" starts at character 8. The '+' checks treat literals, text variables,
// text function results and converts to varchar as texts, and getdate or date casts as dates.
TEST(TsqlRewriter, RefusesWhatItCannotTranslate) {
    const struct {
        const char* tsql;
        // Positions count characters, not bytes: in the escaped literal case the '+' is the eighth
        // character although more bytes come before it. A convert with a style is reported at the
        // comma opening its third argument, and an unterminated literal, comment or name at the
        // place it opens.
        const char* error;
    } cases[] = {
        {"select top 1 a from t", "SELECT TOP cannot be translated: use LIMIT at the end (at character 8)"},
        {"SELECT DISTINCT TOP 5 a from t",
         "SELECT TOP cannot be translated: use LIMIT at the end (at character 17)"},
        {"'a' + 'b'", "'+' between texts cannot be translated: use concat(a, b) (at character 5)"},
        {"@runner_name + 'x'", "'+' between texts cannot be translated: use concat(a, b) (at character 14)"},
        {"left(@s, 1) + @t", "'+' between texts cannot be translated: use concat(a, b) (at character 13)"},
        {"1 + ltrim(@s)", "'+' between texts cannot be translated: use concat(a, b) (at character 3)"},
        {"convert(varchar, @a) + convert(nvarchar(5), @b)",
         "'+' between texts cannot be translated: use concat(a, b) (at character 22)"},
        {"cast(@d as datetime) - 1",
         "'-' on a date cannot be translated: use dateadd or datediff (at character 22)"},
        {"1 + convert(date, @d)",
         "'+' on a date cannot be translated: use dateadd or datediff (at character 3)"},
        {"getdate() + 1", "'+' on a date cannot be translated: use dateadd or datediff (at character 11)"},
        {"@d > getdate() - 1",
         "'-' on a date cannot be translated: use dateadd or datediff (at character 16)"},
        {"@@rowcount > 0", "the system value @@rowcount cannot be translated (at character 1)"},
        {"@a > 1; delete from t", "only one statement is allowed (at character 7)"},
        {"convert(varchar(10), getdate(), 120)",
         "convert with a style cannot be translated: dates are already texts 'YYYY-MM-DD HH:MM:SS.fff' "
         "(use convert(date, x) for the day) (at character 31)"},
        {"N'\xC3\xA9t\xC3\xA9' + 'x'",
         "'+' between texts cannot be translated: use concat(a, b) (at character 8)"},
        {"@runner_name not like '[A-C]%'",
         "LIKE with a [ ] character class cannot be translated (at character 23)"},
        {"convert(int)", "convert needs a type and a value (at character 1)"},
        {"cast(@d as time)", "a cast or convert to time cannot be translated (at character 12)"},
        {"cast(@d as uniqueidentifier)",
         "a cast or convert to uniqueidentifier cannot be translated (at character 12)"},
        {"cast(@d)", "a cast without AS (at character 1)"},
        {"datediff(fortnight, @a, @b)", "unknown date part 'fortnight' in datediff (at character 10)"},
        {"'abc", "unterminated string literal (at character 1)"},
        {"@a > 1 /* open", "unterminated comment (at character 8)"},
        {"[name", "unterminated quoted name (at character 1)"},
        {"(1 + 2", "unbalanced parentheses: a '(' without its ')' (at character 1)"},
        {"1 + 2)", "unbalanced parentheses: a ')' without its '(' (at character 6)"},
    };
    for (const auto& c : cases) {
        const auto r = rewriteTsql(c.tsql, kTextVars);
        // Streaming r.sql shows what a text that should be refused was turned into.
        EXPECT_FALSE(r.ok) << c.tsql << " gave " << r.sql;
        EXPECT_EQ(r.error, c.error) << c.tsql;
    }
}

// Translated texts run through the TestDb's function library, showing the rewritten forms call
// functions that exist: cast(2.345 as numeric(18,2)) rounds to 2.35, 2.5 cast to bit reads as
// true, and 1.5 cast to datetime is a day and a half after the base date.
TEST(TsqlRewriter, TranslatedTextRunsOnTheFunctionLibrary) {
    test::TestDb db;
    // The dbo. prefix on fun_Trim and fun_Split is dropped so the library's functions are found,
    // and fun_Split still counts its rows with a COLLATE NOCASE argument like the ones text
    // variables get.
    const struct {
        const char* tsql;
        const char* expected;
    } run[] = {
        {"isnull(NULL, 3)", "3"},
        {"left(N'abcdef', 2)", "ab"},
        {"right('abcdef', 2)", "ef"},
        {"datediff(second, '2024-01-01 23:59:59.999', '2024-01-02 00:00:00.000')", "1"},
        {"dateadd(mm, 1, '2024-01-31')", "2024-02-29 00:00:00.000"},
        {"convert(int, '12')", "12"},
        {"cast(2.345 as numeric(18,2))", "2.35"},
        {"cast(2.5 as bit)", "1"},
        {"convert(date, '2024-05-06 13:14:15')", "2024-05-06"},
        {"cast('20240506 13:14' as datetime)", "2024-05-06 13:14:00.000"},
        {"convert(varchar, convert(date, '2024-05-06T10:00:00Z'))", "2024-05-06"},
        {"cast(1.5 as datetime)", "1900-01-02 12:00:00.000"},
        {"case when 2 &gt; 1 then 'y' else 'n' end", "y"},
        {"dbo.fun_Trim('  a  b ')", "a b"},
        {"(select count(*) from dbo.fun_Split('a,b', ','))", "2"},
        {"(select count(*) from fun_Split('a,b' COLLATE NOCASE, ','))", "2"},
    };
    for (const auto& c : run) {
        // No text variables are given, so nothing is wrapped in COLLATE NOCASE here.
        const auto r = rewriteTsql(c.tsql);
        // ASSERT stops the case before a refused text would be run as SQL.
        ASSERT_TRUE(r.ok) << c.tsql << ": " << r.error;
        // The translated SQL is printed beside the original to show which step produced a wrong
        // value.
        EXPECT_EQ(db.value(r.sql), c.expected) << c.tsql << " -> " << r.sql;
    }
}

// A text variable bound to a value differing only in case still compares equal once rewritten.
TEST(TsqlRewriter, TextVariablesCompareWithoutCase) {
    test::TestDb db;
    // Passed without its @, the name still matches @runner_name in the text.
    const auto r = rewriteTsql("@runner_name = 'FRANKEL'", {"runner_name"});
    ASSERT_TRUE(r.ok) << r.error;
    sqlite3_stmt* st = nullptr;
    // r.sql is an expression, so it becomes a statement by prefixing SELECT.
    ASSERT_EQ(sqlite3_prepare_v2(db.handle(), ("SELECT " + r.sql).c_str(), -1, &st, nullptr), SQLITE_OK);
    // The parameter is found by its @ name; SQLITE_STATIC is enough because the literal outlives
    // the statement.
    sqlite3_bind_text(st, sqlite3_bind_parameter_index(st, "@runner_name"), "Frankel", -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // SQLite gives 1 for a true comparison.
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
}

}  // namespace
}  // namespace tarvolen::core::db
