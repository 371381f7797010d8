#pragma once
// The SQL function library: every application-defined function and virtual
// table that registerSqlFunctions (sql_functions.h) puts on each connection,
// documented in this one place. Users' SQL is written with T-SQL habits and
// passes through rewriteTsql (tsql_rewriter.h) first, which turns `left(` into
// `tsql_left(`, quotes date parts, and so on.
//
// General rules
// - Dates are TEXT 'YYYY-MM-DD HH:MM:SS.fff' (see datetime.h for what is read:
//   also 'YYYY-MM-DD', 'YYYYMMDD', a 'T' separator, a trailing 'Z', a time
//   alone). A NUMBER passed where a date is expected counts days since
//   1900-01-01 00:00 (fractions are the time of day), as the old server did, so
//   `dateadd('day', datediff('day', 0, getdate()), 0)` is today's midnight.
//   A text that is not a date is an error ("... is not a date").
// - Text is UTF-8; lengths and positions count characters, from 1.
// - Searches for markers and separators ignore case (Unicode simple case
//   folding), as the database's case-insensitive collation always did.
// - "Trailing blanks" means character 32 only.
// - Unless said otherwise, a NULL argument gives NULL.
// - Marked [det]: deterministic (usable in indexes and constant-folded).
//
// T-SQL functions (tsql_functions.cpp)
// - concat(v1, v2, ...) -> TEXT [det]: the values' texts joined; NULL counts as
//   ''. Never NULL. Numbers appear as SQLite writes them (2.5, 3, 1.0).
// - len(v) -> INTEGER [det]: characters of v's text, trailing blanks not counted.
// - charindex(find, text[, start]) -> INTEGER [det]: position of the first
//   `find` in `text` at or after `start` (missing, NULL, 0 or negative: 1),
//   ignoring case; 0 when absent or `find` is ''. NULL when find or text is NULL.
// - getdate() -> TEXT: local time now, from sqlClock() (datetime.h).
// - getutcdate() -> TEXT: UTC now, from sqlClock().
// - dateadd(part, n, date) -> TEXT [det]: `date` moved by n (truncated to a
//   whole number) units of `part`. Adding months, quarters or years keeps the
//   day, clamped to the month's last day (31 Jan + 1 month = 28/29 Feb).
//   part: year yy yyyy | quarter qq q | month mm m | dayofyear dy y | day dd d |
//   week wk ww | weekday dw w | hour hh | minute mi n | second ss s |
//   millisecond ms (any case). An unknown part, or a result outside the years
//   1 to 9999, is an error.
// - datediff(part, a, b) -> INTEGER [det]: the number of `part` boundaries
//   crossed from a to b (negative when b is earlier): 23:59:59.999 to the next
//   00:00:00.000 is 1 day, 1 hour, 1 minute and 1 second. Weeks cross at each
//   Sunday 00:00; dayofyear and weekday count days; millisecond counts
//   milliseconds. Same parts as dateadd.
// - datepart(part, date) -> INTEGER [det]: year, quarter, month, dayofyear,
//   day, week (week of the year: week 1 holds 1 January, weeks begin on Sunday),
//   weekday (Sunday 1 ... Saturday 7, the old server's default first day),
//   hour, minute, second, millisecond.
// - tsql_left(text, n), tsql_right(text, n) -> TEXT [det]: the first / last n
//   characters of text (all of it when shorter; trailing blanks kept). A
//   negative n is an error, as it was.
// - str(number[, length[, decimals]]) -> TEXT [det]: the number rounded half
//   away from zero to `decimals` (default 0, at most 16), right-aligned in
//   `length` characters (default 10). When the decimals do not fit they are
//   reduced; when the whole part does not fit, `length` asterisks. NULL when
//   length is below 1 or above 8000 or decimals is negative. A text that is not
//   a number is an error.
//
// Text helpers (text_helpers.cpp)
// - fun_Split(txt, div): eponymous table-valued function; columns `id` INTEGER
//   (from 0 in text order) and `value` TEXT, plus the hidden argument columns
//   `txt` and `div`. One row per piece of txt cut at every div (found ignoring
//   case): "a,b," at "," gives (0,'a'),(1,'b'),(2,''); a text without div gives
//   one row with all of it; '' gives (0,''). div "{space}" splits at blanks.
//   The whole separator is cut out, trailing blanks included (", " works).
//   No rows when txt or div is NULL or div is ''. Rows come in id order:
//     SELECT id, value FROM fun_Split(:list, ',') ORDER BY id
// - fun_Clip(text, p0, p1, occu) -> TEXT [det]: the text between the start
//   marker p0 and the next end marker p1 (markers found ignoring case). p1
//   '{json}' ends at the next ',' or, when a '}' comes first or there is no
//   ',', at that '}'. When the first occurrence has no end marker, the rest of
//   the text without its trailing blanks. The clip starts after the whole
//   start marker, trailing blanks included. occu '' or NULL: the first occurrence; '@N@' (N from 1): the
//   N-th; any other text: the first occurrence whose clip contains it (ignoring
//   case). NULL when text or p0 is NULL, p0 is '' or absent, p1 is NULL, or the
//   asked occurrence does not exist (a later occurrence needs its end marker).
// - fun_Trim(txt) -> TEXT [det]: tabs and line feeds become blanks (carriage
//   returns stay), leading and trailing blanks go, runs of blanks become one.
// - fn_Global(pos) -> TEXT: for pos 1 to 8 the number of the user global
//   `global_01` to `global_08` (the `ValueNum` of that tbl_SysCfg row) as text
//   with 6 decimals ('0.500000'); NULL for any other pos, when the row or its
//   number is missing, and when tbl_SysCfg does not exist yet.
//
// Settings look-ups (cfg_functions.cpp): fun_GetCfgStr, fun_GetCfgInt and
// fun_GetCfgDbl are documented with the configuration store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvolen::core::db {

// The C++ cores of the functions above, for callers that already hold the text.

// charindex: 1-based character position, 0 when absent.
int64_t charIndex(std::string_view find, std::string_view text, int64_t start = 1);

// fun_Split's rows (id, value).
std::vector<std::pair<int64_t, std::string>> splitText(std::string_view txt, std::string_view div);

// fun_Clip; nullopt stands for NULL. `occu` nullopt means NULL (first occurrence).
std::optional<std::string> clipText(std::string_view text, std::string_view p0, std::string_view p1,
                                    std::optional<std::string_view> occu);

// fun_Trim.
std::string trimText(std::string_view txt);

// True for a date part name that dateadd, datediff and datepart accept (any case).
bool isDatePartName(std::string_view name);

// str(); nullopt stands for NULL.
std::optional<std::string> formatStr(double number, int64_t length = 10, int64_t decimals = 0);

}  // namespace tarvolen::core::db
