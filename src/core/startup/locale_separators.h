#pragma once
// The decimal separator and digit-group character the windows format and parse
// numbers with, from the system's locale.

#include <string>
#include <string_view>

namespace tarvolen::core::startup {

struct Separators {
    std::string DecimalSeparator = ".";
    std::string GroupDigit = ",";
};

// From a locale's decimal-separator text: cut at its first NUL; a text that trims
// to "" gives "."; GroupDigit is "," when the separator is ".", else ".".
Separators separatorsFromRadix(std::string_view radix);

// The separators of the locale `name` ("" = the one the environment chooses,
// LC_ALL / LC_NUMERIC / LANG); "." and "," when it cannot be loaded.
Separators localeSeparators(const char* name = "");

}  // namespace tarvolen::core::startup
