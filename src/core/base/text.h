#pragma once
// Small text helpers shared by every layer: ASCII case, case-blind comparison and
// trimming. Case rules touch only A-Z and a-z, whatever the process locale: codes,
// statuses, keys and names are ASCII, and the bytes of UTF-8 characters pass as they are.

#include <string>
#include <string_view>

namespace tarvolen::core {

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);
// An empty part is found in every text.
bool containsNoCase(std::string_view text, std::string_view part);

// What isspace accepts in the C locale.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// Blanks of a line: spaces and tabs.
inline constexpr std::string_view kSpaceTab = " \t";

// The text without the leading and trailing characters of `blanks`.
std::string_view trim(std::string_view text, std::string_view blanks = kWhiteSpace);
std::string_view trimLeft(std::string_view text, std::string_view blanks = kWhiteSpace);
std::string_view trimRight(std::string_view text, std::string_view blanks = kWhiteSpace);

// The text as the content of an XML or HTML element: "&", "<" and ">" written as entities.
std::string escapeMarkup(std::string_view text);

}  // namespace tarvolen::core
