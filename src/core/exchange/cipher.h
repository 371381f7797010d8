#pragma once
// The string cipher: some of the program's literal texts (request labels, header
// names, bodies, a few log lines and one statement) are kept enciphered and turned
// back into plain text at the moment of use.
//
// The cipher is the PC1 stream cipher with a 128-bit key (16 key slots); each
// cipher byte is stored as two letters "a" to "p" (high four bits, low four bits).

#include <string>
#include <string_view>

namespace tarvolen::core::exchange {

// Stored text -> plain text. Throws std::invalid_argument on a letter outside "a".."p".
std::string DecipherText(std::string_view stored);

// Plain text -> stored text (the enciphering direction, same key).
std::string EncipherText(std::string_view plain);

// The same two directions under another key of up to 16 characters.
std::string DecipherWithKey(std::string_view stored, std::string_view key);
std::string EncipherWithKey(std::string_view plain, std::string_view key);

}  // namespace tarvolen::core::exchange
