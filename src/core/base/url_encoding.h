#pragma once
// Form encoding of a text for an application/x-www-form-urlencoded body (the login's user
// name and password).

#include <string>
#include <string_view>

namespace tarvolen::core {

// Letters and digits stay, a blank becomes "+", every other character becomes "%XX" of its
// Windows-1252 code (upper-case hex, two digits). A character that Windows-1252 cannot hold is
// written as the "%XX" of each of its UTF-8 bytes, so nothing is lost or replaced by "?"; so is
// a byte that is no part of a whole UTF-8 character.
std::string UrlEncode(std::string_view utf8Text);

}  // namespace tarvolen::core
