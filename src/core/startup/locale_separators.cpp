/*
 * Derives the decimal and digit-group characters from the radix text of a system locale.
 */
#include "core/startup/locale_separators.h"

#include <langinfo.h>
#include <locale.h>

#include "core/base/text.h"

namespace tarvolen::core::startup {

Separators separatorsFromRadix(std::string_view radix) {
    radix = radix.substr(0, radix.find('\0'));
    const std::string_view trimmed = trim(radix, kSpaceTab);
    Separators s;
    // The trim only tests for blankness, so the untrimmed text is kept: "," gives "," and ".",
    // while " " gives "." and ",".
    s.DecimalSeparator = trimmed.empty() ? std::string(".") : std::string(radix);
    s.GroupDigit.assign(1, s.DecimalSeparator == "." ? ',' : '.');
    return s;
}

Separators localeSeparators(const char* name) {
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, name ? name : "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return {};
    const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
    Separators s = separatorsFromRadix(radix ? radix : "");
    ::freelocale(loc);
    return s;
}

}  // namespace tarvolen::core::startup
