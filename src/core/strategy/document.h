#pragma once
// The strategy document: one text holding a `strategy` element with the strategy-wide
// attributes and twenty `bet` elements with the attributes of the bet steps.
//
// Nothing parses the text as XML. Readers and writers find an attribute by its name
// followed by "=", take the value up to the next double quote, and keep everything
// else of the text exactly as it is (layout, order, CR LF line ends). An attribute is
// matched by its whole name (preceded by white space or the start of the searched part)
// and only outside other attributes' values, so `capital=` never matches inside
// `use_lacking_capital=` nor inside a description that mentions "capital=".

#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::strategy {

// The value of `attribute` in the strategy element (betIndex 0) or in the bet element
// of that index (1 to 20), as stored (`&lt;`/`&gt;` not decoded). The empty text when
// the attribute or the bet element is absent or the value has no closing quote.
std::string GetStrategyAttr(std::string_view text, std::string_view attribute, int betIndex = 0);
// The same, telling an absent attribute (nullopt) from an empty one (the compiler
// stores the two apart).
std::optional<std::string> FindStrategyAttr(std::string_view text, std::string_view attribute,
                                            int betIndex = 0);

// What the document form requires of a value typed by the user: `<` as `&lt;`, `>` as
// `&gt;`, and a double quote (which would end the value) as `&quot;`.
std::string EscapeValue(std::string_view value);
// The reverse, for showing a stored value in a field and for turning it into SQL.
std::string UnescapeValue(std::string_view value);

// Writers. Each returns the new text; the text given is never changed in place.
// A write that cannot find its bet element, or finds the attribute without a closing
// quote, returns the text unchanged. A missing attribute is inserted right behind
// `<strategy ` (strategy level) or right behind the bet's `index` attribute, with
// CR LF before it.

// A value given by the caller (escaped).
std::string SetAttrValue(std::string_view text, std::string_view value, std::string_view attribute,
                         int betIndex);

// The text of a text box: first reduced to `characterSet` (see FilterToCharacterSet),
// then escaped. A strategy attribute inserted this way is followed by a further CR LF.
std::string SetAttrFromTextBox(std::string_view text, std::string_view boxText, std::string_view attribute,
                               std::string_view characterSet, int betIndex);

// The characters of `boxText` that occur in `characterSet` or are a backspace, in order;
// an empty set admits everything. Works on whole characters (the sets hold "€", "£", "°").
std::string FilterToCharacterSet(std::string_view boxText, std::string_view characterSet);

// A check box: "y" when ticked, "n" when unticked or greyed.
enum class CheckState { Unticked = 0, Ticked = 1, Greyed = 2 };
std::string SetAttrFromCheckBox(std::string_view text, CheckState state, std::string_view attribute,
                                int betIndex);

// A drop-down list: the chosen item's text without leading and trailing blanks (for the
// linked-strategy list, the caller passes the chosen strategy's ID in decimal).
std::string SetAttrFromComboBox(std::string_view text, std::string_view itemText, std::string_view attribute,
                                int betIndex);

// A multi-select list (strategy level only): replaces the value with the selection. A
// missing attribute is not inserted: `error` then holds the message for the user and
// `text` is the text unchanged.
struct ListWrite {
    std::string text;
    std::optional<std::string> error;
};
ListWrite SetAttrFromListBox(std::string_view text, std::string_view selection, std::string_view attribute);

// Whether the editor has changes to compile: the working copy differs from the text
// compiled last (exact comparison). Drives the editor's three command buttons.
inline bool HasChangesToCompile(std::string_view workingCopy, std::string_view compiledXml) {
    return workingCopy != compiledXml;
}

// Blanks removed at both ends (blanks only, as the editor's trimming does).
std::string_view TrimBlanks(std::string_view s);

}  // namespace tarvolen::core::strategy
