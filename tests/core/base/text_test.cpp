#include "core/base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/json.h"
#include "core/base/url_encoding.h"
#include "core/base/utf8.h"

using namespace tarvolen::core;

TEST(Text, CaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(toLower("Sp_Main \xC3\x89t\xC3\xA9"), "sp_main \xC3\x89t\xC3\xA9");  // UTF-8 bytes pass
    EXPECT_EQ(toUpper("lapse-1 \xC3\xA9"), "LAPSE-1 \xC3\xA9");
    EXPECT_TRUE(equalsNoCase("PlaceOrders", "placeorders"));
    EXPECT_FALSE(equalsNoCase("sp_main", "sp\x7Fmain"));
    EXPECT_FALSE(equalsNoCase("abc", "abcd"));
    EXPECT_TRUE(startsWithNoCase("ERROR: x", "error"));
    EXPECT_FALSE(startsWithNoCase("ERR", "error"));
    EXPECT_TRUE(containsNoCase("the Deleted Due to hedge", "due TO"));
    EXPECT_TRUE(containsNoCase("x", ""));
    EXPECT_FALSE(containsNoCase("", "x"));
}

TEST(Text, TrimTakesOnlyTheGivenBlanks) {
    EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trim(" \t x \t\r", kSpaceTab), "x \t\r");
    EXPECT_EQ(trim("  x\t ", " "), "x\t");
    EXPECT_EQ(trimLeft("  x  "), "x  ");
    EXPECT_EQ(trimRight("  x  "), "  x");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

TEST(Utf8, BrokenSequencesAreOneStrayByte) {
    struct Case {
        std::string text;
        char32_t code;
        size_t length;
        bool valid;
    } cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", U'\u00E9', 2, true},
        {"\xE2\x82\xAC", U'\u20AC', 3, true},
        {"\xF0\x9F\x90\x8E", U'\U0001F40E', 4, true},
        {"\xA9x", 0xFFFD, 1, false},  // a continuation byte alone
        {"\xC3", 0xFFFD, 1, false},   // cut at the end
        {"\xE2\x82", 0xFFFD, 1, false},
        {"\xC3"
         "A",
         0xFFFD, 1, false},  // the next character is not swallowed
        {"\xE2\x82"
         "A",
         0xFFFD, 1, false},
        {"\xFF", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        const Utf8Char r = DecodeUtf8(c.text, 0);
        EXPECT_EQ(r.code, c.code) << c.text;
        EXPECT_EQ(r.length, c.length) << c.text;
        EXPECT_EQ(r.valid, c.valid) << c.text;
    }
    // A broken character in a form body keeps its byte and the character after it.
    EXPECT_EQ(UrlEncode("\xC3"
                        "A"),
              "%C3A");
    EXPECT_EQ(UrlEncode("\xE2\x82"
                        "b"),
              "%E2%82b");
}

// A garbage answer stored in a note or a job row must stay readable by any tool: only
// well-formed characters pass, every other byte shows as \xNN and the text after it stays.
TEST(Utf8, InvalidBytesAreShownEscapedAndValidTextIsKept) {
    struct Case {
        std::string text, stored;
    } cases[] = {
        {"", ""},
        {"plain \\x41 text", "plain \\x41 text"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x8E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x8E"},
        {"a\xFF"
         "b",
         "a\\xFFb"},
        {"\xA9x", "\\xA9x"},      // a continuation byte alone
        {"end\xC3", "end\\xC3"},  // cut inside a character
        {"\xE2\x82"
         "A",
         "\\xE2\\x82A"},                               // the character after a broken one is kept
        {"\xC3\xC3\xA9", "\\xC3\xC3\xA9"},             // a broken lead byte before a good character
        {"\xC0\x80", "\\xC0\\x80"},                    // an overlong form of U+0000
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // an overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},              // U+FFFD itself is a character
    };
    for (const auto& c : cases) {
        const std::string stored = EscapeInvalidUtf8(c.text);
        EXPECT_EQ(stored, c.stored) << c.text;
        for (size_t at = 0; at < stored.size(); at += DecodeUtf8(stored, at).length)
            EXPECT_TRUE(DecodeUtf8(stored, at).valid) << c.text;
    }
}

// A quoted answer in a note is plain text: as above, and the control bytes but line breaks and tabs
// (NUL, which ends a text for SQLite, among them) show as \xNN too; the readable rest is kept.
TEST(Utf8, PlainTextShowsControlBytesEscaped) {
    using namespace std::string_literals;
    struct Case {
        std::string text, stored;
    } cases[] = {
        {"", ""},
        {"line\rnext\n\ttab", "line\rnext\n\ttab"},
        {"a\0b\0\0c"s, "a\\x00b\\x00\\x00c"},
        {"\x1F\x8B\x08\0\xFF\xFE{\"ok\":1}\x7F\x1B[2J"s,
         "\\x1F\\x8B\\x08\\x00\\xFF\\xFE{\"ok\":1}\\x7F\\x1B[2J"},
        {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},  // characters above ASCII stay as they are
        {"\xC0\x80", "\\xC0\\x80"},                        // an overlong NUL is no character either
    };
    for (const auto& c : cases) {
        const std::string stored = PlainText(c.text);
        EXPECT_EQ(stored, c.stored) << c.text;
        EXPECT_EQ(PlainText(stored), stored) << c.text;
    }
}

TEST(Utf8, ACutNeverSplitsACharacter) {
    const std::string euro = "ab\xE2\x82\xAC";  // a, b and a character of three bytes
    struct Case {
        size_t at, cut;
    } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 5}, {9, 5}};
    for (const auto& c : cases) EXPECT_EQ(Utf8CutPoint(euro, c.at), c.cut) << c.at;
    EXPECT_EQ(Utf8CutPoint("\x80\x80\x80", 2), 0u);  // stray continuation bytes, passed over
}

TEST(Json, StringLiteralEscapesQuotesBackslashesAndControls) {
    EXPECT_EQ(JsonString(""), "\"\"");
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("l1\nl2\r\t\x01"), "\"l1\\nl2\\r\\t\\u0001\"");
    EXPECT_EQ(JsonString("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}
