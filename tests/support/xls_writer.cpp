/*
 * Builds a one-sheet BIFF8 workbook in memory and wraps it in a compound document of 512-byte
 * sectors. workbookStream writes the globals (start record, formats, the sheet's entry and the
 * shared strings) and then the worksheet, whose text cells refer to the shared strings by index.
 * The sheet's entry is patched afterwards with the worksheet's offset. XlsWorkbookBytes lays out
 * the header, the padded stream, one directory sector and one FAT sector, and WriteXlsWorkbook
 * stores the result in a file.
 */
#include "support/xls_writer.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>

namespace tarvolen::test {

namespace {

// Little-endian: 0x1234 becomes the bytes 0x34, 0x12. put32 writes the low half first.
void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, uint16_t(v & 0xFFFF));
    put16(s, uint16_t(v >> 16));
}
// Overwrites four bytes that were already written, little-endian, without growing the string.
void set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
// Each record is its type, then its body length in 16 bits, then the body, so a body must stay
// under 65536 bytes.
void record(std::string& s, uint16_t type, const std::string& body) {
    put16(s, type);
    put16(s, uint16_t(body.size()));
    s += body;
}

// UTF-8 to UTF-16 code units (the texts of a test are short and valid).
std::u16string utf16(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        char32_t cp;
        // The lead byte gives the sequence length, and the mask keeps its payload bits. For "è"
        // (C3 A8), n is 2 and cp is 0x03, then (0x03 << 6) | 0x28 = 0xE8.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
        cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        i += n;
        // Code points beyond 0xFFFF become a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // which gives 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string bof(uint16_t kind) {
    std::string b;
    put16(b, 0x0600);  // BIFF8
    put16(b, kind);    // 0x0005 workbook globals, 0x0010 worksheet
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    put32(b, 0);
    put32(b, 0x06);
    return b;
}

// The XF records a reader expects: 15 style formats and one cell format.
void formats(std::string& s) {
    std::string font;
    put16(font, 200);  // height in twips
    put16(font, 0);
    put16(font, 0x7FFF);
    put16(font, 400);
    put16(font, 0);
    font += char(0);
    font += char(0);
    font += char(0);
    font += char(0);
    const std::string name = "Arial";
    font += char(name.size());
    font += char(0);
    font += name;
    for (int i = 0; i < 4; ++i) record(s, 0x0031, font);
    for (int i = 0; i < 16; ++i) {
        std::string xf;
        put16(xf, 0);                         // font
        put16(xf, 0);                         // format "General"
        // The first 15 XF records are style formats. The 16th, index 15, is the cell format that
        // every text cell uses.
        put16(xf, i < 15 ? 0xFFF5 : 0x0001);  // style or cell format
        put16(xf, 0x0020);
        put16(xf, 0);
        put32(xf, 0);
        put32(xf, 0);
        put16(xf, 0x20C0);
        record(s, 0x00E0, xf);
    }
}

std::string workbookStream(const XlsSheet& sheet) {
    // The shared strings, in order of first use.
    std::vector<std::string> strings;
    // A linear search keeps the strings in order of first use; a repeated text gets its earlier
    // index.
    const auto indexOf = [&](const std::string& t) {
        auto it = std::find(strings.begin(), strings.end(), t);
        if (it != strings.end()) return uint32_t(it - strings.begin());
        strings.push_back(t);
        return uint32_t(strings.size() - 1);
    };
    uint32_t cellCount = 0;
    uint16_t width = 0;
    // This first pass registers strings in the same row-major order as the cell loop below, so the
    // later lookups only find strings and never add them. It also counts text cells and finds the
    // widest row.
    for (const auto& r : sheet.rows) {
        width = std::max<uint16_t>(width, uint16_t(r.size()));
        for (const auto& c : r)
            if (c) {
                indexOf(*c);
                ++cellCount;
            }
    }

    std::string globals;
    record(globals, 0x0809, bof(0x0005));
    {
        std::string cp;
        put16(cp, 1200);
        record(globals, 0x0042, cp);
    }
    formats(globals);
    // Remembers where the sheet's record starts, so its first body field can be patched once the
    // size of the globals is known.
    const size_t sheetRecord = globals.size();
    {
        std::string bs;
        put32(bs, 0);  // the sheet's offset, set below
        bs += char(0);
        bs += char(0);
        const std::u16string name = utf16(sheet.name);
        bs += char(name.size());
        bs += char(1);  // UTF-16
        for (char16_t ch : name) put16(bs, uint16_t(ch));
        record(globals, 0x0085, bs);
    }
    {
        std::string sst;
        // The first count is every text cell, repeats included; the second is the number of
        // distinct texts. Rows {"a","b","a"} give 3 and 2.
        put32(sst, cellCount);
        put32(sst, uint32_t(strings.size()));
        for (const auto& t : strings) {
            const std::u16string u = utf16(t);
            put16(sst, uint16_t(u.size()));
            sst += char(1);
            for (char16_t ch : u) put16(sst, uint16_t(ch));
        }
        // All strings must fit in one record body; beyond 8224 bytes the code throws rather than
        // splitting them.
        if (sst.size() > 8224) throw std::runtime_error("too many strings for one SST record");
        record(globals, 0x00FC, sst);
    }
    record(globals, 0x000A, {});

    std::string ws;
    record(ws, 0x0809, bof(0x0010));
    {
        std::string dim;
        put32(dim, 0);
        put32(dim, uint32_t(sheet.rows.size()));
        put16(dim, 0);
        put16(dim, width);
        put16(dim, 0);
        record(ws, 0x0200, dim);
    }
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
            if (!sheet.rows[r][c]) continue;
            std::string cell;
            put16(cell, uint16_t(r));
            put16(cell, uint16_t(c));
            put16(cell, 15);
            put32(cell, indexOf(*sheet.rows[r][c]));
            record(ws, 0x00FD, cell);
        }
    }
    record(ws, 0x000A, {});

    // The +4 skips the record's type and length. The worksheet starts right after the globals, so
    // the size of the globals is its offset in the stream.
    set32(globals, sheetRecord + 4, uint32_t(globals.size()));
    return globals + ws;
}

constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD, kNoStream = 0xFFFFFFFF;

std::string directoryEntry(const std::string& name, uint8_t type, uint32_t child, uint32_t start,
                           uint32_t size) {
    std::string e;
    const std::u16string n = utf16(name);
    for (char16_t ch : n) put16(e, uint16_t(ch));
    e.resize(64, '\0');
    // The name's length in bytes counts a terminating null: "Workbook" has 8 units, so 18. The
    // unused entries have 0.
    put16(e, name.empty() ? 0 : uint16_t((n.size() + 1) * 2));
    e += char(type);
    e += char(1);  // black
    put32(e, kNoStream);
    put32(e, kNoStream);
    // Only the root has a child, entry 1 (the stream), and no entry has siblings.
    put32(e, child);
    e.append(16 + 4 + 16, '\0');  // class id, state bits, times
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    return e;
}

}  // namespace

std::string XlsWorkbookBytes(const XlsSheet& sheet) {
    std::string stream = workbookStream(sheet);
    // A stream under 4096 bytes would live in the mini stream; pad it so it has sectors of its own.
    if (stream.size() < 4096) stream.resize(4096, '\0');
    const uint32_t size = uint32_t(stream.size());
    // Rounds up to whole sectors: 5000 bytes take 10 sectors, and the directory and FAT take
    // sectors 10 and 11.
    const uint32_t streamSectors = (size + 511) / 512;
    stream.resize(streamSectors * 512, '\0');
    // The 512-byte header comes before sector 0, so sector 0 is the first of the stream.
    const uint32_t dirSector = streamSectors, fatSector = streamSectors + 1;

    std::string header;
    header += "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    header.append(16, '\0');
    put16(header, 0x003E);
    put16(header, 0x0003);
    put16(header, 0xFFFE);
    put16(header, 9);
    put16(header, 6);
    header.append(6, '\0');
    put32(header, 0);  // directory sectors (version 3)
    put32(header, 1);  // FAT sectors
    put32(header, dirSector);
    put32(header, 0);
    put32(header, 4096);
    put32(header, kEnd);  // mini FAT
    put32(header, 0);
    put32(header, kEnd);  // DIFAT
    put32(header, 0);
    // The only DIFAT entry names the FAT sector; the other 108 are free.
    put32(header, fatSector);
    for (int i = 1; i < 109; ++i) put32(header, kFree);

    std::string dir;
    // Four 128-byte entries fill the one directory sector. The root has no mini stream, so its
    // start is end-of-chain and its size 0.
    dir += directoryEntry("Root Entry", 5, 1, kEnd, 0);
    dir += directoryEntry("Workbook", 2, kNoStream, 0, size);
    dir += directoryEntry("", 0, kNoStream, 0, 0);
    dir += directoryEntry("", 0, kNoStream, 0, 0);

    std::string fat;
    // The stream's sectors chain in order: with 10 sectors, 0→1 through 8→9, and 9 ends the chain.
    // The next entries make the directory a one-sector chain and mark the FAT's own sector.
    for (uint32_t i = 0; i < streamSectors; ++i) put32(fat, i + 1 < streamSectors ? i + 1 : kEnd);
    put32(fat, kEnd);        // directory
    put32(fat, kFatSector);  // the FAT itself
    while (fat.size() < 512) put32(fat, kFree);

    return header + stream + dir + fat;
}

void WriteXlsWorkbook(const std::string& path, const XlsSheet& sheet) {
    // The file is opened and truncated before the bytes are built, so a build that throws leaves
    // it empty. A failed open also shows up in the check after the write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = XlsWorkbookBytes(sheet);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tarvolen::test
