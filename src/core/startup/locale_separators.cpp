#include "core/startup/locale_separators.h"

#include <langinfo.h>
#include <locale.h>

namespace tarvolen::core::startup {

Separators separatorsFromRadix(std::string_view radix) {
    radix = radix.substr(0, radix.find('\0'));
    std::string_view trimmed = radix;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    Separators s;
    s.DecimalSeparator = trimmed.empty() ? std::string(".") : std::string(radix);
    s.GroupDigit = s.DecimalSeparator == "." ? "," : ".";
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
