/*
 * Reads and writes settings in tbl_SysCfg through a Connection, trimming every key with TrimCfgKey
 * before it is bound. Numeric reads pass through CfgNumberToInt or CfgNumberToDbl, which the SQL
 * functions share, so C++ and SQL look-ups give the same result. Each writer is one UPDATE that
 * touches only an existing row, and it reports through changes() whether that row actually
 * changed.
 */
#include "core/db/cfg.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::db {

std::string_view TrimCfgKey(std::string_view codice) {
    return trim(codice, kSpaceTab);
}

std::optional<int64_t> CfgNumberToInt(double value) {
    double t = std::trunc(value);
    // The negated test also rejects NaN and infinities, because every comparison with NaN is
    // false. For example, 2147483647.9 truncates to 2147483647 and fits, while 2147483648.0 gives
    // nullopt.
    if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return static_cast<int64_t>(t);
}

// Example: 3.1415926 becomes 3141592.6, rounds to 3141593, and gives 3.141593.
double CfgNumberToDbl(double value) {
    // numeric(18,6): half away from zero at the sixth decimal.
    return std::round(value * 1e6) / 1e6;
}

std::optional<std::string> fun_GetCfgStr(Connection& db, std::string_view codice) {
    return db.queryText("SELECT value FROM tbl_SysCfg WHERE Codice = ?", TrimCfgKey(codice));
}

std::optional<int64_t> fun_GetCfgInt(Connection& db, std::string_view codice) {
    auto v = db.queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?", TrimCfgKey(codice));
    if (!v) return std::nullopt;
    auto i = CfgNumberToInt(*v);
    if (!i) {
        // It throws rather than returning nullopt, so an out-of-range value stays distinct from a
        // missing key or a NULL.
        throw DbError(SQLITE_ERROR, "fun_GetCfgInt('" + std::string(TrimCfgKey(codice)) +
                                        "'): the value is outside the integer range");
    }
    return i;
}

std::optional<double> fun_GetCfgDbl(Connection& db, std::string_view codice) {
    auto v = db.queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?", TrimCfgKey(codice));
    if (!v) return std::nullopt;
    return CfgNumberToDbl(*v);
}

bool SetCfgStr(Connection& db, std::string_view codice, std::optional<std::string_view> value) {
    // IS NOT treats NULL as a comparable value, so NULL written over NULL changes nothing. BINARY
    // makes "abc" over "ABC" count as a change.
    db.execute("UPDATE tbl_SysCfg SET value = ?2 WHERE Codice = ?1 AND value IS NOT ?2 COLLATE BINARY",
               TrimCfgKey(codice), value);
    return db.changes() > 0;
}

bool SetCfgNum(Connection& db, std::string_view codice, std::optional<double> value) {
    db.execute("UPDATE tbl_SysCfg SET ValueNum = ?2 WHERE Codice = ?1 AND ValueNum IS NOT ?2",
               TrimCfgKey(codice), value);
    return db.changes() > 0;
}

bool AddCfgNum(Connection& db, std::string_view codice, double delta) {
    // There is no equality check, so a delta of 0 on an existing row still returns true.
    db.execute("UPDATE tbl_SysCfg SET ValueNum = ifnull(ValueNum, 0) + ?2 WHERE Codice = ?1",
               TrimCfgKey(codice), delta);
    return db.changes() > 0;
}

bool LowerCfgNum(Connection& db, std::string_view codice, double value) {
    // The comparison and the write happen in one statement. A stored 5 with value 3 becomes 3 and
    // returns true; with value 7 nothing is written and it returns false.
    db.execute(
        "UPDATE tbl_SysCfg SET ValueNum = ?2 WHERE Codice = ?1 AND (ValueNum IS NULL OR ValueNum > ?2)",
        TrimCfgKey(codice), value);
    return db.changes() > 0;
}

int64_t CfgChangeCount(Connection& db) {
    // A missing counter row reads as 0.
    return db.queryInt("SELECT Changes FROM tbl_SysCfgChanges WHERE ID = 1").value_or(0);
}

}  // namespace tarvolen::core::db
