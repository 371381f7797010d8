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

size_t Utf8CutPoint(std::string_view text, size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

namespace {

// A character DecodeUtf8 read that strict UTF-8 allows: the shortest form, no
// surrogate, nothing above U+10FFFF.
bool wellFormed(const Utf8Char& c) {
    if (!c.valid) return false;
    if (c.length == 1) return true;
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c.code < kLeast[c.length]) return false;
    if (c.code >= 0xD800 && c.code <= 0xDFFF) return false;
    return c.code <= 0x10FFFF;
}

// A control byte that plain text keeps out: all but tab, line feed and carriage return.
bool strayControl(unsigned char b) {
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
}

// The text with every byte that is not part of a well-formed character, and with `controls` every
// stray control byte, written as "\xNN".
std::string escaped(std::string_view text, bool controls) {
    size_t at = 0;
    // Most texts are valid: they are copied once, without building a new one.
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            if (controls && strayControl(b)) break;
            ++at;
            continue;
        }
        const Utf8Char c = DecodeUtf8(text, at);
        if (!wellFormed(c)) break;
        at += c.length;
    }
    if (at == text.size()) return std::string(text);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out(text.substr(0, at));
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        const Utf8Char c = DecodeUtf8(text, at);
        if (wellFormed(c) && !(controls && strayControl(b))) {
            out.append(text, at, c.length);
            at += c.length;
            continue;
        }
        // One byte at a time: the bytes after a broken lead byte may start a good character.
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        ++at;
    }
    return out;
}

}  // namespace

std::string EscapeInvalidUtf8(std::string_view text) {
    return escaped(text, false);
}

std::string PlainText(std::string_view text) {
    return escaped(text, true);
}

}  // namespace tarvolen::core
