#include "core/strategy/compiler/translate.h"

#include <cctype>

#include "core/strategy/document.h"

namespace tarvolen::core::strategy::compiler {

namespace {

bool startsWithNoCase(std::string_view s, size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[at + i])) != word[i]) return false;
    return true;
}

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; }

}  // namespace

// Until the database layer's T-SQL rewriter is available this covers the habits the
// composed conditions use: `dbo.`/`[dbo].` before names, `isnull(`, and the document
// escapes, and text variables compared without regard to case. Text inside string literals is left alone.
Translation TranslateUserSql(std::string_view stored, const std::vector<std::string>& textVariables) {
    const std::string text = UnescapeValue(stored);
    Translation t;
    std::string& out = t.sql;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\'') {
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= text.size()) {
                    t.error = "Unclosed quotation mark in: " + text;
                    return t;
                }
                if (text[j] == '\'') {
                    if (j + 1 < text.size() && text[j + 1] == '\'') {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            out.append(text, i, j + 1 - i);
            i = j + 1;
            continue;
        }
        const bool boundary = i == 0 || !identChar(text[i - 1]);
        if (boundary && startsWithNoCase(text, i, "dbo.")) {
            i += 4;
            continue;
        }
        if (boundary && startsWithNoCase(text, i, "[dbo].")) {
            i += 6;
            continue;
        }
        if (c == '@' && boundary) {
            size_t j = i + 1;
            while (j < text.size() && identChar(text[j]) && text[j] != '@') ++j;
            const std::string name = text.substr(i + 1, j - i - 1);
            bool isText = false;
            for (const auto& v : textVariables) isText = isText || v == name;
            if (isText) {
                out += "(@" + name + " COLLATE NOCASE)";
                i = j;
                continue;
            }
        }
        if (boundary && startsWithNoCase(text, i, "isnull(")) {
            out += "ifnull(";
            i += 7;
            continue;
        }
        out += c;
        ++i;
    }
    t.ok = true;
    return t;
}

}  // namespace tarvolen::core::strategy::compiler
