/*
 * Packs each row of a trades statement into RowStore's blocks and unpacks it again in the same
 * layout, column by column: a one-byte SQLite type, then nothing for null, 8 bytes for a whole or
 * real number, or a 4-byte length and the bytes for a text. A stored text may be followed by its
 * real and whole readings (kNumberOfText), and a stored number by its text (StoredAndText). add()
 * and read() must walk this layout step for step, or every later column is misread.
 */
#include "core/records/trades_rows.h"

#include <algorithm>
#include <functional>

namespace tarvolen::core::records::tradesread {

namespace {

template <class T>
const uint8_t* get(const uint8_t* p, T& v) {
    // memcpy rather than a cast, as values in a packed row sit at any byte offset.
    std::memcpy(&v, p, sizeof v);
    return p + sizeof v;
}
const uint8_t* getText(const uint8_t* p, std::string_view& s) {
    uint32_t n = 0;
    p = get(p, n);
    // The view points into the store's block and stays valid while the store keeps that block.
    s = std::string_view(reinterpret_cast<const char*>(p), n);
    return p + n;
}

}  // namespace

const uint8_t* RowStore::add(sqlite3_stmt* st, int64_t& id, Value& datestamp) {
    row_ = at_;
    size_t datestampText = 0;
    for (int c = 0; c < kSelCount; ++c) {
        if (kReads[c] == Read::Text) {
            const auto* t = sqlite3_column_text(st, c);
            if (!t) {
                put<uint8_t>(SQLITE_NULL);
                continue;
            }
            put<uint8_t>(SQLITE_TEXT);
            putText(t, sqlite3_column_bytes(st, c));
            continue;
        }
        const int type = sqlite3_column_type(st, c);
        put<uint8_t>(uint8_t(type));
        // Set even for null, so a null Datestamp comes back with its values at zero.
        if (c == sDatestamp) datestamp = Value{type};
        if (type == SQLITE_NULL) continue;
        if (type == SQLITE_INTEGER) {
            const int64_t i = sqlite3_column_int64(st, c);
            put(i);
            if (c == sId) id = i;
            if (c == sDatestamp) datestamp.i = i, datestamp.d = double(i);
        } else if (type == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(st, c);
            put(d);
            if (c == sId) id = wholeOf(d);
            if (c == sDatestamp) datestamp.d = d, datestamp.i = wholeOf(d);
        } else {
            const auto* t = sqlite3_column_text(st, c);
            const int n = sqlite3_column_bytes(st, c);
            // An offset, not a pointer: a later append may call grow() and move the row to another
            // block. It is never 0, as the type byte comes first.
            if (c == sDatestamp) datestampText = size_t(at_ - row_);
            putText(t, n);
            if (kNumberOfText[c]) {
                put(sqlite3_column_double(st, c));
                const int64_t i = sqlite3_column_int64(st, c);
                put(i);
                if (c == sId) id = i;
            }
            continue;
        }
        if (kReads[c] == Read::StoredAndText) {
            if (c == sDatestamp) datestampText = size_t(at_ - row_);
            putText(sqlite3_column_text(st, c), sqlite3_column_bytes(st, c));
        }
    }
    // Read only once the row is complete and can no longer move.
    if (datestampText) getText(row_ + datestampText, datestamp.s);
    return row_;
}

void RowStore::read(const uint8_t* p, std::array<Value, kSelCount>& out) {
    for (int c = 0; c < kSelCount; ++c) {
        Value& v = out[c];
        v = Value{};
        v.type = *p++;
        if (v.type == SQLITE_NULL) continue;
        if (kReads[c] == Read::Text) {
            p = getText(p, v.s);
            continue;
        }
        if (v.type == SQLITE_INTEGER) {
            p = get(p, v.i);
            v.d = double(v.i);
        } else if (v.type == SQLITE_FLOAT) {
            p = get(p, v.d);
            v.i = wholeOf(v.d);
        } else {
            p = getText(p, v.s);
            if (kNumberOfText[c]) {
                p = get(p, v.d);
                p = get(p, v.i);
            }
            continue;
        }
        if (kReads[c] == Read::StoredAndText) p = getText(p, v.s);
    }
}

void RowStore::grow(size_t n) {
    const size_t written = size_t(at_ - row_);
    // For example, with 3 MiB written and 100 bytes asked for, the block is about 6 MiB, leaving
    // room for the rest of the row.
    const size_t size = std::max(kBlock, 2 * (written + n));
    blocks_.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[size]));  // not zeroed: all written first
    uint8_t* block = blocks_.back().get();
    // The old block stays in blocks_, so rows that add() returned earlier still point into it.
    if (written) std::memcpy(block, row_, written);
    row_ = block;
    at_ = block + written;
    end_ = block + size;
}

double profitOf(const Value& netProfit) {
    return netProfit.type == SQLITE_INTEGER ? double(netProfit.i)
           : netProfit.type == SQLITE_FLOAT ? netProfit.d
                                            : 0.0;
}

uint64_t digestOf(const Placed& p) {
    // Hashes the row's packed bytes, its Src column included.
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(p.row), p.bytes));
}

}  // namespace tarvolen::core::records::tradesread
