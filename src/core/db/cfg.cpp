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
    if (!(t >= std::numeric_limits<int32_t>::min() && t <= std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int64_t>(t);
}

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

}  // namespace tarvolen::core::db
