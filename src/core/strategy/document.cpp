#include "core/strategy/document.h"

#include <string>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace tarvolen::core::strategy {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kRootTag = "<strategy ";

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The part of the text an attribute of one element is searched in.
struct Range {
    size_t begin = 0;
    size_t end = 0;
};

std::string betKey(int betIndex) {
    return "<bet index=\"" + std::to_string(betIndex) + "\"";
}

// The strategy element: the whole text. A bet element: from behind its `index`
// attribute and the blank after it up to the first `>`. `openEnded` lets the range run
// to the end of the text when no `>` follows (the writers do so; the reader does not).
std::optional<Range> elementRange(std::string_view text, int betIndex, bool openEnded) {
    if (betIndex == 0) return Range{0, text.size()};
    if (betIndex < 0) return std::nullopt;
    const std::string key = betKey(betIndex);
    const size_t pos = text.find(key);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t begin = pos + key.size() + 1;  // skip the blank behind the key
    if (begin > text.size()) return std::nullopt;
    const size_t gt = text.find('>', begin);
    if (gt == std::string_view::npos) {
        if (!openEnded) return std::nullopt;
        return Range{begin, text.size()};
    }
    return Range{begin, gt};
}

// Position of `attribute=` in the range, matched as a whole name and outside values.
size_t findAttribute(std::string_view text, Range range, std::string_view attribute) {
    if (attribute.empty()) return std::string_view::npos;
    bool inValue = false;
    // Quote parity is counted from the start of the element: for the strategy element
    // that is the start of the text, for a bet element the range starts behind the
    // closed `index` value.
    for (size_t i = range.begin; i < range.end; ++i) {
        const char c = text[i];
        if (c == '"') {
            inValue = !inValue;
            continue;
        }
        if (inValue) continue;
        if (i + attribute.size() >= range.end) break;
        if (text.compare(i, attribute.size(), attribute) != 0 || text[i + attribute.size()] != '=') continue;
        if (i > 0 && !isWhite(text[i - 1])) continue;
        return i;
    }
    return std::string_view::npos;
}

// Where a write goes: the value's first position and the closing quote's position.
struct ValueSpan {
    size_t begin = 0;
    size_t end = 0;
};

std::optional<ValueSpan> valueSpan(std::string_view text, size_t namePos, std::string_view attribute) {
    const size_t begin = namePos + attribute.size() + 2;  // behind "=" and the opening quote
    if (begin > text.size()) return std::nullopt;
    const size_t quote = text.find('"', begin);
    if (quote == std::string_view::npos) return std::nullopt;
    return ValueSpan{begin, quote};
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos)).append(to);
        pos = hit + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// A double quote can never stand in a value: it would end it.
std::string escapeQuotes(std::string_view value) {
    return replaceAll(value, "\"", "&quot;");
}

enum class Missing { Insert, InsertWithTrailingCrLf, Refuse };

struct WriteOutcome {
    std::string text;
    bool missing = false;  // the attribute was absent and not inserted
};

WriteOutcome writeAttribute(std::string_view text, std::string_view storedValue, std::string_view attribute,
                            int betIndex, Missing missing) {
    const auto range = elementRange(text, betIndex, /*openEnded=*/true);
    if (!range || attribute.empty()) return {std::string(text)};
    const size_t pos = findAttribute(text, *range, attribute);
    if (pos != std::string_view::npos) {
        const auto span = valueSpan(text, pos, attribute);
        if (!span) return {std::string(text)};
        std::string out;
        out.reserve(text.size() + storedValue.size());
        out.append(text.substr(0, span->begin)).append(storedValue).append(text.substr(span->end));
        return {std::move(out)};
    }
    if (missing == Missing::Refuse) return {std::string(text), true};

    const std::string anchor = betIndex == 0 ? std::string(kRootTag) : betKey(betIndex) + " ";
    const size_t at = text.find(anchor);
    if (at == std::string_view::npos) return {std::string(text)};
    std::string inserted;
    inserted.append(kCrLf).append(attribute).append("=\"").append(storedValue).append("\"");
    if (missing == Missing::InsertWithTrailingCrLf && betIndex == 0) inserted.append(kCrLf);
    std::string out(text);
    out.insert(at + anchor.size(), inserted);
    return {std::move(out)};
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
    return trim(s, " ");
}

std::optional<std::string> FindStrategyAttr(std::string_view text, std::string_view attribute, int betIndex) {
    const auto range = elementRange(text, betIndex, /*openEnded=*/false);
    if (!range) return std::nullopt;
    const size_t pos = findAttribute(text, *range, attribute);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t begin = pos + attribute.size() + 2;
    if (begin > range->end) return std::nullopt;
    const size_t quote = text.find('"', begin);
    if (quote == std::string_view::npos || quote > range->end) return std::nullopt;
    return std::string(text.substr(begin, quote - begin));
}

std::string GetStrategyAttr(std::string_view text, std::string_view attribute, int betIndex) {
    return FindStrategyAttr(text, attribute, betIndex).value_or(std::string());
}

std::string EscapeValue(std::string_view value) {
    return escapeQuotes(replaceAll(replaceAll(value, "<", "&lt;"), ">", "&gt;"));
}

std::string UnescapeValue(std::string_view value) {
    return replaceAll(replaceAll(replaceAll(value, "&quot;", "\""), "&gt;", ">"), "&lt;", "<");
}

std::string SetAttrValue(std::string_view text, std::string_view value, std::string_view attribute,
                         int betIndex) {
    return writeAttribute(text, EscapeValue(value), attribute, betIndex, Missing::Insert).text;
}

std::string FilterToCharacterSet(std::string_view boxText, std::string_view characterSet) {
    if (characterSet.empty()) return std::string(boxText);
    std::string kept;
    kept.reserve(boxText.size());
    for (size_t i = 0; i < boxText.size();) {
        const Utf8Char c = DecodeUtf8(boxText, i);
        const size_t n = c.length;
        if (!c.valid) {  // a stray byte is no character of any set
            ++i;
            continue;
        }
        const std::string_view ch = boxText.substr(i, n);
        if (ch == "\b" || characterSet.find(ch) != std::string_view::npos) kept.append(ch);
        i += n;
    }
    return kept;
}

std::string SetAttrFromTextBox(std::string_view text, std::string_view boxText, std::string_view attribute,
                               std::string_view characterSet, int betIndex) {
    const std::string value = FilterToCharacterSet(boxText, characterSet);
    return writeAttribute(text, EscapeValue(value), attribute, betIndex, Missing::InsertWithTrailingCrLf)
        .text;
}

std::string SetAttrFromCheckBox(std::string_view text, CheckState state, std::string_view attribute,
                                int betIndex) {
    return writeAttribute(text, state == CheckState::Ticked ? "y" : "n", attribute, betIndex, Missing::Insert)
        .text;
}

std::string SetAttrFromComboBox(std::string_view text, std::string_view itemText, std::string_view attribute,
                                int betIndex) {
    return writeAttribute(text, escapeQuotes(TrimBlanks(itemText)), attribute, betIndex, Missing::Insert)
        .text;
}

ListWrite SetAttrFromListBox(std::string_view text, std::string_view selection, std::string_view attribute) {
    auto outcome = writeAttribute(text, escapeQuotes(selection), attribute, 0, Missing::Refuse);
    ListWrite result{std::move(outcome.text), std::nullopt};
    if (outcome.missing) {
        result.error = "Cannot edit this field: the related tag [" + std::string(attribute) +
                       "] in the XML code is missing!";
    }
    return result;
}

}  // namespace tarvolen::core::strategy
