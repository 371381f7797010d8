#pragma once
// Reading exchange answers with simdjson's DOM: the whole answer is validated
// before any value is used, so a truncated answer is refused as a whole.
// Internal to the market-data parsers.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::processor::marketdata_json {

using simdjson::dom::element;

// Parses `text`; on failure returns false and sets `error` to the result text
// the job is closed with. The document lives until the next parse on this thread.
bool parseAnswer(std::string_view text, element& root, std::string& error);

// Lets go of the buffers a huge answer grew the calling thread's parser to (the document read last
// goes with them); nothing when the parser is of ordinary size.
void ReleaseGrownParser();

// The answer's "result" array; false when the answer has none.
bool resultArray(element root, simdjson::dom::array& out);

// A member by name; false when absent or null.
bool member(element obj, std::string_view key, element& out);
// A member of a member ("event", "id").
bool member(element obj, std::string_view key1, std::string_view key2, element& out);

// A value as text: strings as they are, numbers in their shortest form,
// booleans as "true"/"false". nullopt for absent and null.
std::optional<std::string> text(element v);
std::optional<std::string> text(element obj, std::string_view key);
std::optional<std::string> text(element obj, std::string_view key1, std::string_view key2);
// A value as a number (a numeric text is read too); nullopt when absent or not a number.
std::optional<double> number(element v);
std::optional<double> number(element obj, std::string_view key);
// A value as a flag: true, or the text "true".
bool flag(element obj, std::string_view key);

// The text of a number as the database would show it (no exponent for whole numbers).
std::string numberText(double v);

}  // namespace tarvolen::core::processor::marketdata_json
