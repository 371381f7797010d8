#pragma once
// A copy of a program's database for a benchmark to measure on, taken through a read-only
// connection (the program may be using the file meanwhile): the original is never written.

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace tarvolen::bench {

inline void CopyDatabase(const std::string& file, const std::string& copy) {
    sqlite3* src = nullptr;
    if (sqlite3_open_v2(("file:" + file + "?mode=ro").c_str(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(src);
        throw std::runtime_error("cannot open " + file);
    }
    sqlite3_busy_timeout(src, 30000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(src, "VACUUM INTO ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, copy.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    const std::string err = sqlite3_errmsg(src);
    sqlite3_close(src);
    if (rc != SQLITE_DONE) throw std::runtime_error("cannot copy " + file + ": " + err);
}

}  // namespace tarvolen::bench
