#include "core/db/tsql_rewriter.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/base/text.h"
#include "core/db/sql_function_library.h"

namespace tarvolen::core::db {

namespace {

enum class Kind { Space, String, Ident, Quoted, Number, Op };

struct Token {
    Kind kind;
    std::string_view text;  // as written
    size_t pos;             // byte offset in the input
    bool national = false;  // N'..'
    char op = 0;            // for Op: the operator character ('<' for "&lt;")
};

// Raised to abandon the translation; caught at the top.
struct Refusal {
    size_t pos;  // byte offset of the offending text
    std::string what;
};

[[noreturn]] void refuse(size_t pos, const std::string& what) {
    throw Refusal{pos, what};
}

bool isIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' || c == '#' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool isIdentChar(char c) {
    return isIdentStart(c) || (c >= '0' && c <= '9') || c == '$';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Splits the text into tokens; comments become a single blank.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    auto closing = [&](size_t from, char q, const char* what) {
        // Index just past the closing quote `q` (a doubled quote is part of the text).
        for (size_t k = from; k < s.size(); ++k) {
            if (s[k] != q) continue;
            if (k + 1 < s.size() && s[k + 1] == q) {
                ++k;
                continue;
            }
            return k + 1;
        }
        refuse(from - 1, std::string("unterminated ") + what);
    };
    while (i < s.size()) {
        const size_t start = i;
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
            out.push_back({Kind::Space, s.substr(start, i - start), start});
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            out.push_back({Kind::Space, " ", start});
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            int depth = 0;  // T-SQL comments nest
            do {
                if (i + 1 >= s.size()) refuse(start, "unterminated comment");
                if (s[i] == '/' && s[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (s[i] == '*' && s[i + 1] == '/') {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0);
            out.push_back({Kind::Space, " ", start});
        } else if (c == '\'') {
            i = closing(i + 1, '\'', "string literal");
            out.push_back({Kind::String, s.substr(start, i - start), start});
        } else if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
            i = closing(i + 2, '\'', "string literal");
            out.push_back({Kind::String, s.substr(start, i - start), start, true});
        } else if (c == '[') {
            i = closing(i + 1, ']', "quoted name");
            out.push_back({Kind::Quoted, s.substr(start, i - start), start});
        } else if (c == '"') {
            i = closing(i + 1, '"', "quoted name");
            out.push_back({Kind::Quoted, s.substr(start, i - start), start});
        } else if (isDigit(c) || (c == '.' && i + 1 < s.size() && isDigit(s[i + 1]))) {
            while (i < s.size() && (isDigit(s[i]) || s[i] == '.' || isIdentChar(s[i]))) {
                // an exponent's sign belongs to the number
                if ((s[i] == 'e' || s[i] == 'E') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-'))
                    ++i;
                ++i;
            }
            out.push_back({Kind::Number, s.substr(start, i - start), start});
        } else if (isIdentStart(c)) {
            while (i < s.size() && isIdentChar(s[i])) ++i;
            out.push_back({Kind::Ident, s.substr(start, i - start), start});
        } else if (s.substr(i, 4) == "&lt;" || s.substr(i, 4) == "&gt;") {
            i += 4;
            out.push_back({Kind::Op, s.substr(start, 4), start, false, s[start + 1] == 'l' ? '<' : '>'});
        } else {
            ++i;
            out.push_back({Kind::Op, s.substr(start, 1), start, false, c});
        }
    }
    return out;
}

// Result of reading the type of a cast or convert.
struct CastTarget {
    enum class Form { Cast, Round, Bit, DateTime, Date } form;
    std::string sqliteType;  // for Cast
    std::string scale;       // for Round
};

const std::set<std::string>& textFunctions() {
    static const std::set<std::string> names = {
        "concat", "left",     "right",    "tsql_left", "tsql_right", "substring", "substr",
        "ltrim",  "rtrim",    "trim",     "upper",     "lower",      "replace",   "replicate",
        "space",  "char",     "nchar",    "str",       "reverse",    "stuff",     "quotename",
        "format", "datename", "fun_clip", "fun_trim",  "fn_global"};
    return names;
}

const std::set<std::string>& textTypes() {
    static const std::set<std::string> names = {"varchar", "nvarchar", "char",   "nchar",
                                                "text",    "ntext",    "sysname"};
    return names;
}

const std::set<std::string>& dateTypes() {
    static const std::set<std::string> names = {"datetime", "datetime2", "smalldatetime", "date"};
    return names;
}

const std::set<std::string>& dateFunctions() {
    static const std::set<std::string> names = {"getdate", "getutcdate", "dateadd", "sysdatetime",
                                                "current_timestamp"};
    return names;
}

class Rewriter final {
  public:
    Rewriter(std::string_view text, const std::vector<std::string>& textVariables) : toks_(tokenize(text)) {
        for (const auto& v : textVariables) {
            textVars_.insert(
                toLower(!v.empty() && v[0] == '@' ? std::string_view(v).substr(1) : std::string_view(v)));
        }
        matchParens();
        markDateParts();
    }

    std::string run() {
        std::string out;
        emit(0, toks_.size(), out);
        return out;
    }

  private:
    std::vector<Token> toks_;
    std::set<std::string> textVars_;
    std::vector<size_t> match_;    // index of the matching parenthesis, or npos
    std::vector<bool> quotePart_;  // identifiers to write as a quoted date part
    static constexpr size_t npos = static_cast<size_t>(-1);

    bool isOp(size_t i, char c) const {
        return i < toks_.size() && toks_[i].kind == Kind::Op && toks_[i].op == c;
    }
    bool isWord(size_t i, std::string_view w) const {
        return i < toks_.size() && toks_[i].kind == Kind::Ident && toLower(toks_[i].text) == w;
    }
    size_t nextSig(size_t i) const {
        if (i == npos) return npos;
        for (++i; i < toks_.size(); ++i) {
            if (toks_[i].kind != Kind::Space) return i;
        }
        return npos;
    }
    size_t prevSig(size_t i) const {
        if (i == npos) return npos;
        while (i-- > 0) {
            if (toks_[i].kind != Kind::Space) return i;
        }
        return npos;
    }
    bool isTextVar(size_t i) const {
        if (i >= toks_.size() || toks_[i].kind != Kind::Ident || toks_[i].text.size() < 2) return false;
        const auto t = toks_[i].text;
        return t[0] == '@' && t[1] != '@' && textVars_.count(toLower(t.substr(1))) > 0;
    }
    // A name used as a function: followed by '(' and not a qualified column.
    bool isCall(size_t i) const {
        return toks_[i].kind == Kind::Ident && isOp(nextSig(i), '(') && !isOp(prevSig(i), '.');
    }

    void matchParens() {
        match_.assign(toks_.size(), npos);
        std::vector<size_t> open;
        for (size_t i = 0; i < toks_.size(); ++i) {
            if (isOp(i, '(')) {
                open.push_back(i);
            } else if (isOp(i, ')')) {
                if (open.empty()) refuse(toks_[i].pos, "unbalanced parentheses: a ')' without its '('");
                match_[i] = open.back();
                match_[open.back()] = i;
                open.pop_back();
            }
        }
        if (!open.empty()) refuse(toks_[open.back()].pos, "unbalanced parentheses: a '(' without its ')'");
    }

    void markDateParts() {
        quotePart_.assign(toks_.size(), false);
        for (size_t i = 0; i < toks_.size(); ++i) {
            if (!(isWord(i, "datediff") || isWord(i, "dateadd") || isWord(i, "datepart")) || !isCall(i))
                continue;
            const size_t a = nextSig(nextSig(i));
            if (a == npos || toks_[a].kind != Kind::Ident || toks_[a].text[0] == '@' ||
                !isOp(nextSig(a), ',')) {
                continue;  // already quoted, or an expression the function checks when it runs
            }
            if (!isDatePartName(toks_[a].text)) {
                refuse(toks_[a].pos,
                       "unknown date part '" + std::string(toks_[a].text) + "' in " + toLower(toks_[i].text));
            }
            quotePart_[a] = true;
        }
    }

    // Whether the operand that ends at token i (looking left) is plainly a text
    // (kind "text") or a date (kind "date").
    bool endsWithKind(size_t i, bool text) const {
        if (i == npos) return false;
        if (text && (toks_[i].kind == Kind::String || isTextVar(i))) return true;
        if (isWord(i, "current_timestamp")) return !text;
        if (!isOp(i, ')')) return false;
        const size_t name = prevSig(match_[i]);
        return name != npos && isCall(name) && callGives(name, text);
    }
    bool startsWithKind(size_t i, bool text) const {
        if (i == npos) return false;
        if (text && (toks_[i].kind == Kind::String || isTextVar(i))) return true;
        if (isWord(i, "current_timestamp")) return !text;
        return toks_[i].kind == Kind::Ident && isCall(i) && callGives(i, text);
    }

    // Whether the call at `name` gives a text (or a date): a text or date
    // function, or a cast or convert to such a type.
    bool callGives(size_t name, bool text) const {
        const std::string w = toLower(toks_[name].text);
        if (w != "cast" && w != "convert") return (text ? textFunctions() : dateFunctions()).count(w) > 0;
        const size_t open = nextSig(name);
        size_t type = npos;
        if (w == "convert") {
            type = nextSig(open);
        } else {
            for (size_t k = open + 1; k < match_[open]; ++k) {
                if (isOp(k, '('))
                    k = match_[k];
                else if (isWord(k, "as"))
                    type = nextSig(k);
            }
        }
        if (type == npos || toks_[type].kind != Kind::Ident) return false;
        return (text ? textTypes() : dateTypes()).count(toLower(toks_[type].text)) > 0;
    }

    void checkArithmetic(size_t i) const {
        const char op = toks_[i].op;
        const size_t l = prevSig(i), r = nextSig(i);
        if (op == '+' && (endsWithKind(l, true) || startsWithKind(r, true))) {
            refuse(toks_[i].pos, "'+' between texts cannot be translated: use concat(a, b)");
        }
        if (endsWithKind(l, false) || startsWithKind(r, false)) {
            refuse(toks_[i].pos,
                   std::string("'") + op + "' on a date cannot be translated: use dateadd or datediff");
        }
    }

    CastTarget castTarget(size_t from, size_t to) const {
        std::vector<size_t> sig;
        for (size_t i = from; i < to; ++i) {
            if (toks_[i].kind != Kind::Space) sig.push_back(i);
        }
        if (sig.empty() || toks_[sig[0]].kind != Kind::Ident) {
            refuse(from < toks_.size() ? toks_[from].pos : 0, "a cast or convert without a type");
        }
        std::string name = toLower(toks_[sig[0]].text);
        size_t k = 1;
        if (name == "double" && k < sig.size() && isWord(sig[k], "precision")) {
            name = "float";
            ++k;
        }
        std::vector<std::string> args;
        if (k < sig.size() && isOp(sig[k], '(')) {
            for (++k; k < sig.size() && !isOp(sig[k], ')'); ++k) {
                if (!isOp(sig[k], ',')) args.emplace_back(toks_[sig[k]].text);
            }
            ++k;
        }
        const size_t pos = toks_[sig[0]].pos;
        if (k < sig.size()) refuse(toks_[sig[k]].pos, "unexpected text after the type of a cast or convert");
        static const std::set<std::string> ints = {"int", "integer", "bigint", "smallint", "tinyint"};
        static const std::set<std::string> reals = {"float", "real"};
        if (ints.count(name)) return {CastTarget::Form::Cast, "integer", {}};
        if (reals.count(name)) return {CastTarget::Form::Cast, "real", {}};
        if (textTypes().count(name)) return {CastTarget::Form::Cast, "text", {}};
        if (name == "bit") return {CastTarget::Form::Bit, {}, {}};
        if (name == "money" || name == "smallmoney") return {CastTarget::Form::Round, {}, "4"};
        if (name == "numeric" || name == "decimal" || name == "dec") {
            const std::string scale = args.size() >= 2 ? args[1] : "0";
            if (scale.empty() || !std::all_of(scale.begin(), scale.end(), isDigit)) {
                refuse(pos, "the scale of " + name + " must be a whole number");
            }
            return {CastTarget::Form::Round, {}, scale};
        }
        // Dates are texts here: a date conversion reads the value as a date
        // (an error when it is none) and writes it in the database's form.
        if (name == "date") return {CastTarget::Form::Date, {}, {}};
        if (dateTypes().count(name)) return {CastTarget::Form::DateTime, {}, {}};
        refuse(pos, "a cast or convert to " + name + " cannot be translated");
    }

    void emitCast(const CastTarget& target, size_t exprFrom, size_t exprTo, std::string& out) {
        std::string expr;
        emit(exprFrom, exprTo, expr);
        // Trim the blanks that stood around the value inside the call.
        const auto b = expr.find_first_not_of(" \t\r\n");
        const auto e = expr.find_last_not_of(" \t\r\n");
        expr = b == std::string::npos ? std::string() : expr.substr(b, e - b + 1);
        if (expr.empty())
            refuse(exprFrom < toks_.size() ? toks_[exprFrom].pos : 0, "a cast or convert without a value");
        switch (target.form) {
            case CastTarget::Form::Cast:
                out += "cast(" + expr + " as " + target.sqliteType + ")";
                break;
            case CastTarget::Form::Round:
                out += "round(" + expr + ", " + target.scale + ")";
                break;
            case CastTarget::Form::Bit:
                out += "(cast(" + expr + " as real) <> 0)";
                break;
            case CastTarget::Form::DateTime:
                out += "dateadd('ms', 0, " + expr + ")";
                break;
            case CastTarget::Form::Date:
                out += "substr(dateadd('ms', 0, " + expr + "), 1, 10)";
                break;
        }
    }

    // The last token of "." and the blanks after it.
    size_t pastDot(size_t dot) const {
        const size_t n = nextSig(dot);
        return n == npos ? dot : n - 1;
    }

    // Top-level commas of the call whose '(' is at `open`.
    std::vector<size_t> topCommas(size_t open) const {
        std::vector<size_t> commas;
        for (size_t i = open + 1; i < match_[open]; ++i) {
            if (isOp(i, '('))
                i = match_[i];
            else if (isOp(i, ','))
                commas.push_back(i);
        }
        return commas;
    }

    // Writes the translation of tokens [from, to) and returns.
    void emit(size_t from, size_t to, std::string& out) {
        for (size_t i = from; i < to; ++i) {
            const Token& t = toks_[i];
            switch (t.kind) {
                case Kind::Space:
                case Kind::Number:
                    out += t.text;
                    break;
                case Kind::String:
                    out += t.national ? t.text.substr(1) : t.text;
                    break;
                case Kind::Quoted:
                    if (toLower(t.text) == "[dbo]" && isOp(nextSig(i), '.')) {
                        i = pastDot(nextSig(i));  // drop "[dbo]."
                    } else {
                        out += t.text;
                    }
                    break;
                case Kind::Op:
                    if (t.op == ';') {
                        if (nextSig(i) != npos) refuse(t.pos, "only one statement is allowed");
                        break;  // a final ';' is dropped
                    }
                    if (t.op == '+' || t.op == '-') checkArithmetic(i);
                    out.push_back(t.op);
                    break;
                case Kind::Ident:
                    i = emitIdent(i, out);
                    break;
            }
        }
    }

    // Writes identifier i (and what it takes with it); returns the last token used.
    size_t emitIdent(size_t i, std::string& out) {
        const Token& t = toks_[i];
        const std::string w = toLower(t.text);
        if (w.rfind("@@", 0) == 0) {
            refuse(t.pos, "the system value " + std::string(t.text) + " cannot be translated");
        }
        if (w[0] == '@') {
            out += isTextVar(i) ? "(" + std::string(t.text) + " COLLATE NOCASE)" : std::string(t.text);
            return i;
        }
        if (quotePart_[i]) {
            out += "'" + std::string(t.text) + "'";
            return i;
        }
        if (isOp(prevSig(i), '.')) {
            out += t.text;  // a qualified name (table.column) is never a function
            return i;
        }
        if (w == "dbo" && isOp(nextSig(i), '.')) return pastDot(nextSig(i));
        if (w == "select") {
            size_t n = nextSig(i);
            if (isWord(n, "distinct") || isWord(n, "all")) n = nextSig(n);
            if (isWord(n, "top"))
                refuse(toks_[n].pos, "SELECT TOP cannot be translated: use LIMIT at the end");
        }
        if (w == "like") {
            const size_t n = nextSig(i);
            if (n != npos && toks_[n].kind == Kind::String &&
                toks_[n].text.find('[') != std::string_view::npos) {
                refuse(toks_[n].pos, "LIKE with a [ ] character class cannot be translated");
            }
        }
        if (w == "current_timestamp") {
            out += "getdate()";
            return i;
        }
        if (!isCall(i)) {
            out += t.text;
            return i;
        }
        const size_t open = nextSig(i);
        const size_t close = match_[open];
        if (w == "isnull")
            out += "ifnull";
        else if (w == "left")
            out += "tsql_left";
        else if (w == "right")
            out += "tsql_right";
        else if (w == "cast") {
            size_t as = npos;
            for (size_t k = open + 1; k < close; ++k) {
                if (isOp(k, '('))
                    k = match_[k];
                else if (isWord(k, "as"))
                    as = k;
            }
            if (as == npos) refuse(t.pos, "a cast without AS");
            emitCast(castTarget(as + 1, close), open + 1, as, out);
            return close;
        } else if (w == "convert") {
            const auto commas = topCommas(open);
            if (commas.empty()) refuse(t.pos, "convert needs a type and a value");
            if (commas.size() > 1) {
                refuse(toks_[commas[1]].pos,
                       "convert with a style cannot be translated: dates are already texts "
                       "'YYYY-MM-DD HH:MM:SS.fff' (use convert(date, x) for the day)");
            }
            emitCast(castTarget(open + 1, commas[0]), commas[0] + 1, close, out);
            return close;
        } else {
            out += t.text;
        }
        return i;
    }
};

}  // namespace

TsqlRewrite rewriteTsql(std::string_view text, const std::vector<std::string>& textVariables) {
    TsqlRewrite r;
    try {
        Rewriter rewriter(text, textVariables);
        r.sql = rewriter.run();
        r.ok = true;
    } catch (const Refusal& refusal) {
        // Users count characters, not bytes.
        size_t character = 1;
        for (size_t i = 0; i < refusal.pos && i < text.size(); ++i) {
            character += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        }
        r.error = refusal.what + " (at character " + std::to_string(character) + ")";
    }
    return r;
}

}  // namespace tarvolen::core::db
