#pragma once
// Strategy files are Windows-1252 text (the code page the program has always written);
// in memory every text is UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::strategy {

// Every byte decoded (the five bytes Windows-1252 leaves undefined become U+0081 etc.).
std::string Cp1252ToUtf8(std::string_view bytes);
// nullopt when the text holds a character Windows-1252 cannot carry, or is no valid UTF-8.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

// A strategy file's bytes as text: UTF-8 when they begin with its byte-order mark,
// Windows-1252 otherwise.
std::string DecodeStrategyFile(std::string_view bytes);
// The bytes to write: Windows-1252 when it carries every character, otherwise UTF-8 with
// a byte-order mark (so nothing is lost and the file still reads back as written).
std::string EncodeStrategyFile(std::string_view text);

}  // namespace tarvolen::core::strategy
