/*
 * Decodes base64 text into bytes. charCodes turns the text into one code per UTF-8 character;
 * their count must be a multiple of four, trailing '=' are then dropped, and each group of four
 * codes maps through kReverse to 6-bit values packed into up to three bytes. A bad length or any
 * code outside the alphabet throws Base64Error.
 */
#include "core/gui/base64.h"

#include <array>

namespace tarvolen::core::gui {

namespace {

// 255 marks a code outside the alphabet.
constexpr std::array<uint8_t, 128> makeReverseTable() {
    std::array<uint8_t, 128> t{};
    for (auto& v : t) v = 255;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr auto kReverse = makeReverseTable();

// One code per character of UTF-8 text; characters beyond one byte become "?" (which is illegal).
std::vector<uint32_t> charCodes(std::string_view text) {
    std::vector<uint32_t> codes;
    codes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        uint32_t cp = lead;
        if (lead >= 0xF0) len = 4, cp = lead & 0x07;
        else if (lead >= 0xE0) len = 3, cp = lead & 0x0F;
        else if (lead >= 0xC0) len = 2, cp = lead & 0x1F;
        for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        codes.push_back(cp < 256 ? cp : '?');
        i += len;
    }
    return codes;
}

}  // namespace

std::vector<uint8_t> Base64Decode(std::string_view text) {
    const std::vector<uint32_t> in = charCodes(text);
    size_t n = in.size();
    if (n % 4 != 0) throw Base64Error(kBase64LengthError);
    while (n > 0 && in[n - 1] == '=') --n;
    // Example: "TQ==" leaves n = 2, so outLen = 2 * 3 / 4 = 1; 'T' (19) and 'Q' (16) give 19 * 4 +
    // 16 / 16 = 77, and the other two bytes are not pushed.
    const size_t outLen = (n * 3) / 4;
    std::vector<uint8_t> out;
    out.reserve(outLen);
    size_t pos = 0;
    while (pos < n) {
        uint32_t c[4];
        c[0] = in[pos++];
        c[1] = in[pos++];
        c[2] = pos < n ? in[pos++] : 'A';
        c[3] = pos < n ? in[pos++] : 'A';
        uint8_t v[4];
        for (int k = 0; k < 4; ++k) {
            // The > 127 test keeps the index inside the 128-entry table, so codes 128 to 255 from
            // charCodes end here as errors.
            if (c[k] > 127 || kReverse[c[k]] == 255) throw Base64Error(kBase64CharacterError);
            v[k] = kReverse[c[k]];
        }
        out.push_back(static_cast<uint8_t>(v[0] * 4 + v[1] / 16));
        if (out.size() < outLen) out.push_back(static_cast<uint8_t>((v[1] % 16) * 16 + v[2] / 4));
        if (out.size() < outLen) out.push_back(static_cast<uint8_t>((v[2] % 4) * 64 + v[3]));
    }
    return out;
}

}  // namespace tarvolen::core::gui
