#pragma once
// One row written field by field, for fixtures that build their tables by hand.

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "core/db/connection.h"

namespace tarvolen::test {

using RowValue = std::variant<std::monostate, int64_t, double, std::string>;
using RowFields = std::map<std::string, RowValue>;

// Inserts one row into `table`; a monostate value stores NULL. Returns its rowid.
inline int64_t InsertRow(core::db::Connection& db, const std::string& table, const RowFields& fields) {
    std::string cols, marks;
    for (const auto& [k, v] : fields) {
        cols += (cols.empty() ? "" : ", ") + k;
        marks += marks.empty() ? "?" : ", ?";
    }
    auto st = db.prepare("INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")");
    int i = 1;
    for (const auto& [k, v] : fields) {
        if (const auto* n = std::get_if<int64_t>(&v))
            st.bind(i, *n);
        else if (const auto* d = std::get_if<double>(&v))
            st.bind(i, *d);
        else if (const auto* s = std::get_if<std::string>(&v))
            st.bind(i, *s);
        else
            st.bind(i, core::db::Null{});
        ++i;
    }
    st.run();
    return db.lastInsertRowId();
}

}  // namespace tarvolen::test
