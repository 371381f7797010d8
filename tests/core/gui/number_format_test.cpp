/*
 * Checks FormatNumber, which writes a double by a pattern with the currency symbol and the decimal
 * and thousands separators of FormatSettings, and FormatCellText, which applies a text or number
 * pattern to a cell's text.
 */
#include "core/gui/number_format.h"

#include <gtest/gtest.h>

#include <string>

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
    // The pattern's currency sign is replaced by the settings' symbol, % multiplies by 100,
    // rounding goes half away from zero, a result that rounds to zero shows no minus, and a
    // leading # prints no zero, as ".5" shows.
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumber(c.value, c.pattern, c.settings), c.expected) << c.pattern << " " << c.value;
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
    // ParseNumber allows blanks around the number but not a decimal comma.
    EXPECT_FALSE(ParseNumber("1,5"));
    EXPECT_EQ(ParseNumber(" -2.25 "), -2.25);
}
