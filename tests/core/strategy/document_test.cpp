/*
 * Tests the text-level reader and writers of strategy documents against the built-in template and
 * against hand-built texts. GetStrategyAttr takes an attribute name and a bet number, with 0
 * meaning the strategy element. It returns the value still escaped, or an empty string when
 * anything is missing or damaged. The writers replace a value in place, or insert the attribute
 * behind the root tag or behind a bet's index, and they return the text unchanged when they find
 * no place to write. UnescapeValue and HasChangesToCompile are checked against the writers'
 * output.
 */
#include "core/strategy/document.h"

#include <gtest/gtest.h>

#include <string>

#include "core/strategy/catalogue.h"

namespace tarvolen::core::strategy {
namespace {

// One reader expectation: attribute name, bet number with 0 for the strategy element, and the raw
// value expected.
struct ReadCase {
    const char* attribute;
    int bet;
    const char* expected;
};

TEST(StrategyTemplate, DefaultsReadBack) {
    const std::string& t = StrategyTemplate();
    // Bet 21 lies past the template's 20 bets, and a bet's own index is not found because the
    // search starts behind it, so both read as empty.
    const ReadCase cases[] = {
        {"name", 0, "New Strategy"},
        {"guiversion", 0, "3.0"},
        {"total_bets", 0, "1"},
        {"capital", 0, "1"},
        {"show_betting_frame_3", 0, "y"},
        {"only_markets_with_inplay_option", 0, "n"},
        {"bets_per_market_criteria", 0, "Single trade per market"},
        {"groupnm", 0, ""},
        {"price_ticks", 3, "0"},
        {"price_betref", 20, "1"},
        {"bid_type", 1, ""},
        {"delete_condition", 20, ""},
        {"order_type", 1, ""},
        {"price_ticks", 21, ""},
        {"price_ticks", 0, "0"},  // strategy level reads the first occurrence in the text
        {"index", 7, ""},         // the searched part of a bet begins behind its index
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetStrategyAttr(t, c.attribute, c.bet), c.expected) << c.attribute << " bet " << c.bet;
    }
}

TEST(StrategyTemplate, Layout) {
    const std::string& t = StrategyTemplate();
    // rfind at position 0 tests a prefix: the template opens with the root tag, a tab before name
    // and CR LF line ends.
    EXPECT_EQ(t.rfind("<strategy \tname=\"New Strategy\"\r\n\t\t\tdescription=\"\"\r\n", 0), 0u);
    EXPECT_NE(t.find("\t\t\tonly_markets_with_inplay_option=\"n\"\r\n\t\t\t>\r\n"), std::string::npos);
    EXPECT_NE(t.find("\t<bet index=\"1\" \r\n\t\t\tbid_type=\"\"\r\n"), std::string::npos);
    EXPECT_NE(t.find("\t\t\tdelete_condition=\"\"\r\n\t\t\t/>\r\n\r\n\t<bet index=\"2\" \r\n"),
              std::string::npos);
    EXPECT_TRUE(t.ends_with("/>\r\n\r\n</strategy>\r\n\r\n\r\n\r\n"));
    // 58 strategy attributes, 20 bets of 27 attributes each (index included).
    size_t eq = 0;
    for (char c : t) eq += c == '=';
    // 58 + 20 * 27 = 598 equals signs, a count that holds only while no template value itself
    // contains "=".
    EXPECT_EQ(eq, 58u + 20u * 27u);
    // Only a CR LF pair may end a line: there is no bare LF pair, and the loop checks that every
    // LF follows a CR.
    EXPECT_EQ(t.find("\n\n"), std::string::npos) << "every line end is CR LF";
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n') {
            ASSERT_EQ(t[i - 1], '\r');
        }
    }
    // The closing quote in the search text keeps bet 1's tag from matching bet 10's, so each bet n
    // is found before bet n+1.
    for (int n = 1; n < 20; ++n) {  // text order is index order
        EXPECT_LT(t.find("<bet index=\"" + std::to_string(n) + "\""),
                  t.find("<bet index=\"" + std::to_string(n + 1) + "\""));
    }
}

// "capital=5" inside the description value is skipped, "use_lacking_capital" is not taken for
// "capital", bet 1 is not bet 10, and a negative bet or an empty name reads empty.
TEST(StrategyDocument, ReaderMatchesWholeNamesOutsideValues) {
    const std::string doc =
        "<strategy \tdescription=\"set capital=5 or name=B\"\r\n\t\t\tname=\"A\"\r\n"
        "\t\t\tuse_lacking_capital=\"9\"\r\n\t\t\tcapital=\"7\"\r\n\t\t\tx=\"&lt;3\"\r\n\t\t\t>\r\n"
        "\t<bet index=\"1\" \r\n\t\t\tbet_size=\"2\"\r\n\t\t\t/>\r\n"
        "\t<bet index=\"10\" \r\n\t\t\tbet_size=\"10\"\r\n\t\t\t/>\r\n</strategy>\r\n";
    const ReadCase cases[] = {
        {"capital", 0, "7"},    {"name", 0, "A"},    {"x", 0, "&lt;3"},    {"bet_size", 1, "2"},
        {"bet_size", 10, "10"}, {"bet_size", 2, ""}, {"bet_size", -1, ""}, {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetStrategyAttr(doc, c.attribute, c.bet), c.expected) << c.attribute << " bet " << c.bet;
    }
}

TEST(StrategyDocument, ReaderNeverFailsOnDamagedText) {
    EXPECT_EQ(GetStrategyAttr("", "name", 0), "");
    EXPECT_EQ(GetStrategyAttr("<strategy name=\"abc", "name", 0), "");
    EXPECT_EQ(GetStrategyAttr("<strategy name=", "name", 0), "");
    // A bet element that never closes with "/>" yields an empty value, not the text up to the end.
    EXPECT_EQ(GetStrategyAttr("<strategy >\r\n<bet index=\"1\" a=\"1\"", "a", 1), "");
    EXPECT_EQ(GetStrategyAttr("<strategy name=\"\">", "name", 0), "");
}

// Writing "abc" into the empty description inserts exactly those three characters behind the
// opening quote; 13 is the length of description=".
TEST(StrategyWriters, ReplaceInPlace) {
    const std::string& t = StrategyTemplate();
    const std::string out = SetAttrValue(t, "abc", "description", 0);
    EXPECT_EQ(GetStrategyAttr(out, "description", 0), "abc");
    std::string expected = t;
    expected.insert(expected.find("description=\"") + 13, "abc");
    EXPECT_EQ(out, expected);
    // Against an empty last-compiled text any document counts as changed, while writing the empty
    // value back gives the template again and so nothing to compile.
    EXPECT_TRUE(HasChangesToCompile(out, ""));
    // Writing back the compiled value: nothing left to compile.
    EXPECT_FALSE(HasChangesToCompile(SetAttrValue(out, "", "description", 0), t));
}

TEST(StrategyWriters, EscapesInItsBetOnly) {
    const std::string& t = StrategyTemplate();
    // The written "<" and ">" are stored as &lt; and &gt; in bet 2 only, and UnescapeValue gives
    // back the typed text.
    const std::string out = SetAttrValue(t, "@price<2 and @x>1", "place_condition", 2);
    EXPECT_EQ(GetStrategyAttr(out, "place_condition", 2), "@price&lt;2 and @x&gt;1");
    EXPECT_EQ(GetStrategyAttr(out, "place_condition", 1), "");
    EXPECT_EQ(GetStrategyAttr(out, "place_condition", 3), "");
    EXPECT_EQ(UnescapeValue(GetStrategyAttr(out, "place_condition", 2)), "@price<2 and @x>1");
}

// Quotes in a value are escaped, so attributes after it (capital, total_bets) still read their
// values. The combo-box writer also trims blanks: " a\"b " reads back as a"b.
TEST(StrategyWriters, QuotesNeverBreakTheDocument) {
    const std::string& t = StrategyTemplate();
    std::string out = SetAttrValue(t, "he said \"go\" and 'stop'", "description", 0);
    out = SetAttrFromComboBox(out, " a\"b ", "market_status", 0);
    EXPECT_EQ(UnescapeValue(GetStrategyAttr(out, "description", 0)), "he said \"go\" and 'stop'");
    EXPECT_EQ(GetStrategyAttr(out, "capital", 0), "1");
    EXPECT_EQ(UnescapeValue(GetStrategyAttr(out, "market_status", 0)), "a\"b");
    EXPECT_EQ(GetStrategyAttr(out, "total_bets", 0), "1");
}

TEST(StrategyWriters, InsertsGroupNameBehindRootTag) {
    const std::string& t = StrategyTemplate();
    // groupnm is missing from the template, so it is inserted right behind "<strategy " on a line
    // of its own, ending in CR LF before name's tab.
    const std::string out = SetAttrFromTextBox(t, "My Group", "groupnm", charset::kNames, 0);
    EXPECT_EQ(out.rfind("<strategy \r\ngroupnm=\"My Group\"\r\n\tname=\"New Strategy\"", 0), 0u);
    EXPECT_EQ(GetStrategyAttr(out, "groupnm", 0), "My Group");
    // The value writer inserts without the second line end.
    EXPECT_EQ(SetAttrValue(t, "G", "groupnm", 0).rfind("<strategy \r\ngroupnm=\"G\"\tname=", 0), 0u);
}

TEST(StrategyWriters, InsertsBetAttributeAfterIndex) {
    const std::string& t = StrategyTemplate();
    // The trailing blank of "Limit " is trimmed, and the missing attribute goes on its own line
    // right behind bet 3's index, before bid_type.
    const std::string out = SetAttrFromComboBox(t, "Limit ", "order_type", 3);
    EXPECT_NE(out.find("<bet index=\"3\" \r\norder_type=\"Limit\"\r\n\t\t\tbid_type=\"\""),
              std::string::npos);
    EXPECT_EQ(GetStrategyAttr(out, "order_type", 3), "Limit");
    EXPECT_EQ(GetStrategyAttr(out, "order_type", 2), "");
    EXPECT_EQ(GetStrategyAttr(out, "order_type", 4), "");
    // Bet 4 lacks it while bet 5 has it: it goes into bet 4, bet 5 keeps its value.
    std::string two = SetAttrFromComboBox(t, "Limit", "order_type", 5);
    two = SetAttrFromComboBox(two, "Manual Input", "order_type", 4);
    EXPECT_EQ(GetStrategyAttr(two, "order_type", 4), "Manual Input");
    EXPECT_EQ(GetStrategyAttr(two, "order_type", 5), "Limit");
    // Bet 1 does not match bet 10's key.
    const std::string ten = SetAttrValue(t, "x", "place_condition", 1);
    EXPECT_EQ(GetStrategyAttr(ten, "place_condition", 10), "");
}

TEST(StrategyWriters, UnchangedWhenTheElementIsMissingOrDamaged) {
    const std::string& t = StrategyTemplate();
    // Bet 21 does not exist, the damaged text has no closing quote, and a root tag with a tab
    // instead of a blank after "<strategy" offers no insertion point; each write returns its input
    // unchanged.
    EXPECT_EQ(SetAttrValue(t, "x", "place_condition", 21), t);
    const std::string damaged = "<strategy name=\"abc";
    EXPECT_EQ(SetAttrValue(damaged, "x", "name", 0), damaged);
    const std::string noBlank = "<strategy\tname=\"a\">";
    EXPECT_EQ(SetAttrValue(noBlank, "x", "groupnm", 0), noBlank);
}

TEST(StrategyWriters, CheckBoxAndFilter) {
    const std::string& t = StrategyTemplate();
    // A ticked box writes "y" and a greyed box writes "n".
    EXPECT_EQ(
        GetStrategyAttr(SetAttrFromCheckBox(t, CheckState::Ticked, "update_option", 2), "update_option", 2),
        "y");
    EXPECT_EQ(GetStrategyAttr(SetAttrFromCheckBox(t, CheckState::Greyed, "select_all", 0), "select_all", 0),
              "n");
    // The filter runs before the escaping: a "<" typed into the name never reaches the text.
    const std::string out = SetAttrFromTextBox(t, "a<b\xE2\x82\xAC\xC2\xB0~", "name", charset::kNames, 0);
    EXPECT_EQ(GetStrategyAttr(out, "name", 0), "ab\xE2\x82\xAC\xC2\xB0");
    EXPECT_EQ(FilterToCharacterSet("1a2\b3", charset::kDigits), "12\b3");
    EXPECT_EQ(FilterToCharacterSet("x<y", charset::kAny), "x<y");
}

TEST(StrategyWriters, ListBoxReplacesButNeverInserts) {
    const std::string& t = StrategyTemplate();
    // The list-box writer replaces an existing attribute. For a missing one it returns the text
    // unchanged, with an error message naming the attribute.
    const auto ok = SetAttrFromListBox(t, "GB,IE", "playable_countries");
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(GetStrategyAttr(ok.text, "playable_countries", 0), "GB,IE");
    const auto missing = SetAttrFromListBox(t, "GB", "playable_things");
    EXPECT_EQ(missing.text, t);
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(*missing.error,
              "Cannot edit this field: the related tag [playable_things] in the XML code is missing!");
}

}  // namespace
}  // namespace tarvolen::core::strategy
