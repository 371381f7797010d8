/*
 * Converts exchange timestamps into the database's text format, and splits a job's quoted list
 * back into plain items.
 */
#include "core/processor/marketdata/parse_support.h"

#include <vector>

#include "core/db/datetime.h"

namespace tarvolen::core::processor::marketdata_detail {

std::optional<std::string> exchangeTime(const std::optional<std::string>& iso) {
    // An absent text and one that parseDateTime rejects both give nullopt.
    if (!iso) return std::nullopt;
    const auto t = db::parseDateTime(*iso);
    if (!t) return std::nullopt;
    return db::formatDateTime(*t);
}

std::vector<std::string> unquotedItems(std::string_view quotedList) {
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        size_t b = 0, e = cur.size();
        while (b < e && cur[b] == ' ') ++b;
        while (e > b && cur[e - 1] == ' ') --e;
        if (e > b) out.push_back(cur.substr(b, e - b));
        cur.clear();
    };
    for (char c : quotedList) {
        // Quotes are dropped wherever they stand and items are trimmed of spaces only, so "a",
        // ,"b" gives a and b, and an empty list gives an empty vector.
        if (c == '"') continue;
        if (c == ',')
            flush();
        else
            cur += c;
    }
    flush();
    return out;
}

}  // namespace tarvolen::core::processor::marketdata_detail
