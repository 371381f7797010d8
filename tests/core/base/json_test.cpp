// The JSON writer: escaping that reads back, numbers whatever the locale, misuse refused.

#include "core/base/json.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <clocale>
#include <cmath>
#include <stdexcept>

using tarvolen::core::JsonWriter;

namespace {

std::string readBack(const std::string& json, const char* key) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (parser.parse(json).get(doc) != simdjson::SUCCESS) return "<not JSON>";
    std::string_view v;
    if (doc[key].get_string().get(v) != simdjson::SUCCESS) return "<no text>";
    return std::string(v);
}

TEST(JsonWriter, TextsWithQuotesBackslashesAndControlsReadBackUnchanged) {
    const std::string texts[] = {
        "plain",
        "a \"quoted\" note",
        R"(C:\bets\note\)",
        "\\\"",  // a backslash before a quote: neither may end the text
        "line\r\nbreak\ttab\x01\x1f",
        "caf\xc3\xa9 \xe2\x82\xac",  // UTF-8 passes as it is
        "",
    };
    for (const std::string& t : texts) {
        JsonWriter w;
        w.beginObject().key(t).string(t).key("note").string(t).endObject();
        const std::string json = w.take();
        EXPECT_EQ(readBack(json, "note"), t) << json;
        EXPECT_EQ(readBack(json, t.c_str()), t) << json;
    }
}

TEST(JsonWriter, NumbersCarryAPointInACommaLocale) {
    // A comma locale, where one is installed, must not change the numbers.
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    JsonWriter w;
    w.beginArray().fixed(2.5, 2).fixed(-0.001, 2).fixed(1000, 2).fixed(2.2284, 6).number(12.5).number(0.1);
    w.integer(-7).boolean(true).null().endArray();
    EXPECT_EQ(w.take(), R"([2.50,0.00,1000.00,2.228400,12.5,0.1,-7,true,null])");
    if (comma) std::setlocale(LC_ALL, "C");
}

TEST(JsonWriter, StoredListsBecomeOneValuePerItem) {
    struct Case {
        const char* stored;
        const char* written;
    };
    const Case cases[] = {
        {R"("1.1","1.2")", R"(["1.1","1.2"])"},
        {"7, 4339", "[7,4339]"},
        {" \"GB\" ,, \"IE\" ", R"(["GB","IE"])"},
        {"", "[]"},
        {R"("1.1"],"x":[")", R"(["\"1.1\"]","x\":["])"},  // no stored text changes the shape
        {"007", R"(["007"])"},                            // not a plain number: kept as written
    };
    for (const Case& c : cases) {
        JsonWriter w;
        w.beginArray().listItems(c.stored).endArray();
        EXPECT_EQ(w.take(), c.written) << c.stored;
    }
}

TEST(JsonWriter, MisuseIsRefusedRatherThanWritten) {
    EXPECT_THROW(JsonWriter().beginObject().string("no name"), std::logic_error);
    EXPECT_THROW(JsonWriter().beginArray().key("name"), std::logic_error);
    EXPECT_THROW(JsonWriter().beginArray().endObject(), std::logic_error);
    EXPECT_THROW(JsonWriter().beginArray().fixed(std::nan(""), 2), std::logic_error);
    EXPECT_THROW(JsonWriter().beginObject().take(), std::logic_error);
    EXPECT_THROW(JsonWriter().beginObject().endObject().beginObject(), std::logic_error);
}

}  // namespace
