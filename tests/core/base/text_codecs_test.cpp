#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/base64.h"
#include "core/base/url_encoding.h"

using namespace tarvolen::core;

TEST(Base64, DecodesAndRefusesAsSpecified) {
    auto bytes = [](const char* s) { return std::vector<uint8_t>(s, s + std::char_traits<char>::length(s)); };
    EXPECT_EQ(Base64Decode("TWFu"), bytes("Man"));
    EXPECT_EQ(Base64Decode("TWE="), bytes("Ma"));
    EXPECT_EQ(Base64Decode("TQ=="), bytes("M"));
    EXPECT_EQ(Base64Decode("SGVsbG8sIHdvcmxkIQ=="), bytes("Hello, world!"));
    EXPECT_TRUE(Base64Decode("").empty());
    EXPECT_TRUE(Base64Decode("====").empty());

    struct Bad {
        std::string text;
        const char* message;
    } bad[] = {
        {"TWE", kBase64LengthError},           // valid apart from the missing "="
        {"TW\nFu12", kBase64LengthError},      // 7 characters
        {"TWFu\nTWE", kBase64CharacterError},  // a line break in a multiple of 4
        {"T===", kBase64CharacterError},       // one character left, its partner is "="
        {"TW=u", kBase64CharacterError},       // "=" inside
        {"TW\xE2\x82\xAC"
         "u",
         kBase64CharacterError},                 // a character above 255 becomes "?"
        {"TWF\xC3\xA9", kBase64CharacterError},  // a code above 127
    };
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
    EXPECT_EQ(UrlEncode(""), "");
    EXPECT_EQ(UrlEncode("a b"), "a+b");
    EXPECT_EQ(UrlEncode("+%-._~"), "%2B%25%2D%2E%5F%7E");
    EXPECT_EQ(UrlEncode("line\nfeed"), "line%0Afeed");
    EXPECT_EQ(UrlEncode("caf\xC3\xA9"), "caf%E9");  // Windows-1252 code 233
    EXPECT_EQ(UrlEncode("\xE2\x82\xAC"
                        "5"),
              "%805");                                  // the euro sign's code page byte
    EXPECT_EQ(UrlEncode("\xE4\xB8\xAD"), "%E4%B8%AD");  // not in the code page: its UTF-8 bytes
    EXPECT_EQ(UrlEncode("Pa55w0rd&x=1"), "Pa55w0rd%26x%3D1");
    EXPECT_EQ(UrlEncode("\xE9"), "%E9");  // a stray byte that is no UTF-8: as it is
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(Base64Encode(""), "");
    EXPECT_EQ(Base64Encode("M"), "TQ==");
    EXPECT_EQ(Base64Encode("Ma"), "TWE=");
    EXPECT_EQ(Base64Encode("Man"), "TWFu");
    EXPECT_EQ(Base64Encode(std::string("\xFF\x00\xFE", 3)), "/wD+");
}
