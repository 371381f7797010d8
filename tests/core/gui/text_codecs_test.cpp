/*
 * Checks the text codecs: Base64Decode and its two error messages, UrlEncode's form encoding
 * through the Windows-1252 code page, and the number-format cases of FormatNumber and
 * FormatCellText.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gui/base64.h"
#include "core/gui/number_format.h"
#include "core/gui/url_encoding.h"

using namespace tarvolen::core::gui;

TEST(NumberFormat, PatternsOfTheInstalledRows) {
    FormatSettings pound{"\xC2\xA3", ".", ","};
    FormatSettings euroComma{"\xE2\x82\xAC", ",", "."};
    struct Case {
        double value;
        const char* pattern;
        const FormatSettings& settings;
        std::string expected;
    } cases[] = {
        {1234.5, "#,##0.00\xE2\x82\xAC", pound, "1,234.50\xC2\xA3"},
        {2.5, "\\@#,##0.00", pound, "@2.50"},
        {0.256, "#0%", pound, "26%"},
        {1234567, "#,##0", pound, "1,234,567"},
        {-1234.567, "#,##0.00", pound, "-1,234.57"},
        {0.005, "#,##0.00", pound, "0.01"},
        {-0.001, "#,##0.00", pound, "0.00"},
        {7, "#0\xE2\x82\xAC", pound, "7\xC2\xA3"},
        {12.3456, "#,##0.00%", pound, "1,234.56%"},
        {999.5, "#,##0", pound, "1,000"},
        {0, "#0", pound, "0"},
        {1234.5, "#,##0.00\xE2\x82\xAC", euroComma, "1.234,50\xE2\x82\xAC"},
        {0.5, "#.##", pound, ".5"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value, c.pattern, c.settings), c.expected) << c.pattern << " " << c.value;
}

TEST(NumberFormat, TextPatternsAndCellTexts) {
    FormatSettings s;
    EXPECT_EQ(FormatCellText("Frankel", "&", s), "Frankel");
    EXPECT_EQ(FormatCellText("7", "\\(&&&\\)", s), "(7)");
    EXPECT_EQ(FormatCellText("abcdefgh", "&&&&&", s), "abcdefgh");
    EXPECT_EQ(FormatCellText("3.5", "", s), "3.5");
    EXPECT_EQ(FormatCellText("3.5", "#,##0.00", s), "3.50");
    EXPECT_EQ(FormatCellText("n/a", "#,##0.00", s), "n/a");  // not a number: shown as it is
    EXPECT_EQ(FormatCellText("", "#,##0.00", s), "");
    EXPECT_FALSE(ParseNumber("1,5"));
    EXPECT_EQ(ParseNumber(" -2.25 "), -2.25);
}

TEST(Base64, DecodesAndRefusesAsSpecified) {
    auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s)); };
    // Each group of four characters gives up to three bytes, "=" pads the last group, and empty or
    // all-padding input gives no bytes.
    EXPECT_EQ(Base64Decode("TWFu"), bytes("Man"));
    EXPECT_EQ(Base64Decode("TWE="), bytes("Ma"));
    EXPECT_EQ(Base64Decode("TQ=="), bytes("M"));
    EXPECT_EQ(Base64Decode("SGVsbG8sIHdvcmxkIQ=="), bytes("Hello, world!"));
    EXPECT_TRUE(Base64Decode("").empty());
    EXPECT_TRUE(Base64Decode("====").empty());

    // A length that is not a multiple of four gives the length error, with line breaks counted
    // toward it; otherwise any character outside the alphabet, a line break or an "=" before the
    // end gives the character error.
    struct Bad {
        std::string text;
        const char* message;
    } bad[] = {
        {"TWE", kBase64LengthError},             // valid apart from the missing "="
        {"TW\nFu12", kBase64LengthError},        // 7 characters
        {"TWFu\nTWE", kBase64CharacterError},    // a line break in a multiple of 4
        {"T===", kBase64CharacterError},         // one character left, its partner is "="
        {"TW=u", kBase64CharacterError},         // "=" inside
        {"TW\xE2\x82\xAC" "u", kBase64CharacterError},  // a character above 255 becomes "?"
        {"TWF\xC3\xA9", kBase64CharacterError},  // a code above 127
    };
    // Every bad text must throw Base64Error, and its what() must match the message text.
    for (const auto& b : bad) {
        try {
            Base64Decode(b.text);
            ADD_FAILURE() << "accepted " << b.text;
        } catch (const Base64Error& e) {
            EXPECT_STREQ(e.what(), b.message) << b.text;
        }
    }
}

TEST(UrlEncoding, FormEncodesLikeTheLoginBody) {
    // Blanks become "+", and every other character but letters and digits becomes an upper-case
    // %XX escape, "-._~" included.
    EXPECT_EQ(UrlEncode(""), "");
    EXPECT_EQ(UrlEncode("a b"), "a+b");
    EXPECT_EQ(UrlEncode("+%-._~"), "%2B%25%2D%2E%5F%7E");
    EXPECT_EQ(UrlEncode("line\nfeed"), "line%0Afeed");
    EXPECT_EQ(UrlEncode("caf\xC3\xA9"), "caf%E9");             // Windows-1252 code 233
    EXPECT_EQ(UrlEncode("\xE2\x82\xAC" "5"), "%805");          // the euro sign's code page byte
    EXPECT_EQ(UrlEncode("\xE4\xB8\xAD"), "%E4%B8%AD");         // not in the code page: its UTF-8 bytes
    EXPECT_EQ(UrlEncode("Pa55w0rd&x=1"), "Pa55w0rd%26x%3D1");
    EXPECT_EQ(UrlEncode("\xE9"), "%E9");                      // a stray byte that is no UTF-8: as it is
}
