/*
 * Converts strategy files between Windows-1252 bytes and UTF-8 text. Reading keeps the bytes after
 * a UTF-8 byte order mark as they are, and otherwise maps each byte through the code page. Writing
 * emits code page bytes when every character maps, and otherwise UTF-8 behind the mark.
 */
#include "core/strategy/encoding.h"

#include <cstdint>

#include "core/base/utf8.h"

namespace tarvolen::core::strategy {
namespace {

// Code points of the bytes 0x80 to 0x9F; the rest of the page equals Latin-1.
constexpr char32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Writes at most three bytes, which covers every caller here, since code points come from kHigh or
// single bytes; 0xE9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<char> toCp1252(char32_t cp) {
    // ASCII and 0xA0 to 0xFF map to the same byte; anything else must appear in kHigh.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes 0x80 to 0x9F take kHigh's code point; every other byte is its own code point.
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char32_t{b});
    }
    return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        // Any invalid sequence or unmappable character rejects the whole text.
        if (!c.valid) return std::nullopt;
        const auto mapped = toCp1252(c.code);  // four-byte characters are all beyond the code page
        if (!mapped) return std::nullopt;
        out += *mapped;
        i += c.length;
    }
    return out;
}

std::string DecodeStrategyFile(std::string_view bytes) {
    // The text after the mark is not checked as UTF-8.
    if (bytes.starts_with(kBom)) return std::string(bytes.substr(kBom.size()));
    return Cp1252ToUtf8(bytes);
}

std::string EncodeStrategyFile(std::string_view text) {
    if (auto ansi = Utf8ToCp1252(text)) return std::move(*ansi);
    std::string out(kBom);
    out.append(text);
    return out;
}

}  // namespace tarvolen::core::strategy
