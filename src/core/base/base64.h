#pragma once
// Base64 (RFC 4648 alphabet): bytes to text with padding and no line breaks, and text to
// bytes, strict: no blanks or line breaks, "=" only at the end.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core {

// Bad input: the message is one of the two texts below.
class Base64Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kBase64LengthError =
    "Length of Base64 encoded input string is not a multiple of 4.";
inline constexpr const char* kBase64CharacterError = "Illegal character in Base64 encoded data.";

// Decodes UTF-8 `text`. Characters are counted as characters (not bytes) for the length test;
// any character outside the alphabet (a broken UTF-8 byte too) is illegal. An empty text, or one made only of
// "=", gives no bytes. Throws Base64Error.
std::vector<uint8_t> Base64Decode(std::string_view text);

std::string Base64Encode(std::string_view bytes);

}  // namespace tarvolen::core
