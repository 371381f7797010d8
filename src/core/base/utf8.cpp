#include "core/base/utf8.h"

namespace tarvolen::core {

namespace {

// The number of bytes the lead byte announces (1 for a byte that leads nothing).
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

}  // namespace

Utf8Char DecodeUtf8(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};
    const size_t n = sequenceLength(lead);
    constexpr Utf8Char kStray{0xFFFD, 1, false};
    if (n == 1 || at + n > text.size()) return kStray;
    char32_t code = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(text[at + k]);
        if ((c & 0xC0) != 0x80) return kStray;
        code = (code << 6) | (c & 0x3F);
    }
    return {code, n, true};
}

}  // namespace tarvolen::core
