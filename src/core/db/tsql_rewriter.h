#pragma once
// Turns SQL that users wrote with T-SQL habits (strategy conditions and
// expressions, watched expressions) into SQLite SQL over the function library
// (sql_function_library.h). The text is stored as written and translated when
// it is prepared.
//
// What it changes, outside string literals and comments only:
//   dbo.x, [dbo].x                  -> x
//   N'..'                           -> '..'
//   isnull(                         -> ifnull(
//   left( / right(                  -> tsql_left( / tsql_right(
//   datediff(day, ...)              -> datediff('day', ...)   (also dateadd, datepart)
//   convert(type, x)                -> cast(x as type)
//   cast(x as numeric(p,s))         -> round(x, s)            (also decimal, money: 4)
//   cast(x as int / float / varchar(n) / bit)
//                                   -> cast(x as integer / real / text), (cast(x as real) <> 0)
//   cast(x as datetime)             -> dateadd('ms', 0, x)    ('YYYY-MM-DD HH:MM:SS.fff')
//   cast(x as date)                 -> substr(dateadd('ms', 0, x), 1, 10)   ('YYYY-MM-DD')
//   &lt; / &gt;                     -> < / >
//   current_timestamp               -> getdate()              (local time, as users expect)
//   @v, for each text variable v    -> (@v COLLATE NOCASE)
//   comments                        -> a blank; a final ';' is dropped
//
// What it refuses, with a message that says what and where: SELECT TOP, '+'
// or '-' where one side is plainly a text or a date (a string literal, a text
// variable, a text or date function), @@ system values (@@rowcount ...), a
// second statement after ';', LIKE with a '[ ]' character class, a cast or
// convert to a type with no counterpart here (time, uniqueidentifier ...),
// convert with a style, an unknown date part, and text that does not scan
// (an unterminated string, comment or quoted name, unbalanced parentheses).

#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::db {

struct TsqlRewrite {
    bool ok = false;
    std::string sql;    // the SQLite text when ok
    std::string error;  // why not, when !ok
};

// `textVariables`: names of the variables whose values are text, with or
// without their '@', in any case.
TsqlRewrite rewriteTsql(std::string_view text, const std::vector<std::string>& textVariables = {});

}  // namespace tarvolen::core::db
