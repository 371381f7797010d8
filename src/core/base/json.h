#pragma once
// A text as a JSON string literal, quotes included.

#include <string>
#include <string_view>

namespace tarvolen::core {

// Escapes the quote, the backslash and every control character; other bytes (UTF-8
// included) pass as they are.
std::string JsonString(std::string_view text);

}  // namespace tarvolen::core
