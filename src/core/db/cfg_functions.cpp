// fun_GetCfgStr, fun_GetCfgInt, fun_GetCfgDbl: single-row look-ups in the
// configuration store, usable in any SQL on any connection.

#include <sqlite3.h>

#include <string>

#include "core/db/cfg.h"
#include "core/db/sql_functions.h"

namespace tarvolen::core::db {

namespace {

enum class CfgKind { Str, Int, Dbl };

// Runs the look-up on the calling statement's own connection. The statement is
// prepared per call: a statement kept between calls would keep the connection
// from closing.
void getCfg(sqlite3_context* ctx, int argc, sqlite3_value** argv, CfgKind kind) {
    // The functions are registered with one argument, so argc is always 1 here. A NULL key gives
    // NULL, just as a missing key does.
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // sqlite3_value_text turns a numeric argument into its text, so 12 looks up the key "12". A
    // null pointer is treated as an empty key.
    const char* raw = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The byte count is read after the text call, so it measures the UTF-8 form just produced.
    std::string_view key =
        TrimCfgKey(raw ? std::string_view(raw, sqlite3_value_bytes(argv[0])) : std::string_view());
    sqlite3* db = sqlite3_context_db_handle(ctx);
    const char* sql = kind == CfgKind::Str ? "SELECT value FROM tbl_SysCfg WHERE Codice = ?1"
                                           : "SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?1";
    sqlite3_stmt* stmt = nullptr;
    // A prepare failure, such as a connection without tbl_SysCfg, becomes the function's error
    // with SQLite's own message.
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
        sqlite3_finalize(stmt);
        return;
    }
    // TRANSIENT makes SQLite copy the key, whose bytes belong to the argument value.
    sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(stmt);
    // A row holding NULL and a missing row (SQLITE_DONE) both reach the NULL result below. Any
    // other step code becomes an error.
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
        switch (kind) {
            case CfgKind::Str:
                // TRANSIENT is needed because the column text is freed when the statement is
                // finalized below.
                sqlite3_result_text(ctx, reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                    sqlite3_column_bytes(stmt, 0), SQLITE_TRANSIENT);
                break;
            case CfgKind::Int: {
                auto v = CfgNumberToInt(sqlite3_column_double(stmt, 0));
                if (v) {
                    sqlite3_result_int64(ctx, *v);
                } else {
                    // The message matches the one thrown by the C++ fun_GetCfgInt, so both paths
                    // report the same failure.
                    std::string msg =
                        "fun_GetCfgInt('" + std::string(key) + "'): the value is outside the integer range";
                    sqlite3_result_error(ctx, msg.c_str(), -1);
                }
                break;
            }
            case CfgKind::Dbl:
                sqlite3_result_double(ctx, CfgNumberToDbl(sqlite3_column_double(stmt, 0)));
                break;
        }
    } else if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
        sqlite3_result_null(ctx);
    } else {
        sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
    }
    sqlite3_finalize(stmt);
}

void funGetCfgStr(sqlite3_context* c, int n, sqlite3_value** v) {
    getCfg(c, n, v, CfgKind::Str);
}
void funGetCfgInt(sqlite3_context* c, int n, sqlite3_value** v) {
    getCfg(c, n, v, CfgKind::Int);
}
void funGetCfgDbl(sqlite3_context* c, int n, sqlite3_value** v) {
    getCfg(c, n, v, CfgKind::Dbl);
}

}  // namespace

// Each function is registered per connection, with no user data and no destructor, which is why
// getCfg takes its handle from the calling context.
void registerCfgFunctions(sqlite3* db) {
    sqlite3_create_function_v2(db, "fun_GetCfgStr", 1, SQLITE_UTF8, nullptr, funGetCfgStr, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "fun_GetCfgInt", 1, SQLITE_UTF8, nullptr, funGetCfgInt, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "fun_GetCfgDbl", 1, SQLITE_UTF8, nullptr, funGetCfgDbl, nullptr, nullptr,
                               nullptr);
}

}  // namespace tarvolen::core::db
