#pragma once
// The configuration store (tbl_SysCfg): reading with the same look-ups as the SQL
// functions fun_GetCfgStr, fun_GetCfgInt and fun_GetCfgDbl, and the program's one
// writer of settings.
//
// The key is matched without regard to case and with blanks around it trimmed
// ("ProxyServer " finds ProxyServer). A key that has no row gives nullopt, as
// does a row whose value is NULL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::db {

class Connection;

// `value` of the key (the text of a text setting).
std::optional<std::string> fun_GetCfgStr(Connection& db, std::string_view codice);
// `ValueNum` of the key, its fraction cut off toward zero (-1.7 gives -1).
// Throws DbError when the number lies outside the 32-bit integer range.
std::optional<int64_t> fun_GetCfgInt(Connection& db, std::string_view codice);
// `ValueNum` of the key, rounded to 6 decimals.
std::optional<double> fun_GetCfgDbl(Connection& db, std::string_view codice);

// Writing. Every key is installed, so a key without a row writes nothing; nor
// does a value equal to the stored one (texts compared letter case included).
// True when the row changed. NULL is written for nullopt.
bool SetCfgStr(Connection& db, std::string_view codice, std::optional<std::string_view> value);
bool SetCfgNum(Connection& db, std::string_view codice, std::optional<double> value);
// ValueNum plus `delta` (a NULL ValueNum counts as 0).
bool AddCfgNum(Connection& db, std::string_view codice, double delta);
// ValueNum lowered to `value` where it is NULL or above it (a low-water mark), in one statement.
bool LowerCfgNum(Connection& db, std::string_view codice, double value);

// A count that grows whenever a row of tbl_SysCfg is written, added or removed,
// by this store, by raw SQL or by another process (triggers keep it): settings
// copied into memory at one count are current while the count stays the same.
int64_t CfgChangeCount(Connection& db);

// The rules shared by the C++ calls and the SQL functions.
std::string_view TrimCfgKey(std::string_view codice);
// Cuts the fraction toward zero; nullopt when the result does not fit in 32 bits.
std::optional<int64_t> CfgNumberToInt(double value);
double CfgNumberToDbl(double value);

}  // namespace tarvolen::core::db
