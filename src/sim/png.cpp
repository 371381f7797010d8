/*
 * Builds PNG files without a compression library. encodePng writes the signature, an IHDR chunk,
 * one IDAT chunk holding the pixel rows wrapped in stored deflate blocks, and an empty IEND chunk.
 * Each chunk goes through chunk(), which prefixes the data length and appends a CRC. silkPng and
 * chartPng draw into a white RGB buffer and hand it to encodePng. A silk takes its two colours and
 * its pattern from a hash of the key, so one key always gives one picture; a chart plots prices on
 * a log scale, joined by line segments.
 */
#include "sim/png.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvolen::sim {
namespace {

// CRC-32 over data[from, end). chunk() passes the offset of the chunk type, so the length field is
// left out as PNG requires. The table is built once, on the first call.
std::uint32_t crc32(const std::string& data, std::size_t from) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < data.size(); ++i)
        c = table[(c ^ static_cast<std::uint8_t>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the order PNG and the zlib trailer both use.
void put32(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v >> 24);
    s += static_cast<char>(v >> 16);
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The offset is taken before the type is appended, so the CRC covers the type and the data but
    // not the length.
    const std::size_t start = out.size();
    out += type;
    out += data;
    put32(out, crc32(out, start));
}

// A zlib stream of stored (uncompressed) deflate blocks: valid for any decoder and needs no library.
std::string zlibStored(const std::string& raw) {
    std::string z;
    z += static_cast<char>(0x78);
    z += static_cast<char>(0x01);
    std::size_t pos = 0;
    // A do-while, so even empty input gives one final block of length 0. Example: 150000 bytes
    // give blocks of 65535, 65535 and 18930, and only the third has the last flag.
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        const bool last = pos + n >= raw.size();
        // The block header byte, then the length as two little-endian bytes, then its one's
        // complement.
        z += static_cast<char>(last ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 of the uncompressed bytes, stored big-endian after the last block.
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    return z;
}

std::uint64_t hashKey(const std::string& key) {
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ULL;
    return h;
}

}  // namespace

std::string encodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr, static_cast<std::uint32_t>(height));
    ihdr += static_cast<char>(8);  // bit depth
    ihdr += static_cast<char>(2);  // colour type RGB
    ihdr += std::string(3, '\0');  // compression, filter, interlace
    chunk(out, "IHDR", ihdr);
    std::string raw;
    // Each row is one filter byte plus 3 bytes a pixel. For the 26x21 silk that is 21 * 79 = 1659
    // bytes.
    raw.reserve(static_cast<std::size_t>(height) * (static_cast<std::size_t>(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        // rgb must hold at least width * height * 3 bytes; row y starts at byte y * width * 3.
        raw.append(reinterpret_cast<const char*>(rgb.data()) +
                       static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3,
                   static_cast<std::size_t>(width) * 3);
    }
    chunk(out, "IDAT", zlibStored(raw));
    // An empty chunk still gets a zero length and a CRC over its type.
    chunk(out, "IEND", "");
    return out;
}

std::string silkPng(const std::string& key) {
    const int w = 26, h = 21;
    // Hash bytes 0-2 give the first colour and bytes 3-5 the second; bits 48 and up, taken mod 4,
    // pick one of four patterns.
    const std::uint64_t k = hashKey(key);
    const std::uint8_t c1[3] = {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8),
                                static_cast<std::uint8_t>(k >> 16)};
    const std::uint8_t c2[3] = {static_cast<std::uint8_t>(k >> 24), static_cast<std::uint8_t>(k >> 32),
                                static_cast<std::uint8_t>(k >> 40)};
    const int pattern = static_cast<int>((k >> 48) % 4);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 3), 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A shirt shape with sleeves; the background stays white.
            const bool body = (x >= 7 && x < 19 && y >= 3) || (y >= 3 && y < 10 && x >= 1 && x < 25);
            if (!body) continue;
            bool second = false;
            // Picks the second colour for each pixel. Example: stripes at x = 9 give 9 / 3 = 3,
            // which is odd, so the second colour.
            switch (pattern) {
                case 0:
                    second = (x / 3) % 2 == 1;
                    break;  // stripes
                case 1:
                    second = (y / 3) % 2 == 1;
                    break;  // hoops
                case 2:
                    second = ((x / 4) + (y / 4)) % 2 == 1;
                    break;  // checks
                default:
                    second = x < 7 || x >= 19;
                    break;  // contrasting sleeves
            }
            const std::uint8_t* c = second ? c2 : c1;
            const std::size_t i = static_cast<std::size_t>((y * w + x) * 3);
            px[i] = c[0];
            px[i + 1] = c[1];
            px[i + 2] = c[2];
        }
    return encodePng(w, h, px);
}

std::string chartPng(const std::vector<double>& prices) {
    const int w = 200, h = 120;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 3), 255);
    // Points off the canvas are dropped, so lines need no clipping of their own.
    auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        const std::size_t i = static_cast<std::size_t>((y * w + x) * 3);
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
    };
    // Grey axes along the bottom row and the left column.
    for (int x = 0; x < w; ++x) set(x, h - 1, 120, 120, 120);
    for (int y = 0; y < h; ++y) set(0, y, 120, 120, 120);
    if (!prices.empty()) {
        // Prices on a log scale, so that moves at short and long odds both show.
        double lo = 1e9, hi = 0;
        for (double p : prices) {
            lo = std::min(lo, std::log(p));
            hi = std::max(hi, std::log(p));
        }
        // A flat series is widened by 0.05 each side so hi - lo is never zero. A constant price
        // then lands at y = 4 + 0.05 / 0.1 * 110 = 59.
        if (hi - lo < 0.05) {
            lo -= 0.05;
            hi += 0.05;
        }
        int prevX = -1, prevY = -1;
        for (std::size_t i = 0; i < prices.size(); ++i) {
            // Points spread over columns 2-198; three points go to x = 2, 100 and 198, and a
            // single point to 100.
            const int x = prices.size() == 1 ? w / 2
                                             : 2 + static_cast<int>(static_cast<double>(i) * (w - 4) /
                                                                    static_cast<double>(prices.size() - 1));
            // The highest price maps to row 4 and the lowest to row 114, above the axis in row
            // 119.
            const int y = 4 + static_cast<int>((hi - std::log(prices[i])) / (hi - lo) * (h - 10));
            if (prevX >= 0) {
                // Steps by the larger of dx and dy so the segment has no gaps; max(1, steps)
                // avoids dividing by zero when both points share a pixel.
                const int steps = std::max(std::abs(x - prevX), std::abs(y - prevY));
                for (int s = 0; s <= steps; ++s)
                    set(prevX + (x - prevX) * s / std::max(1, steps),
                        prevY + (y - prevY) * s / std::max(1, steps), 20, 60, 200);
            } else {
                set(x, y, 20, 60, 200);
            }
            prevX = x;
            prevY = y;
        }
    }
    return encodePng(w, h, px);
}

}  // namespace tarvolen::sim
