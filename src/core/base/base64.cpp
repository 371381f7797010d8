/*
 * Decodes Base64 by turning each UTF-8 character into one code, looking it up in a reverse table
 * of the alphabet and packing four 6-bit values into up to three bytes. Encodes the opposite way,
 * three bytes to four characters, padding a short last group with "=".
 */
#include "core/base/base64.h"

#include <array>

#include "core/base/utf8.h"

namespace tarvolen::core {

namespace {

// 255 marks a code outside the alphabet.
constexpr std::array<uint8_t, 128> makeReverseTable() {
    std::array<uint8_t, 128> t{};
    for (auto& v : t) v = 255;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr auto kReverse = makeReverseTable();

// One code per character of UTF-8 text; characters beyond one byte become "?" (which is illegal).
std::vector<uint32_t> charCodes(std::string_view text) {
    std::vector<uint32_t> codes;
    codes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        // Codes 128 to 255 pass this test but are rejected by the c > 127 test in Base64Decode, so
        // only ASCII characters of the alphabet decode.
        codes.push_back(c.code < 256 ? c.code : '?');
        i += c.length;
    }
    return codes;
}

}  // namespace

std::vector<uint8_t> Base64Decode(std::string_view text) {
    const std::vector<uint32_t> in = charCodes(text);
    size_t n = in.size();
    if (n % 4 != 0) throw Base64Error(kBase64LengthError);
    while (n > 0 && in[n - 1] == '=') --n;
    // Each character carries 6 bits: "QUI=" leaves n = 3, so outLen = 9 / 4 = 2 bytes.
    const size_t outLen = (n * 3) / 4;
    std::vector<uint8_t> out;
    out.reserve(outLen);
    size_t pos = 0;
    while (pos < n) {
        uint32_t c[4];
        c[0] = in[pos++];
        c[1] = in[pos++];
        // A short last group is filled with 'A' (value 0), and the outLen tests below keep its
        // extra bytes out.
        c[2] = pos < n ? in[pos++] : 'A';
        c[3] = pos < n ? in[pos++] : 'A';
        uint8_t v[4];
        for (int k = 0; k < 4; ++k) {
            if (c[k] > 127 || kReverse[c[k]] == 255) throw Base64Error(kBase64CharacterError);
            v[k] = kReverse[c[k]];
        }
        // For "TWFu" the values 19, 22, 5, 46 give 76 + 1 = 77, then 6 * 16 + 1 = 97, then 64 + 46
        // = 110.
        out.push_back(static_cast<uint8_t>(v[0] * 4 + v[1] / 16));
        if (out.size() < outLen) out.push_back(static_cast<uint8_t>((v[1] % 16) * 16 + v[2] / 4));
        if (out.size() < outLen) out.push_back(static_cast<uint8_t>((v[2] % 4) * 64 + v[3]));
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace tarvolen::core
