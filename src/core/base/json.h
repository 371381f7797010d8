#pragma once
// JSON text as the program sends it: string literals with proper escaping and a
// writer that builds a whole body, members in the order they are written.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core {

// A text as a JSON string literal, quotes included. Escapes the quote, the backslash
// and every control character; other bytes (UTF-8 included) pass as they are.
std::string JsonString(std::string_view text);

// Builds one JSON text. Commas and colons are placed by the writer; every text value
// and member name is escaped; numbers carry a decimal point whatever the locale.
// Misuse (a value without a member name inside an object, a container closed that
// was not opened, a number that is not finite) throws std::logic_error: a broken
// body never leaves the writer.
//
//     JsonWriter w;
//     w.beginObject().key("marketId").string(id).key("ids").beginArray().integer(7).endArray().endObject();
class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member (inside an object only).
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& integer(int64_t value);
    // Exactly `decimals` digits after the point ("2.50"); a value that rounds to zero
    // is written without a sign.
    JsonWriter& fixed(double value, int decimals);
    // The shortest text that reads back as the same double.
    JsonWriter& number(double value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    // Items of a comma-separated list as jobs store it ("1.23","1.24" or 7,8): a quoted
    // item is written as a text without its quotes, a bare whole number as a number,
    // anything else as a text. Blank items are skipped. Call inside an array.
    JsonWriter& listItems(std::string_view commaSeparated);

    // The text so far; complete once every container is closed.
    const std::string& text() const { return out_; }
    // The finished text (every container closed, else std::logic_error).
    std::string take();

  private:
    void beforeValue();
    void close(char kind);

    std::string out_;
    std::vector<char> open_;  // '{' or '[' per open container
    bool empty_ = true;       // the innermost container holds nothing yet
    bool haveKey_ = false;    // a member name waits for its value
    bool done_ = false;       // a top-level value is complete
};

}  // namespace tarvolen::core
