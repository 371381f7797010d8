/*
 * Parses exchange answers into a DOM with one simdjson parser per thread, then reads values out of
 * that DOM as text, numbers or flags. parseAnswer fills the root element. The element stays valid
 * only until the next parse or release on the same thread, because the document lives inside that
 * thread's parser. The parser keeps its buffers from one answer to the next. Once they have grown
 * past kLargeAnswerBytes, they are replaced either by ReleaseGrownParser after the job or at the
 * next parse of an answer no larger than that limit. member treats a null value as absent, and the
 * keyed text, number and flag readers all build on it.
 */
#include "core/processor/marketdata/json_read.h"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "core/base/block_giver.h"

namespace tarvolen::core::processor::marketdata_json {

namespace {
// A parser keeps the buffers of the largest answer it has read (several times its length). One grown
// beyond this by a rare huge answer lets them go once the job that read it is done
// (ReleaseGrownParser), or else at its thread's next ordinary answer, so that such an answer does
// not stay held on every thread that once read one (buffers that large rest a while once freed,
// and are then given back to the system: core/base/block_giver.h).
constexpr std::size_t kKeptParserCapacity = core::kLargeAnswerBytes;

// thread_local: each thread parses into its own buffers, so a document read on one thread is never
// overwritten by another thread's parse.
simdjson::dom::parser& threadParser() {
    thread_local simdjson::dom::parser parser;
    return parser;
}

// Assigning a freshly constructed parser destroys the old one together with its buffers. The new
// parser allocates again on its next parse, sized to that answer.
void releaseIfGrown(simdjson::dom::parser& parser) {
    if (parser.capacity() <= kKeptParserCapacity) return;
    parser = simdjson::dom::parser();
}
}  // namespace

bool parseAnswer(std::string_view text, element& root, std::string& error) {
    if (text.empty()) {
        error = "ERROR empty answer";
        return false;
    }
    simdjson::dom::parser& parser = threadParser();
    // The parser is reset only before an answer of ordinary size. A large answer would grow the
    // buffers again anyway, so keeping them spares a second allocation.
    if (text.size() <= kKeptParserCapacity) releaseIfGrown(parser);
    const auto err = parser.parse(text.data(), text.size()).get(root);
    if (err) {
        error = std::string("ERROR malformed JSON answer: ") + simdjson::error_message(err);
        return false;
    }
    return true;
}

void ReleaseGrownParser() {
    releaseIfGrown(threadParser());
}

// False when "result" is missing, null or not an array.
bool resultArray(element root, simdjson::dom::array& out) {
    element r;
    if (!member(root, "result", r)) return false;
    return r.get_array().get(out) == simdjson::SUCCESS;
}

// A non-object gives false rather than an error. A member present with the value null counts as
// absent, so every keyed reader below treats null as missing.
bool member(element obj, std::string_view key, element& out) {
    if (!obj.is_object()) return false;
    if (obj[key].get(out) != simdjson::SUCCESS) return false;
    return !out.is_null();
}

bool member(element obj, std::string_view key1, std::string_view key2, element& out) {
    element mid;
    return member(obj, key1, mid) && member(mid, key2, out);
}

// Whole numbers under 9e15 in magnitude, which a double holds exactly, are printed as integers:
// 5.0 gives "5". Any other value uses to_chars' shortest form: 2.5 gives "2.5".
std::string numberText(double v) {
    char buf[64];
    if (std::isfinite(v) && std::fabs(v) < 9e15 && v == std::trunc(v)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        return std::string(buf, r.ptr);
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Arrays, objects and null give nullopt. Integers print in full, and doubles go through
// numberText.
std::optional<std::string> text(element v) {
    switch (v.type()) {
        case simdjson::dom::element_type::STRING:
            return std::string(v.get_string().value_unsafe());
        case simdjson::dom::element_type::INT64:
            return std::to_string(v.get_int64().value_unsafe());
        case simdjson::dom::element_type::UINT64:
            return std::to_string(v.get_uint64().value_unsafe());
        case simdjson::dom::element_type::DOUBLE:
            return numberText(v.get_double().value_unsafe());
        case simdjson::dom::element_type::BOOL:
            return std::string(v.get_bool().value_unsafe() ? "true" : "false");
        default:
            return std::nullopt;
    }
}

std::optional<std::string> text(element obj, std::string_view key) {
    element v;
    if (!member(obj, key, v)) return std::nullopt;
    return text(v);
}

std::optional<std::string> text(element obj, std::string_view key1, std::string_view key2) {
    element v;
    if (!member(obj, key1, key2, v)) return std::nullopt;
    return text(v);
}

// A string counts only when from_chars consumes all of it and the result is finite. "1.5" gives
// 1.5, while "1.5x", "" and "inf" give nullopt. A non-finite double is refused the same way.
std::optional<double> number(element v) {
    switch (v.type()) {
        case simdjson::dom::element_type::INT64:
            return static_cast<double>(v.get_int64().value_unsafe());
        case simdjson::dom::element_type::UINT64:
            return static_cast<double>(v.get_uint64().value_unsafe());
        case simdjson::dom::element_type::DOUBLE: {
            const double d = v.get_double().value_unsafe();
            if (!std::isfinite(d)) return std::nullopt;
            return d;
        }
        case simdjson::dom::element_type::STRING: {
            const std::string_view s = v.get_string().value_unsafe();
            double d = 0;
            const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
            return d;
        }
        default:
            return std::nullopt;
    }
}

std::optional<double> number(element obj, std::string_view key) {
    element v;
    if (!member(obj, key, v)) return std::nullopt;
    return number(v);
}

// Only a JSON true or the exact lowercase text "true" is true. "TRUE", 1 and anything absent are
// false.
bool flag(element obj, std::string_view key) {
    element v;
    if (!member(obj, key, v)) return false;
    if (v.is_bool()) return v.get_bool().value_unsafe();
    if (v.is_string()) return v.get_string().value_unsafe() == "true";
    return false;
}

}  // namespace tarvolen::core::processor::marketdata_json
