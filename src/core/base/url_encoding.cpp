/*
 * Form-encodes a text: each UTF-8 character is decoded, letters and digits are kept, a blank
 * becomes '+', other characters become the %XX of their Windows-1252 byte, and the rest fall back
 * to the %XX of their raw bytes.
 */
#include "core/base/url_encoding.h"

#include <cstdint>
#include <optional>

#include "core/base/utf8.h"

namespace tarvolen::core {

namespace {

// Windows-1252 code of a Unicode code point, when it has one.
std::optional<uint8_t> cp1252Code(uint32_t cp) {
    // These code points share their byte value; the table covers the 0x80–0x9F codes that differ.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<uint8_t>(cp);
    static constexpr struct {
        uint16_t uni;
        uint8_t code;
    } kHigh[] = {{0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
                 {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
                 {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92},
                 {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
                 {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C},
                 {0x017E, 0x9E}, {0x0178, 0x9F}};
    for (const auto& e : kHigh)
        if (e.uni == cp) return e.code;
    return std::nullopt;
}

void appendHex(std::string& out, uint8_t byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // High nibble first: byte 0xE9 gives "%E9".
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

}  // namespace

std::string UrlEncode(std::string_view text) {
    std::string out;
    // Three bytes per input byte is the most any branch writes.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        const size_t len = c.length;
        // A stray byte has length 1 and its raw value as cp, and it skips the Windows-1252 lookup
        // below.
        const uint32_t cp = c.valid ? c.code : static_cast<unsigned char>(text[i]);
        if (cp == ' ') {
            out += '+';
        } else if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) {
            out += static_cast<char>(cp);
        } else if (auto code = c.valid ? cp1252Code(cp) : std::nullopt) {
            appendHex(out, *code);
        } else {
            // A three-byte character outside Windows-1252 becomes three %XX.
            for (size_t k = 0; k < len; ++k) appendHex(out, static_cast<uint8_t>(text[i + k]));
        }
        i += len;
    }
    return out;
}

}  // namespace tarvolen::core
