// Lenient readers for request members: the exchange accepts numbers sent as strings
// ("maxResults":"200", "size":"2.50") and ids sent as numbers.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/world.h"

namespace tarvolen::sim {

// A string must parse whole: "2.50" gives 2.5, but "2.5x" fails because strtod stops at the x. An
// empty string is refused.
inline bool readNumber(const Json& j, double& out) {
    if (j.is_number()) {
        out = j.get<double>();
        return true;
    }
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s.empty()) return false;
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        return end && *end == '\0';
    }
    return false;
}

// Falls back to def when obj is not an object, the key is absent, or the value cannot be read as a
// number, so "maxResults":"abc" yields def.
inline double numberOr(const Json& obj, const char* key, double def) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    double v = def;
    if (it == obj.end() || !readNumber(*it, v)) return def;
    return v;
}

inline bool hasKey(const Json& obj, const char* key) {
    // A member that is present but null counts as absent.
    return obj.is_object() && obj.contains(key) && !obj[key].is_null();
}

// A double with no fraction prints as an integer (1.0 gives "1"), so an id sent as a float matches
// its text form. Other doubles use the JSON dump. Null, arrays and objects give an empty text.
inline std::string textOf(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    if (j.is_number_integer()) return std::to_string(j.get<std::int64_t>());
    if (j.is_number()) {
        const double d = j.get<double>();
        if (d == static_cast<double>(static_cast<std::int64_t>(d)))
            return std::to_string(static_cast<std::int64_t>(d));
        return j.dump();
    }
    if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
    return {};
}

inline std::string textOr(const Json& obj, const char* key, const std::string& def = {}) {
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    // A null member is treated like a missing one and yields def.
    if (it == obj.end() || it->is_null()) return def;
    return textOf(*it);
}

// A set member ("marketIds", "eventTypeIds"...) as texts; a single value counts as a set of one.
inline std::vector<std::string> textList(const Json& obj, const char* key) {
    std::vector<std::string> out;
    if (!obj.is_object()) return out;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return out;
    if (it->is_array()) {
        for (const Json& v : *it) out.push_back(textOf(v));
    } else {
        out.push_back(textOf(*it));
    }
    return out;
}

// True only for a positive amount that is a whole number of cents. 2.50 gives 250 cents and
// passes, while 2.505 gives 250.5 cents and fails.
inline bool isMoney(double v) {
    const double cents = v * 100.0;
    return v > 0 &&
           std::abs(cents -
                    static_cast<double>(static_cast<std::int64_t>(cents + (cents >= 0 ? 0.5 : -0.5)))) < 1e-6;
}

}  // namespace tarvolen::sim
