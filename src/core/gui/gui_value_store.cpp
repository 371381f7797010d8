/*
 * Builds the typed reads and writes every GuiValueStore shares on top of read and write: text and
 * number turn the three states read reports (no row, NULL row, text) into a value or fallback, and
 * writeNumber turns a double into text before write. MemoryGuiValueStore keeps rows in a map under
 * one lower-cased key per path and name, applies the stored-as-"0" rule in write, and lets put
 * bypass it.
 */
#include "core/gui/gui_value_store.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/base/text.h"
#include "core/gui/number_format.h"

namespace tarvolen::core::gui {

std::optional<std::string> GuiValueStore::text(std::string_view path, std::string_view name,
                                               std::string_view fallback) {
    StoredGuiValue v = read(path, name);
    if (!v.exists) return std::string(fallback);
    return v.value;
}

std::optional<double> GuiValueStore::number(std::string_view path, std::string_view name, double fallback) {
    StoredGuiValue v = read(path, name);
    if (!v.exists) return fallback;
    // A NULL row and a text ParseNumber rejects both give nullopt; only a missing row gives the
    // fallback.
    if (!v.value) return std::nullopt;
    return ParseNumber(*v.value);
}

void GuiValueStore::writeNumber(std::string_view path, std::string_view name, double value) {
    char buf[64];
    // Whole numbers below 1e15 are written without a point (3.0 gives "3"); others use six
    // significant digits, so 2.5 gives "2.5" and 1234567.5 gives "1.23457e+06".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", value);
    else
        std::snprintf(buf, sizeof buf, "%.6g", value);
    write(path, name, buf);
}

std::string MemoryGuiValueStore::key(std::string_view path, std::string_view name) {
    // Path and name joined by a separator no key holds, lower-cased.
    std::string k(path.size() + 1 + name.size(), '\x1f');
    // The key is pre-filled with the 0x1f separator and the two parts are copied around it: path
    // "\A" and name "B" give "\a", 0x1f, "b".
    for (size_t i = 0; i < path.size(); ++i) k[i] = asciiLower(path[i]);
    for (size_t i = 0; i < name.size(); ++i) k[path.size() + 1 + i] = asciiLower(name[i]);
    return k;
}

StoredGuiValue MemoryGuiValueStore::read(std::string_view path, std::string_view name) {
    auto it = values_.find(key(path, name));
    if (it == values_.end()) return {};
    return {true, it->second};
}

void MemoryGuiValueStore::write(std::string_view path, std::string_view name, std::string_view value) {
    std::string text(value);
    auto n = ParseNumber(text);
    // "-3", "abc" and "" are all kept as "0"; the text of a non-negative number is kept as passed.
    if (!n || *n < 0) text.assign(1, '0');
    values_[key(path, name)] = text;
}

void MemoryGuiValueStore::put(std::string_view path, std::string_view name,
                              std::optional<std::string> value) {
    values_[key(path, name)] = std::move(value);
}

}  // namespace tarvolen::core::gui
