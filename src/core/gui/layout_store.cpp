/*
 * Reads and writes the tbl_SysGuiPositions rows through a db::Connection. Every SetGuiValue
 * overload ends in store, an upsert on (path, name), after replacing negative or non-numeric
 * values with "0". GetGuiValue reads through a cached statement and tells a missing row (the
 * default) from a NULL value (nullopt). sp_Reset_GuiPositions rewrites window placement rows from
 * their value_default column.
 */
#include "core/gui/layout_store.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::gui {

namespace {

// A text is a number when all of it (blanks around it aside) reads as one.
std::optional<double> parseNumber(std::string_view text) {
    // Blanks are trimmed first, then from_chars must consume the rest: "12.5 " reads 12.5, "12px"
    // does not, and from_chars accepts no leading "+", so "+5" is stored as "0".
    text = trim(text, " ");
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

void store(db::Connection& db, std::string_view path, std::string_view name, std::string_view text) {
    // Only value is replaced on conflict, so other columns of an existing row, such as
    // value_default, stay as they were.
    db.execute(
        "INSERT INTO tbl_SysGuiPositions (path, name, value) VALUES (?, ?, ?) "
        "ON CONFLICT (path, name) DO UPDATE SET value = excluded.value",
        path, name, text);
}

}  // namespace

void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, std::string_view value) {
    auto number = parseNumber(value);
    // A number is stored as passed, blanks included: " 7 " is stored as " 7 ", not as "7".
    store(db, path, name, (!number || *number < 0) ? std::string_view("0") : value);
}

void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, int64_t value) {
    store(db, path, name, value < 0 ? std::string("0") : std::to_string(value));
}

void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, int value) {
    SetGuiValue(db, path, name, static_cast<int64_t>(value));
}

void SetGuiValue(db::Connection& db, std::string_view path, std::string_view name, double value) {
    // The negated test also sends NaN to "0", since every comparison with NaN is false.
    if (!(value >= 0)) {
        store(db, path, name, "0");
        return;
    }
    char buf[64];
    // to_chars writes the shortest text that reads back to the same double, so 0.1 is stored as
    // "0.1"; if it fails, "0" is stored.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    store(db, path, name, ec == std::errc() ? std::string_view(buf, ptr - buf) : std::string_view("0"));
}

std::optional<std::string> GetGuiValue(db::Connection& db, std::string_view path, std::string_view name,
                                       std::string_view defaultValue) {
    // The cached statement is shared by every call on this connection, so its bindings are
    // replaced each time and it must be reset before the next use.
    auto& st = db.cached("SELECT value FROM tbl_SysGuiPositions WHERE path = ? AND name = ?");
    st.bindAll(path, name);
    // Reset before returning: a statement left on its row keeps a read snapshot open on the
    // connection, and its next write then fails as busy once another connection has committed.
    std::optional<std::string> value =
        st.step() ? st.getOptText(0) : std::optional<std::string>(defaultValue);
    st.reset();
    return value;
}

void sp_Reset_GuiPositions(db::Connection& db, int x, int y) {
    // ?1 is x and ?2 is y; the integer division cuts toward zero, so a left default of 14400 on a
    // 14400-twip-wide screen becomes 14400 * 14400 / 28800 = 7200.
    db.execute(
        "UPDATE tbl_SysGuiPositions SET value = CASE "
        "  WHEN value_default IS NULL THEN NULL "
        "  WHEN name IN ('left', 'width') THEN CAST(CAST(value_default AS INTEGER) * ?1 / 28800 AS TEXT) "
        "  ELSE CAST(CAST(value_default AS INTEGER) * ?2 / 16200 AS TEXT) END "
        "WHERE path LIKE '%window_position' AND name IN ('left', 'width', 'top', 'height')",
        static_cast<int64_t>(x), static_cast<int64_t>(y));
}

}  // namespace tarvolen::core::gui
