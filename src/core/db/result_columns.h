#pragma once
// The result columns of a wide SELECT, read by name.
//
// A reader lists the names of its statement's result columns once, in the order the SELECT
// gives them, and takes every value through a name: `kCol["Jockey"]` is that column's place,
// found when the program is compiled, and a name the list lacks does not compile. Before the
// first row of each prepared statement, check() holds the list against the statement's own
// column names, so a column added, removed, renamed or moved in the SQL alone is an error that
// names the first difference rather than a shift of every later value. A cached statement is
// checked once; its rows then cost what reads by position cost. The list lives in a constexpr
// object of static storage (a statement remembers the list that passed by its place).
//
//     constexpr auto kCol = db::Columns("ID", "Status", "Price");
//     auto& st = db.cached(kSql);
//     kCol.check(st);
//     while (st.step()) use(st.getText(kCol["Status"]));

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::db {

template <std::size_t N>
class ResultColumns final {
  public:
    // Names are compared ignoring case, as SQLite matches them; two that read the same are an
    // error at compile time.
    consteval explicit ResultColumns(const std::array<std::string_view, N>& names) : names_(names) {
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = i + 1; j < N; ++j)
                if (same(names_[i], names_[j])) throw "a result column is named twice";
    }

    // The place of the column `name` (spelt as in the list).
    consteval int operator[](std::string_view name) const {
        for (std::size_t i = 0; i < N; ++i)
            if (names_[i] == name) return static_cast<int>(i);
        throw "no result column of that name";
    }

    // Throws DbError when `st`'s result columns are not these names in this order.
    void check(Statement& st) const { st.expectColumns(names_); }

    std::span<const std::string_view, N> names() const { return names_; }
    static constexpr std::size_t size() { return N; }

  private:
    static constexpr bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (asciiLower(a[i]) != asciiLower(b[i])) return false;
        return true;
    }

    std::array<std::string_view, N> names_;
};

// The list of a reader's result columns: db::Columns("ID", "Status", ...).
template <class... Names>
consteval ResultColumns<sizeof...(Names)> Columns(const Names&... names) {
    return ResultColumns<sizeof...(Names)>({std::string_view(names)...});
}

}  // namespace tarvolen::core::db
