// fun_Split, fun_Clip, fun_Trim and fn_Global (documented in sql_function_library.h),
// and the case-blind character search they and charindex share.

#include <sqlite3.h>
#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/base/utf8.h"
#include "core/db/sql_function_library.h"
#include "core/db/sql_functions.h"

namespace tarvolen::core::db {

namespace {

// A UTF-8 text as case-folded characters, with the byte offset of each so that
// a hit can be cut from the original. Simple case folding maps one character to
// one character, so positions agree between the two.
class FoldedText final {
  public:
    // Builds one folded character per decoded character, and one offset per character plus a final
    // one. For "Äb" the offsets are {0, 2, 3}.
    explicit FoldedText(std::string_view text) : text_(text) {
        chars_.reserve(text.size());
        offsets_.reserve(text.size() + 1);
        size_t i = 0;
        while (i < text.size()) {
            offsets_.push_back(i);
            const Utf8Char c = DecodeUtf8(text, i);  // a stray byte counts as one character
            chars_.push_back(
                static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c.code), U_FOLD_CASE_DEFAULT)));
            i += c.length;
        }
        // The closing offset equals the byte length, so slice(from, size()) reaches the end of the
        // text.
        offsets_.push_back(text.size());
    }

    int64_t size() const { return static_cast<int64_t>(chars_.size()); }
    const std::u32string& chars() const { return chars_; }

    // 0-based position of `needle` at or after `from`, or -1. An empty needle is never found.
    int64_t find(const std::u32string& needle, int64_t from) const {
        // from == size() is allowed and finds nothing, which lets callers search just past the
        // last hit without a bounds check.
        if (needle.empty() || from < 0 || from > size()) return -1;
        const size_t at = chars_.find(needle, static_cast<size_t>(from));
        return at == std::u32string::npos ? -1 : static_cast<int64_t>(at);
    }

    // Characters [from, to) of the original text.
    std::string slice(int64_t from, int64_t to) const {
        // Both bounds index offsets_, so from and to must lie in [0, size()]. An empty or reversed
        // range gives an empty string.
        if (to <= from) return {};
        return std::string(text_.substr(offsets_[from], offsets_[to] - offsets_[from]));
    }

  private:
    std::string_view text_;
    std::u32string chars_;
    std::vector<size_t> offsets_;
};

// Only the folded characters are kept; the offsets are discarded.
std::u32string fold(std::string_view s) {
    return FoldedText(s).chars();
}

// Compares two texts case-blind, character by character after folding.
bool equalsFolded(std::string_view a, std::string_view b) {
    return fold(a) == fold(b);
}

// Length without trailing blanks, in characters.
int64_t lenNoTrailing(const FoldedText& t) {
    // Only U+0020 counts as a blank. Tabs and other spaces stay in the length.
    int64_t n = t.size();
    while (n > 0 && t.chars()[n - 1] == U' ') --n;
    return n;
}

// A SQL NULL gives an empty view. The byte count is taken after the text conversion, so it
// measures the UTF-8 form.
std::string_view argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, because s is destroyed once the caller returns.
void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// ---- fun_Clip, fun_Trim, fn_Global -----------------------------------------

void funClip(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // A NULL text, start marker or end marker makes the whole result NULL. Only the fourth
    // argument may be NULL; it then means that no occurrence was asked for.
    for (int i = 0; i < 3; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    std::optional<std::string_view> occu;
    if (sqlite3_value_type(argv[3]) != SQLITE_NULL) occu = argText(argv[3]);
    const auto r = clipText(argText(argv[0]), argText(argv[1]), argText(argv[2]), occu);
    if (r)
        resultText(ctx, *r);
    else
        sqlite3_result_null(ctx);
}

void funTrim(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    resultText(ctx, trimText(argText(argv[0])));
}

// The NULL result is set first, so each plain return below yields NULL unless a later call
// replaces it.
void fnGlobal(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_null(ctx);
    if (sqlite3_value_numeric_type(argv[0]) == SQLITE_NULL) return;
    const double posValue = sqlite3_value_double(argv[0]);
    // Text that does not read as a number converts to 0, so it fails this range test as well. The
    // accepted range is 1 up to, but not including, 9.
    if (!(posValue >= 1 && posValue < 9)) return;
    const int pos = static_cast<int>(posValue);  // an int parameter drops the fraction
    // With pos 3 (from 3.7, for example) the key is "global_03".
    const std::string key = "global_0" + std::to_string(pos);

    sqlite3* db = sqlite3_context_db_handle(ctx);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ValueNum FROM tbl_SysCfg WHERE Codice = ?1", -1, &raw, nullptr) !=
        SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(raw);
        // Before the database is installed there is no settings table: no value.
        if (msg.rfind("no such table", 0) == 0) return;
        sqlite3_result_error(ctx, ("fn_Global: " + msg).c_str(), -1);
        return;
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    // The key is declared before stmt, so it outlives the statement that binds it without a copy.
    sqlite3_bind_text(raw, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
        // A missing row or a NULL value leaves the NULL result set at the top.
        if (sqlite3_column_type(raw, 0) == SQLITE_NULL) return;
        // numeric(18,6) as text: 6 decimals, half away from zero.
        const double v = std::round(sqlite3_column_double(raw, 0) * 1e6) / 1e6;
        char buf[64];
        // A negative zero compares equal to 0 and is replaced, so it prints as "0.000000" and not
        // "-0.000000".
        const auto res = std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v, std::chars_format::fixed, 6);
        sqlite3_result_text(ctx, buf, static_cast<int>(res.ptr - buf), SQLITE_TRANSIENT);
    } else if (rc != SQLITE_DONE) {
        sqlite3_result_error(ctx, (std::string("fn_Global: ") + sqlite3_errmsg(db)).c_str(), -1);
    }
}

// ---- fun_Split: an eponymous table-valued function --------------------------

constexpr int kColId = 0;
// id and value are the output columns. txt and div are hidden and carry the function's two
// arguments, so fun_Split('a,b', ',') constrains txt = 'a,b' and div = ','.
constexpr int kColValue = 1;
constexpr int kColTxt = 2;
constexpr int kColDiv = 3;

// One cursor holds all the rows of one call, built at once by splitFilter, and the two arguments
// it echoes in the hidden columns.
struct SplitCursor {
    sqlite3_vtab_cursor base;  // first member: SQLite casts between the two
    std::vector<std::pair<int64_t, std::string>> rows;
    size_t at = 0;
    std::optional<std::string> txt, div;
};

// The table has no storage; the handle is zeroed so that zErrMsg starts out null before
// splitFilter frees and replaces it.
int splitConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(id INTEGER, value TEXT, txt HIDDEN, div HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    auto* vtab = static_cast<sqlite3_vtab*>(sqlite3_malloc(sizeof(sqlite3_vtab)));
    if (!vtab) return SQLITE_NOMEM;
    std::memset(vtab, 0, sizeof(*vtab));
    *out = vtab;
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    return SQLITE_OK;
}

int splitDisconnect(sqlite3_vtab* vtab) {
    sqlite3_free(vtab);
    return SQLITE_OK;
}

// Both arguments must be given as equality constraints on the hidden columns.
int splitBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    // Slot 0 holds the constraint on txt and slot 1 the one on div, indexed by column minus
    // kColTxt.
    int argIndex[2] = {-1, -1};
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if ((c.iColumn != kColTxt && c.iColumn != kColDiv) || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        // An equality on an argument column that cannot be used in this plan rejects the plan
        // outright, so SQLite must find one where both arguments are available.
        if (!c.usable) return SQLITE_CONSTRAINT;
        argIndex[c.iColumn - kColTxt] = i;
    }
    int mask = 0;
    int next = 1;
    for (int k = 0; k < 2; ++k) {
        if (argIndex[k] < 0) continue;
        mask |= 1 << k;
        // argv positions are handed out in txt-then-div order, so in splitFilter argv[0] is always
        // the text and argv[1] the separator when both are present.
        info->aConstraintUsage[argIndex[k]].argvIndex = next++;
        info->aConstraintUsage[argIndex[k]].omit = 1;
    }
    info->idxNum = mask;
    // Bit 0 marks txt and bit 1 marks div. A plan lacking either gets a prohibitive cost, which
    // steers the planner to one with both arguments.
    info->estimatedCost = mask == 3 ? 10.0 : 1e12;
    info->estimatedRows = 10;
    // Rows come out with ids 0, 1, 2, ..., so an ascending ORDER BY id needs no sort.
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == kColId && !info->aOrderBy[0].desc) {
        info->orderByConsumed = 1;
    }
    return SQLITE_OK;
}

int splitOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    // Allocation failure is reported as SQLITE_NOMEM rather than thrown, since the call returns
    // into SQLite's C code.
    auto* cur = new (std::nothrow) SplitCursor{};
    if (!cur) return SQLITE_NOMEM;
    *out = &cur->base;
    return SQLITE_OK;
}

int splitClose(sqlite3_vtab_cursor* base) {
    delete reinterpret_cast<SplitCursor*>(base);
    return SQLITE_OK;
}

// Each call resets the cursor first, because SQLite may filter the same cursor again with new
// arguments.
int splitFilter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv) {
    auto* cur = reinterpret_cast<SplitCursor*>(base);
    cur->rows.clear();
    cur->at = 0;
    cur->txt.reset();
    cur->div.reset();
    // Any previous error text on the table is freed before it is replaced, so repeated failures do
    // not leak.
    if (idxNum != 3 || argc != 2) {
        sqlite3_free(base->pVtab->zErrMsg);
        base->pVtab->zErrMsg = sqlite3_mprintf("fun_Split needs two arguments: the text and the separator");
        return SQLITE_ERROR;
    }
    // If either argument is NULL, no rows are built and the call returns nothing. The hidden
    // columns would then echo the NULL.
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) cur->txt = std::string(argText(argv[0]));
    if (sqlite3_value_type(argv[1]) != SQLITE_NULL) cur->div = std::string(argText(argv[1]));
    if (cur->txt && cur->div) {
        try {
            // splitText's bad_alloc is turned into an error code, since an exception must not
            // cross into SQLite.
            cur->rows = splitText(*cur->txt, *cur->div);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        }
    }
    return SQLITE_OK;
}

int splitNext(sqlite3_vtab_cursor* base) {
    ++reinterpret_cast<SplitCursor*>(base)->at;
    return SQLITE_OK;
}

int splitEof(sqlite3_vtab_cursor* base) {
    const auto* cur = reinterpret_cast<SplitCursor*>(base);
    return cur->at >= cur->rows.size();
}

void resultOpt(sqlite3_context* ctx, const std::optional<std::string>& s) {
    if (s)
        resultText(ctx, *s);
    else
        sqlite3_result_null(ctx);
}

int splitColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int col) {
    const auto* cur = reinterpret_cast<SplitCursor*>(base);
    // SQLite only asks for columns while splitEof is false, so at indexes an existing row.
    const auto& row = cur->rows[cur->at];
    switch (col) {
        case kColId:
            sqlite3_result_int64(ctx, row.first);
            break;
        case kColValue:
            resultText(ctx, row.second);
            break;
        case kColTxt:
            resultOpt(ctx, cur->txt);
            break;
        default:
            resultOpt(ctx, cur->div);
            break;
    }
    return SQLITE_OK;
}

int splitRowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
    const auto* cur = reinterpret_cast<SplitCursor*>(base);
    *rowid = cur->rows[cur->at].first;
    return SQLITE_OK;
}

// With no xCreate the module is eponymous-only: fun_Split exists as a table under its own name
// without CREATE VIRTUAL TABLE. xDestroy can share xDisconnect because there is nothing stored to
// drop.
sqlite3_module makeSplitModule() {
    sqlite3_module m{};
    m.iVersion = 0;
    m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE
    m.xConnect = splitConnect;
    m.xBestIndex = splitBestIndex;
    m.xDisconnect = splitDisconnect;
    m.xDestroy = splitDisconnect;
    m.xOpen = splitOpen;
    m.xClose = splitClose;
    m.xFilter = splitFilter;
    m.xNext = splitNext;
    m.xEof = splitEof;
    m.xColumn = splitColumn;
    m.xRowid = splitRowid;
    return m;
}

// Static storage keeps the module pointer passed to sqlite3_create_module valid for every
// connection.
const sqlite3_module kSplitModule = makeSplitModule();

}  // namespace

// ---- the C++ cores ------------------------------------------------------------

int64_t charIndex(std::string_view find, std::string_view text, int64_t start) {
    const FoldedText t(text);
    // A start below 1 searches from the beginning. A start past the end, or an empty search text,
    // finds nothing.
    const int64_t at = t.find(fold(find), start < 1 ? 0 : start - 1);
    // A miss (-1) becomes 0, and a hit becomes 1-based. For example, "B" in "abc" is found at 0
    // and 2 is returned.
    return at + 1;
}

std::vector<std::pair<int64_t, std::string>> splitText(std::string_view txt, std::string_view div) {
    std::vector<std::pair<int64_t, std::string>> rows;
    // An empty separator gives no rows at all.
    if (div.empty()) return rows;
    std::string text;
    // With "{space}", each space byte is replaced by the separator text itself, so "a b" becomes
    // "a{space}b" and is split on it. Two adjacent spaces yield an empty piece between them.
    if (equalsFolded(div, "{space}")) {
        for (char c : txt) {
            if (c == ' ')
                text += div;
            else
                text.push_back(c);
        }
    } else {
        text.assign(txt);
    }
    // For example, "x,y" with "," becomes "x,y," and gives (0,"x") and (1,"y"). An empty text
    // becomes "," and gives one row (0,"").
    text += div;  // so the last piece ends at a separator too
    const FoldedText t(text);
    const std::u32string d = fold(div);
    int64_t pos = 0;
    // The search is case-blind: the separator "AND" also cuts at "and".
    for (int64_t c = t.find(d, pos); c >= 0; c = t.find(d, pos)) {
        rows.emplace_back(static_cast<int64_t>(rows.size()), t.slice(pos, c));
        // The whole separator is skipped, trailing blanks included.
        pos = c + static_cast<int64_t>(d.size());
    }
    return rows;
}

std::optional<std::string> clipText(std::string_view text, std::string_view p0, std::string_view p1,
                                    std::optional<std::string_view> occu) {
    // Without a start marker there is nothing to clip.
    if (p0.empty()) return std::nullopt;
    const FoldedText t(text);
    const std::u32string f0 = fold(p0);
    const std::u32string f1 = fold(p1);
    // With "{json}" the end marker is whichever of ',' or '}' comes first after the start marker.
    // In {"a":1,"b":2} with start marker "b": the clip is "2", cut before the '}'.
    const bool json = equalsFolded(p1, "{json}");
    const auto len0 = static_cast<int64_t>(f0.size());

    // 0-based index of the end marker after a start marker at s, or -1.
    auto endAfter = [&](int64_t s) -> int64_t {
        const int64_t from = s + len0;
        if (!json) return t.find(f1, from);
        const int64_t comma = t.find(U",", from);
        const int64_t brace = t.find(U"}", from);
        if (comma < 0 || (brace >= 0 && brace < comma)) return brace;
        return comma;
    };

    int64_t s = t.find(f0, 0);
    if (s < 0) return std::nullopt;
    int64_t e = endAfter(s);
    // This fallback applies only to the first clip; later occurrences with no end marker give
    // NULL.
    if (e < 0) e = lenNoTrailing(t);  // no end marker: the rest of the text
    std::string clip = t.slice(s + len0, e);

    // An occurrence that is absent, empty or all blanks asks for the first clip.
    bool firstOnly = !occu;
    if (occu) {
        firstOnly = occu->find_first_not_of(' ') == std::string_view::npos;
    }
    if (firstOnly) return clip;

    const std::u32string wanted = fold(*occu);
    // n counts the clips examined. The loop returns the first clip that contains the wanted text
    // case-blind, or the n-th clip when the wanted text is "@n@".
    for (int64_t n = 1;; ++n) {
        if (FoldedText(clip).find(wanted, 0) >= 0) return clip;
        // For example, "@2@" fails this test on the first clip (n = 1) and returns the second clip
        // when n reaches 2.
        if (fold("@" + std::to_string(n) + "@") == wanted) return clip;
        // The next search starts one character after the start of the previous end marker.
        s = t.find(f0, e + 1);
        if (s < 0) return std::nullopt;
        e = endAfter(s);
        if (e < 0) return std::nullopt;
        clip = t.slice(s + len0, e);
    }
}

// Leading and trailing runs of space, tab or newline are dropped, and each inner run becomes one
// space. For example, "  a \t\n b  " becomes "a b". No other byte counts as blank.
std::string trimText(std::string_view txt) {
    std::string out;
    out.reserve(txt.size());
    bool pendingBlank = false;
    for (char c : txt) {
        if (c == ' ' || c == '\t' || c == '\n') {
            pendingBlank = true;
            continue;
        }
        // A pending blank is written only before a following non-blank and only after earlier
        // output, which is what drops both ends.
        if (pendingBlank && !out.empty()) out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
    return out;
}

void registerTextHelpers(sqlite3* db) {
    constexpr int kPure = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "fun_Clip", 4, kPure, nullptr, funClip, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "fun_Trim", 1, kPure, nullptr, funTrim, nullptr, nullptr, nullptr);
    // fn_Global is registered without DETERMINISTIC or INNOCUOUS. It reads tbl_SysCfg, so its
    // result can change between calls with the same argument.
    sqlite3_create_function_v2(db, "fn_Global", 1, SQLITE_UTF8, nullptr, fnGlobal, nullptr, nullptr, nullptr);
    sqlite3_create_module(db, "fun_Split", &kSplitModule, nullptr);
}

}  // namespace tarvolen::core::db
