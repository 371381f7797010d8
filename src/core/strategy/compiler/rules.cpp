/*
 * Compiles the users' strategy conditions, expressions and watched expressions into read-only SQL
 * statements that each give one value, and evaluates them from C++ or from SQL. Compilation reads
 * tbl_SysVariables into a catalogue, wraps each stored text in a SELECT, translates it, prepares
 * it under an authorizer, and records how every @parameter is filled. The results live per
 * database file in a rule set that is never changed in place: each change copies the set, swaps
 * the copy into the registry and bumps a generation counter. Each evaluation runs on an EvalState
 * kept per connection. A Scope takes the current set, arms a progress-handler budget and clears
 * stale memoised variables. Variables are computed before the rule's own statement steps, and
 * budget overruns are recorded for the engine to take.
 */
#include "core/strategy/compiler/rules.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/decimal.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/strategy/compiler/translate.h"
#include "core/strategy/document.h"

namespace tarvolen::core::strategy::compiler {

namespace {

using Value = ProviderValue;

// A missing text is not blank: callers test for NULL first, so only text that is present and trims
// to nothing counts as blank.
bool blankText(const std::optional<std::string>& s) {
    if (!s) return false;
    return trim(*s).empty();
}

// ---- raw statement helpers (the evaluator runs on bare handles, also from SQL) ----

struct Stmt {
    // Owns one prepared statement. Finalizing a null handle does nothing, so a default or
    // moved-from Stmt can be destroyed freely.
    sqlite3_stmt* p = nullptr;
    Stmt() = default;
    explicit Stmt(sqlite3_stmt* s) : p(s) {}
    Stmt(Stmt&& o) noexcept : p(o.p) { o.p = nullptr; }
    // Swapping gives the old handle to the moved-from object, and its destructor finalizes it.
    Stmt& operator=(Stmt&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~Stmt() { sqlite3_finalize(p); }
};

std::string errorOf(sqlite3* db) {
    return sqlite3_errmsg(db);
}

// Prepares the program's own SQL without the authorizer. On failure it finalizes any partial
// handle and throws the connection's message. SQL that holds no statement succeeds and returns a
// Stmt whose handle is null.
Stmt prepareTrusted(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        throw RuleError(errorOf(db));
    }
    return Stmt(s);
}

// The functions a rule may call: SQLite's own (but loading extensions and writing to
// its error log), the program's function library (T-SQL habits, settings, text), the
// price ladder and the expression library (every fn_*), and fun_SqlCond/fun_SqlExpr.
// Anything else, and so every function with an effect (usp_QueueJob), is refused.
const std::unordered_set<std::string>& readFunctions(sqlite3* db) {
    // Filled once per process, from whichever connection calls first; later calls return the same
    // set whatever db they pass.
    static std::once_flag once;
    static std::unordered_set<std::string> names;
    std::call_once(once, [db] {
        names = {"charindex",     "concat",      "dateadd",    "datediff",      "datepart",
                 "getdate",       "getutcdate",  "len",        "str",           "tsql_left",
                 "tsql_right",    "fun_clip",    "fun_trim",   "fun_getcfgstr", "fun_getcfgint",
                 "fun_getcfgdbl", "fun_sqlcond", "fun_sqlexpr"};
        sqlite3_stmt* s = nullptr;
        // Only rows with builtin = 1 are added. A function the program registers counts only if it
        // is named in the list above or begins with fn_.
        if (sqlite3_prepare_v2(db, "SELECT DISTINCT name FROM pragma_function_list WHERE builtin = 1", -1, &s,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW)
                names.insert(toLower(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
        } else {
            // A library without the function list: its core functions by name.
            for (const char* n :
                 {"abs",       "avg",    "cast",         "char",   "coalesce", "count",   "date",
                  "datetime",  "glob",   "group_concat", "hex",    "ifnull",   "iif",     "instr",
                  "julianday", "length", "like",         "likely", "lower",    "ltrim",   "max",
                  "min",       "nullif", "printf",       "format", "quote",    "random",  "randomblob",
                  "replace",   "round",  "rtrim",        "sign",   "strftime", "substr",  "substring",
                  "sum",       "time",   "total",        "trim",   "typeof",   "unicode", "unixepoch",
                  "unlikely",  "upper",  "zeroblob",     "ceil",   "floor",    "pow",     "power",
                  "sqrt",      "exp",    "ln",           "log",    "log10",    "mod",     "pi",
                  "trunc"})
                names.insert(n);
        }
        sqlite3_finalize(s);
        // Removed after either branch has run, so these two names are never allowed, however the
        // set was filled.
        names.erase("load_extension");
        names.erase("sqlite_log");
    });
    return names;
}

// The authorizer's user pointer: the allowed names, and the first function it refused, so the
// error message can name that function.
struct SandboxCheck {
    const std::unordered_set<std::string>* functions = nullptr;
    std::string refusedFunction;
};

// Reads and allowed functions only: the users' SQL may not write, attach, change
// settings or call anything with an effect.
int sandboxAuthorizer(void* p, int action, const char*, const char* name, const char*, const char*) {
    auto* check = static_cast<SandboxCheck*>(p);
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        case SQLITE_FUNCTION: {
            const std::string n = toLower(name ? name : "");
            // The name is lowered before the test. 'FN_Price' becomes 'fn_price' and passes by its
            // prefix, while 'usp_QueueJob' matches neither test and is refused.
            if (check->functions->count(n) || n.rfind("fn_", 0) == 0) return SQLITE_OK;
            // The authorizer can be called for several functions in one statement; only the first
            // refused name is kept for the message.
            if (check->refusedFunction.empty()) check->refusedFunction = name ? name : "";
            return SQLITE_DENY;
        }
        default:
            return SQLITE_DENY;
    }
}

// Prepares users' SQL under the sandbox: one statement, read-only.
Stmt prepareSandboxed(sqlite3* db, const std::string& sql) {
    // An eponymous table (fun_Split) declares its columns the first time a connection
    // uses it, which the sandbox would refuse: connect it beforehand.
    if (toLower(sql).find("fun_split") != std::string::npos)
        prepareTrusted(db, "SELECT value FROM fun_Split('', ',')");
    // The check object lives on this frame. The authorizer is removed right after the prepare, so
    // it never points at a dead object and the program's later statements run without it.
    SandboxCheck check{&readFunctions(db), {}};
    sqlite3_set_authorizer(db, sandboxAuthorizer, &check);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    // After a successful prepare, tail points just past the first statement, which the test below
    // uses.
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, &tail);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    Stmt st(s);
    if (rc != SQLITE_OK) {
        std::string msg = errorOf(db);
        // A refused function gives the most precise message. Otherwise an authorizer denial is
        // reported as a read-only violation, and any other error is passed on unchanged.
        if (!check.refusedFunction.empty())
            msg = "not allowed: the function " + check.refusedFunction +
                  " may not be called in a condition or expression (only functions that read)";
        else if (rc == SQLITE_AUTH || msg.find("not authorized") != std::string::npos)
            msg = "not allowed: a condition or expression may only read (" + msg + ")";
        throw RuleError(msg);
    }
    // Text holding only whitespace or comments prepares without error but yields no statement.
    if (!s) throw RuleError("empty condition or expression");
    // Anything but whitespace after the first statement is refused. For example 'SELECT 1; SELECT
    // 2' fails even though both parts only read.
    if (tail &&
        std::any_of(tail, sql.c_str() + sql.size(), [](char c) { return !std::isspace((unsigned char)c); }))
        throw RuleError("not allowed: a condition or expression must be one statement");
    // Checked again after preparing: the statement as a whole must not write, whatever the
    // authorizer let through.
    if (!sqlite3_stmt_readonly(s)) throw RuleError("not allowed: a condition or expression may only read");
    // Exactly one result column: the evaluator reads only column 0.
    if (sqlite3_column_count(s) != 1) throw RuleError("a condition or expression must give one value");
    return st;
}

// ---- variables --------------------------------------------------------------

enum class Coercion { Money2, Rate6, Int, Bit, Text };
// Index of each row parameter in Args::p, MemoKey::p and VariableDef::uses; kParamCount gives the
// size of those arrays.
enum Param { kStrategy, kRace, kHorse, kTrade, kNBet, kParamCount };

// One row of tbl_SysVariables. sql is the variable's query and hash its key in the statement
// cache. uses marks the row parameters the definition mentions, so the memo ignores the rest.
// isVolatile marks definitions that read the clock.
struct VariableDef {
    std::string name;
    Coercion type = Coercion::Text;
    std::string sql;  // the query, or empty for a provider of the program
    size_t hash = 0;
    std::string cpp;  // the provider's name
    bool uses[kParamCount] = {};
    bool isVolatile = false;
};

// Variables in rowid order. byName maps a lower-case name to an index in vars. textNames, the
// variables of Text type, is passed to the translator.
struct Catalogue {
    std::vector<VariableDef> vars;
    std::unordered_map<std::string, int> byName;  // lower case
    std::vector<std::string> textNames;
};

// The tests are substring matches, tried in order. '@v numeric(18,2)' gives Money2 because that
// test comes before the general numeric one. '@v numeric(9,4)' gives Rate6 and '@v int' gives Int.
// ' bit' and ' int' need a leading space, and anything unmatched is Text.
Coercion coercionOf(std::string_view declaration) {
    const std::string d = toLower(declaration);
    if (d.find("numeric(18,2)") != std::string::npos) return Coercion::Money2;
    if (d.find("numeric") != std::string::npos || d.find("decimal") != std::string::npos)
        return Coercion::Rate6;
    if (d.find(" bit") != std::string::npos) return Coercion::Bit;
    if (d.find(" int") != std::string::npos) return Coercion::Int;
    return Coercion::Text;
}

// A Funct starting 'cpp:' names a provider; any other Funct is the variable's SQL query. Parameter
// use is found by searching the lower-cased Funct for each '@name'. A provider is marked as using
// all five parameters, since its code cannot be searched. With duplicate names, byName keeps the
// index of the last row.
std::shared_ptr<const Catalogue> loadCatalogue(sqlite3* db) {
    auto cat = std::make_shared<Catalogue>();
    Stmt st = prepareTrusted(db, "SELECT Name, Declaration, Funct FROM tbl_SysVariables ORDER BY rowid");
    while (sqlite3_step(st.p) == SQLITE_ROW) {
        VariableDef v;
        const auto col = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st.p, i);
            // A NULL column reads as an empty string.
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        v.name = toLower(col(0));
        v.type = coercionOf(col(1));
        const std::string funct = col(2);
        if (funct.rfind("cpp:", 0) == 0)
            v.cpp = funct.substr(4);
        else
            v.sql = funct;
        v.hash = std::hash<std::string>()(v.sql);
        const std::string f = toLower(funct);
        const char* names[] = {"@id_strategy", "@id_race", "@id_horse", "@id_trade", "@nbet"};
        for (int i = 0; i < kParamCount; ++i) v.uses[i] = f.find(names[i]) != std::string::npos;
        if (!v.cpp.empty())
            v.uses[kStrategy] = v.uses[kRace] = v.uses[kHorse] = v.uses[kTrade] = v.uses[kNBet] = true;
        v.isVolatile = f.find("'now'") != std::string::npos || f.find("getdate") != std::string::npos;
        if (v.type == Coercion::Text) cat->textNames.push_back(v.name);
        cat->byName[v.name] = static_cast<int>(cat->vars.size());
        cat->vars.push_back(std::move(v));
    }
    return cat;
}

std::mutex& providersMutex() {
    static std::mutex m;
    return m;
}
// Providers by the name after 'cpp:' in Funct; reads and writes take providersMutex.
std::map<std::string, VariableProvider>& providers() {
    static std::map<std::string, VariableProvider> p;
    return p;
}
// Returns a copy, so the provider runs outside the lock. An empty VariableProvider means none is
// registered, and callers test for that by its falseness.
VariableProvider findProvider(const std::string& name) {
    std::lock_guard lock(providersMutex());
    auto it = providers().find(name);
    return it == providers().end() ? VariableProvider() : it->second;
}

// ---- rules --------------------------------------------------------------------

enum class BindKind {
    // How each parameter of a compiled rule is filled at evaluation: a row parameter from Args, a
    // fixed value (EpurePrices 'n', StakesOffset 0), the action text, the watch id, a catalogue
    // variable, or NULL.
    Strategy,
    Race,
    Horse,
    Trade,
    NBet,
    EpurePrices,
    StakesOffset,
    Action,
    WatchId,
    Variable,
    Null
};

// index is SQLite's 1-based parameter number; var is a catalogue index, used only when kind is
// Variable.
struct Bind {
    int index;
    BindKind kind;
    int var = -1;
};

// MaxPrice is applied after evaluation in evalExprIn. Abs is built into the SQL at compile time as
// abs(...).
enum class Post { None, MaxPrice, Abs };

// A rule whose stored column was NULL has hasConstant set: no statement runs, and constant, which
// may be empty, is the result.
struct Rule {
    std::string label;   // for messages: "strategy 3, step 1, place condition"
    std::string source;  // the user's text as stored
    std::string sql;     // the statement
    size_t hash = 0;     // of sql
    std::vector<Bind> binds;
    std::optional<double> constant;  // a rule without statement
    bool hasConstant = false;
    bool isCondition = false;
    Post post = Post::None;
};

constexpr const char* kCondActions[] = {"p", "u", "d"};
// Indexed by exprAction. Indexes 0 and 1 choose the strategy's capital and maximum liability; 2 to
// 8 are the per-step expressions, stored under the same number in StrategyRules::expressions.
constexpr const char* kExprActions[] = {"capital",       "maxliability",  "PlacePrice",
                                        "PlaceMinPrice", "PlaceMaxPrice", "PlaceSize",
                                        "PlaceMinSize",  "PlaceMaxSize",  "UpdateInterval"};

}  // namespace

// The compiled rules of one strategy, never changed once published and shared by every set that
// holds them. conditions are keyed by (nBet, 0 place / 1 update / 2 delete). lowerBound lists the
// variables this strategy's rules bind in lower case, so capitalised spellings in other strategies
// can be checked against them.
class StrategyRules {
  public:
    int64_t id = 0;
    std::shared_ptr<const Catalogue> catalogue;
    std::map<std::pair<int64_t, int>, Rule> conditions;  // (step, p/u/d)
    Rule reset;
    std::map<std::pair<int64_t, int>, Rule> expressions;  // (step, action index 2..8)
    Rule capital, maxLiability;
    std::set<std::string> lowerBound;  // variables bound in lower case
};

namespace {

// Everything compiled for one database file. A set in the registry is never modified: changes copy
// it, edit the copy and swap it in, so an evaluation that holds a shared_ptr sees a stable set.
struct RuleSet {
    std::map<int64_t, std::shared_ptr<const StrategyRules>> strategies;
    std::map<int64_t, Rule> watches;
    // Stored watched expressions that did not compile, with the reason: their
    // evaluation reports it rather than a value.
    std::map<int64_t, std::string> watchErrors;
    std::shared_ptr<const Catalogue> watchCatalogue;
};

// Guards the registry map only; compiling happens outside it.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<const RuleSet>>& registry() {
    static std::map<std::string, std::shared_ptr<const RuleSet>> r;
    return r;
}
// Serialises compilation, so only one thread at a time loads or rebuilds the rules.
std::mutex& compileMutex() {
    static std::mutex m;
    return m;
}
// Bumped whenever any rule set changes, so evaluators can keep theirs between calls.
std::atomic<uint64_t> gSetGeneration{1};

// The key for the registry and for overruns: the main database's file name, so every connection to
// one file shares its rules.
std::string fileKey(sqlite3* db) {
    const char* f = sqlite3_db_filename(db, "main");
    return f ? f : "";
}

// The token a variable is recognised by: the leading digits, lower-case letters and
// underscores of the name (a capital letter ends it).
std::string parseVarToken(std::string_view name) {
    size_t i = 0;
    while (i < name.size() &&
           (std::isdigit((unsigned char)name[i]) || (name[i] >= 'a' && name[i] <= 'z') || name[i] == '_'))
        ++i;
    return std::string(name.substr(0, i));
}

// A parameter written with a capital letter. It holds a pointer into the rule, which stays valid
// because std::map nodes do not move, and the position in binds. The check waits until the whole
// strategy is compiled, so names bound by later rules count.
struct PendingCapital {
    Rule* rule;
    size_t bind;
    std::string written;
};

// Composes, translates, prepares under the sandbox and resolves the parameters of one
// rule. Capitalised variables are left for the caller to resolve.
void compileRule(sqlite3* db, const Catalogue& cat, Rule& rule, const std::string& composedBefore,
                 const std::string& userText, const std::string& composedAfter,
                 std::set<std::string>& lowerBound, std::vector<PendingCapital>& capitals,
                 std::set<int>& checkedVars) {
    // The catalogue's text variables are passed to the translator.
    auto tr = TranslateUserSql(userText, cat.textNames);
    if (!tr.ok) throw RuleError(rule.label + ": " + tr.error);
    // The hash of the final SQL is the key the statement cache uses at evaluation.
    rule.sql = composedBefore + tr.sql + composedAfter;
    rule.hash = std::hash<std::string>()(rule.sql);
    Stmt st;
    try {
        // Sandbox errors are rethrown with the rule's label in front, so the log names the rule.
        st = prepareSandboxed(db, rule.sql);
    } catch (const RuleError& e) {
        throw RuleError(rule.label + ": " + e.what());
    }
    // SQLite gives each distinct parameter name one number, so '@x' used twice is bound only once.
    const int n = sqlite3_bind_parameter_count(st.p);
    for (int i = 1; i <= n; ++i) {
        const char* raw = sqlite3_bind_parameter_name(st.p, i);
        // Anonymous '?' parameters and ':name' or '$name' forms are refused.
        if (!raw || raw[0] != '@')
            throw RuleError(rule.label + ": only @variables may be used as parameters (" +
                            std::string(raw ? raw : "?") + ")");
        // written keeps the user's spelling for messages; name is the lower-case form used for
        // lookups.
        const std::string written = raw + 1;
        const std::string name = toLower(written);
        static const std::map<std::string, BindKind> params = {{"id_strategy", BindKind::Strategy},
                                                               {"id_race", BindKind::Race},
                                                               {"id_horse", BindKind::Horse},
                                                               {"id_trade", BindKind::Trade},
                                                               {"nbet", BindKind::NBet},
                                                               {"epure_prices", BindKind::EpurePrices},
                                                               {"stakes_offset", BindKind::StakesOffset},
                                                               {"action", BindKind::Action},
                                                               {"exprwatchid", BindKind::WatchId}};
        // The fixed parameters are matched first, so a catalogue variable with the same name as
        // one of them is never looked up.
        if (auto p = params.find(name); p != params.end()) {
            rule.binds.push_back({i, p->second});
            continue;
        }
        auto v = cat.byName.find(name);
        if (v == cat.byName.end())
            throw RuleError(rule.label + ": Must declare the scalar variable \"@" + written + "\".");
        // A capitalised name such as '@Capital', when the catalogue has 'capital', is bound as
        // NULL. It only compiles if resolveCapitals later finds that name bound in lower case
        // somewhere.
        if (parseVarToken(written) != written) {
            rule.binds.push_back({i, BindKind::Null});
            capitals.push_back({&rule, rule.binds.size() - 1, written});
            continue;
        }
        const VariableDef& def = cat.vars[v->second];
        // insert returns false for a variable seen before, so each definition is checked once per
        // compile, however many rules use it.
        if (checkedVars.insert(v->second).second) {
            if (!def.cpp.empty()) {
                static const std::set<std::string> builtIn = {
                    "capital", "initial_capital", "daily_stop_profit_lower", "daily_stop_profit_upper",
                    "overround_all_bets"};
                // builtInProvider computes these names itself, so they need no registered
                // provider.
                if (!builtIn.count(def.cpp) && !findProvider(def.cpp))
                    throw RuleError(rule.label + ": the variable @" + def.name +
                                    " cannot be given a value (nothing in this installation computes it)");
            } else {
                try {
                    // Prepared without the sandbox only to catch syntax errors or missing tables
                    // at compile time; the statement is discarded.
                    prepareTrusted(db, def.sql);
                } catch (const RuleError& e) {
                    throw RuleError(rule.label + ": the variable @" + def.name +
                                    " cannot be computed: " + e.what());
                }
            }
        }
        lowerBound.insert(def.name);
        rule.binds.push_back({i, BindKind::Variable, v->second});
    }
}

void compileCondition(sqlite3* db, const Catalogue& cat, Rule& rule, const std::optional<std::string>& text,
                      const char* emptyDefault, bool update, std::set<std::string>& lowerBound,
                      std::vector<PendingCapital>& capitals, std::set<int>& checked) {
    // The condition becomes SELECT CASE WHEN (text) THEN 1 ELSE 0 END, so it always gives 0 or 1.
    // NULL or blank text uses emptyDefault. source keeps the stored text, with '' for NULL.
    rule.isCondition = true;
    rule.source = text.value_or("");
    const std::string cond = !text || blankText(text) ? std::string(emptyDefault) : *text;
    // For the update condition, a missing trade makes the subquery NULL. NULL NOT IN ('C','F') is
    // NULL, so the CASE falls through to 0.
    const std::string after =
        update
            ? ") AND ((SELECT status FROM tbl_trades WHERE id= @id_trade) NOT IN ('C','F')) THEN 1 ELSE 0 END"
            : ") THEN 1 ELSE 0 END";
    compileRule(db, cat, rule, "SELECT CASE WHEN (", cond, after, lowerBound, capitals, checked);
}

void compileExpression(sqlite3* db, const Catalogue& cat, Rule& rule, const std::optional<std::string>& text,
                       const char* emptyText, std::optional<double> nullValue, Post post,
                       std::set<std::string>& lowerBound, std::vector<PendingCapital>& capitals,
                       std::set<int>& checked) {
    rule.post = post;
    // A NULL column compiles to the constant nullValue with no statement. Blank text compiles
    // emptyText instead. For example, a NULL maximum liability gives the constant 999999999, while
    // a blank one runs SELECT abs(999999999).
    if (!text) {
        rule.hasConstant = true;
        rule.constant = nullValue;
        return;
    }
    rule.source = *text;
    const std::string expr = blankText(text) ? std::string(emptyText) : *text;
    compileRule(db, cat, rule, post == Post::Abs ? "SELECT abs(" : "SELECT (", expr, ")", lowerBound,
                capitals, checked);
}

// Tells a NULL column (nullopt) apart from empty text.
std::optional<std::string> colText(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
}

// Capitalised variables: empty (NULL) where some rule binds the variable in lower
// case, else the rule does not compile.
void resolveCapitals(const std::vector<PendingCapital>& capitals, const std::set<std::string>& bound) {
    // bound holds the names this strategy and, at compile time, the other strategies bind in lower
    // case.
    for (const auto& c : capitals) {
        if (!bound.count(toLower(c.written)))
            throw RuleError(c.rule->label + ": Must declare the scalar variable \"@" + c.written +
                            "\" (variables are written in lower case).");
    }
}

// Leaves out the strategy being rebuilt, so its previous rules cannot satisfy its new capitalised
// names.
std::set<std::string> boundElsewhere(const std::shared_ptr<const RuleSet>& set, int64_t except) {
    std::set<std::string> out;
    if (!set) return out;
    for (const auto& [id, r] : set->strategies)
        if (id != except) out.insert(r->lowerBound.begin(), r->lowerBound.end());
    return out;
}

// Only the shared_ptr is taken under the lock; the set is then read without it, since sets are
// never changed in place.
std::shared_ptr<const RuleSet> currentSet(const std::string& key) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(key);
    return it == registry().end() ? nullptr : it->second;
}

// Compiles the reset condition, capital and maximum liability, then each step's three conditions
// and seven expressions. Capitalised names are checked last, and any failure throws, so a strategy
// is either compiled completely or not at all.
std::shared_ptr<StrategyRules> buildRules(sqlite3* db, int64_t strategyId,
                                          std::shared_ptr<const Catalogue> cat,
                                          const std::set<std::string>& otherBound) {
    auto out = std::make_shared<StrategyRules>();
    out->id = strategyId;
    out->catalogue = cat;
    std::vector<PendingCapital> capitals;
    std::set<int> checked;
    const std::string sid = "strategy " + std::to_string(strategyId);

    Stmt srow =
        prepareTrusted(db, "SELECT ResetCondition, Capital, MaxLiability FROM tbl_Strategies WHERE ID = ?1");
    sqlite3_bind_int64(srow.p, 1, strategyId);
    // A strategy with no row cannot be compiled.
    if (sqlite3_step(srow.p) != SQLITE_ROW) throw RuleError(sid + " does not exist");
    const auto resetText = colText(srow.p, 0), capitalText = colText(srow.p, 1),
               maxLiabText = colText(srow.p, 2);
    out->reset.label = sid + ", reset condition";
    // A missing reset condition defaults to '1=1', which is always true. A NULL capital is the
    // constant 0.
    compileCondition(db, *cat, out->reset, resetText, "1=1", false, out->lowerBound, capitals, checked);
    out->capital.label = sid + ", capital";
    compileExpression(db, *cat, out->capital, capitalText, "0", 0.0, Post::None, out->lowerBound, capitals,
                      checked);
    out->maxLiability.label = sid + ", maximum liability";
    compileExpression(db, *cat, out->maxLiability, maxLiabText, "999999999", 999999999.0, Post::Abs,
                      out->lowerBound, capitals, checked);

    Stmt steps =
        prepareTrusted(db,
                       "SELECT nBet, place_condition, update_condition, delete_condition, place_price, "
                       "place_minprice, place_maxprice, place_size, place_minsize, place_maxsize, "
                       "update_interval FROM tbl_Strategies_defs WHERE ID_Strategy = ?1 ORDER BY nBet");
    sqlite3_bind_int64(steps.p, 1, strategyId);
    // Steps come in nBet order. All three conditions default to '0=1', which is never true, and
    // only a == 1, the update condition, adds the trade-status check.
    while (sqlite3_step(steps.p) == SQLITE_ROW) {
        const int64_t n = sqlite3_column_int64(steps.p, 0);
        const std::string sn = sid + ", step " + std::to_string(n);
        const char* condNames[] = {"place condition", "update condition", "delete condition"};
        const char* condDefaults[] = {"0=1", "0=1", "0=1"};
        for (int a = 0; a < 3; ++a) {
            Rule& r = out->conditions[{n, a}];
            r.label = sn + ", " + condNames[a];
            compileCondition(db, *cat, r, colText(steps.p, 1 + a), condDefaults[a], a == 1, out->lowerBound,
                             capitals, checked);
        }
        // action also gives the column: column 2 + action. For example, action 2 reads column 4,
        // place_price, and action 8 reads column 10, update_interval.
        struct ExprSpec {
            int action;
            const char* name;
            std::optional<double> nullValue;
            Post post;
        } specs[] = {
            {2, "price formula", 0.0, Post::None},        {3, "minimum price", 1.01, Post::None},
            {4, "maximum price", 1000.0, Post::MaxPrice}, {5, "stake", 0.0, Post::None},
            {6, "minimum stake", 0.0, Post::None},        {7, "maximum stake", 99999999.0, Post::None},
            {8, "update interval", 0.0, Post::None}};
        for (const auto& e : specs) {
            Rule& r = out->expressions[{n, e.action}];
            r.label = sn + ", " + e.name;
            compileExpression(db, *cat, r, colText(steps.p, 2 + e.action), "0", e.nullValue, e.post,
                              out->lowerBound, capitals, checked);
        }
    }
    // Names bound by the other strategies plus this one's own.
    std::set<std::string> bound = otherBound;
    bound.insert(out->lowerBound.begin(), out->lowerBound.end());
    resolveCapitals(capitals, bound);
    return out;
}

// The table name is matched without regard to case.
bool tableExists(sqlite3* db, const char* name) {
    Stmt st = prepareTrusted(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE");
    sqlite3_bind_text(st.p, 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(st.p) == SQLITE_ROW;
}

// One watched expression: an expression like a strategy's, evaluated for any strategy.
Rule compileWatch(sqlite3* db, const Catalogue& cat, int64_t watchId, const std::string& text) {
    Rule r;
    r.label =
        watchId > 0 ? "watched expression " + std::to_string(watchId) : std::string("watched expression");
    std::set<std::string> lowerBound;
    std::vector<PendingCapital> capitals;
    std::set<int> checked;
    compileExpression(db, cat, r, text, "0", 0.0, Post::None, lowerBound, capitals, checked);
    return r;
}

// Every strategy and watched expression anew; failures are collected.
std::shared_ptr<RuleSet> loadAll(sqlite3* db, std::string& errors) {
    // One catalogue is shared by every strategy and watch in the new set. A strategy that fails to
    // compile is left out of the set, and its message is added to errors as one line.
    auto set = std::make_shared<RuleSet>();
    auto cat = loadCatalogue(db);
    std::vector<int64_t> ids;
    {
        // The ID query is read to the end and finalized before any strategy is compiled.
        Stmt st = prepareTrusted(db, "SELECT ID FROM tbl_Strategies ORDER BY ID");
        while (sqlite3_step(st.p) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st.p, 0));
    }
    for (int64_t id : ids) {
        try {
            // Capitals are resolved against every variable name here; the strict check
            // happens when a strategy is compiled.
            std::set<std::string> names;
            for (const auto& v : cat->vars) names.insert(v.name);
            set->strategies[id] = buildRules(db, id, cat, names);
        } catch (const std::exception& e) {
            errors += std::string(e.what()) + "\n";
        }
    }
    set->watchCatalogue = cat;
    // Not every database has the watch table; without it the set has no watches.
    if (tableExists(db, "tbl_ExpressionWatch")) {
        Stmt st = prepareTrusted(db, "SELECT ID, sql_string FROM tbl_ExpressionWatch ORDER BY ID");
        while (sqlite3_step(st.p) == SQLITE_ROW) {
            const int64_t wid = sqlite3_column_int64(st.p, 0);
            try {
                // NULL text becomes '', which counts as blank and compiles as '0'.
                set->watches[wid] = compileWatch(db, *cat, wid, colText(st.p, 1).value_or(""));
            } catch (const std::exception& e) {
                // The reason is kept so that evaluating this watch reports it.
                set->watchErrors[wid] = e.what();
                errors += std::string(e.what()) + "\n";
            }
        }
    }
    return set;
}

// The first lookup takes no compile lock. The second, made after taking the lock, finds a set
// another thread finished meanwhile, so each file is loaded once and waiting threads reuse it.
std::shared_ptr<const RuleSet> ensureSet(sqlite3* db) {
    const std::string key = fileKey(db);
    if (auto s = currentSet(key)) return s;
    std::lock_guard serial(compileMutex());
    if (auto s = currentSet(key)) return s;
    std::string errors;
    auto set = loadAll(db, errors);
    // A strategy whose rules do not compile has none; say which and why.
    if (!errors.empty()) core::WriteLog("ERR=" + errors.substr(0, errors.size() - 1));
    {
        std::lock_guard lock(registryMutex());
        registry()[key] = set;
        // The bump makes every Scope reload its cached set at its next outermost evaluation.
        ++gSetGeneration;
    }
    return set;
}

// ---- evaluation state per connection ---------------------------------------------

std::atomic<int64_t> gBudgetSteps{kDefaultStepBudget};
// Kept in microseconds, converted from the default's milliseconds.
std::atomic<int64_t> gTimeBudgetMicros{kDefaultTimeBudget.count() * 1000};
// The progress handler runs every 1000 virtual-machine steps, so step limits are divided by this
// number. A budget of 5,000,000 steps, for example, allows 5,000 calls.
constexpr int kProgressEvery = 1000;

// Processor time of the calling thread: a busy machine that pauses an evaluation
// does not count against it, a runaway query does.
int64_t threadCpuMicros() {
    // CLOCK_THREAD_CPUTIME_ID measures this thread's processor time only.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}
// When set, this clock replaces the thread's processor time.
std::atomic<EvaluationClock> gClock{nullptr};
int64_t evaluationMicros() {
    const EvaluationClock c = gClock.load();
    return c ? c() : threadCpuMicros();
}

// Overruns of the budget, per database file, until the engine suspends their
// strategies; meanwhile every evaluation of such a strategy fails at once.
struct Overruns {
    std::mutex mutex;
    std::map<std::string, std::vector<RuleOverrunRecord>> byFile;
    std::atomic<int> pending{0};
};
Overruns& overruns() {
    static Overruns o;
    return o;
}
// One record per strategy per file: further overruns of the same strategy are dropped until the
// engine takes the list.
void recordOverrun(const std::string& file, RuleOverrunRecord r) {
    auto& o = overruns();
    std::lock_guard lock(o.mutex);
    auto& list = o.byFile[file];
    for (const auto& x : list)
        if (x.strategyId == r.strategyId) return;
    list.push_back(std::move(r));
    ++o.pending;
}
// The overrun of `strategy` waiting for the engine, if any.
std::optional<RuleOverrunRecord> pendingOverrun(sqlite3* db, int64_t strategy) {
    auto& o = overruns();
    if (o.pending.load() == 0) return std::nullopt;
    std::lock_guard lock(o.mutex);
    auto it = o.byFile.find(fileKey(db));
    if (it == o.byFile.end()) return std::nullopt;
    for (const auto& x : it->second)
        if (x.strategyId == strategy) return x;
    return std::nullopt;
}

// Parameters the variable does not use are zeroed in the key. A variable that uses only @id_race
// therefore shares one value across all horses of a race.
struct MemoKey {
    int var;
    int64_t p[kParamCount];
    bool operator==(const MemoKey& o) const {
        return var == o.var && std::equal(std::begin(p), std::end(p), std::begin(o.p));
    }
};
struct MemoHash {
    // Folds each parameter into the variable's hash by multiplying and XOR-ing, so the same values
    // in a different order hash differently.
    size_t operator()(const MemoKey& k) const {
        size_t h = std::hash<int>()(k.var);
        for (int64_t v : k.p) h = h * 1000003u ^ std::hash<int64_t>()(v);
        return h;
    }
};

// busy marks a statement that is leased. A nested evaluation that needs the same text while it is
// busy prepares its own copy.
struct CachedStmt {
    std::string sql;
    Stmt stmt;
    bool busy = false;
};

// Why an evaluation was interrupted.
enum class Stop { None, Steps, Time, Bound };

// The evaluator's state for one connection, shared by its nested evaluations. Only statements run
// while counting is true spend the rule budget, while progressCalls counts all statements.
struct EvalState {
    sqlite3* db = nullptr;
    db::Connection* conn = nullptr;
    // Looked up by hash; a hit also compares the text.
    std::unordered_map<size_t, std::unique_ptr<CachedStmt>> cache;  // by the text's hash
    std::unordered_map<MemoKey, Value, MemoHash> memo;
    std::unordered_map<MemoKey, std::pair<int64_t, Value>, MemoHash>
        secondMemo;  // values of "now", per second
    // -1 never equals a change count, so the first outermost evaluation clears the memo.
    int64_t memoChanges = -1;
    // Number of live MarketEvaluation objects on this connection.
    int marketScopes = 0;
    // Nesting depth of Scopes on this state; 1 means the outermost evaluation.
    int depth = 0;
    // The budget of the outermost evaluation, in progress calls (kProgressEvery steps).
    int64_t progressCalls = 0;  // every statement's
    int64_t progressLimit = 0;
    bool counting = false;  // a rule's own statement runs (not a variable's)
    int64_t ruleCalls = 0;  // the rules' own
    int64_t ruleLimit = 0;
    int64_t ruleMicros = 0;  // their processor time
    int64_t clockLast = -1;  // the clock at the last progress call of a rule (-1: none)
    Stop stop = Stop::None;
    std::shared_ptr<const RuleSet> set;  // held by the outermost evaluation
    // Kept between evaluations and replaced only when the generation changes.
    std::shared_ptr<const RuleSet> lastSet;
    uint64_t lastGeneration = 0;
};

std::mutex& statesMutex() {
    static std::mutex m;
    return m;
}
// Maps a handle to its state without keeping the state alive, so the SQL functions can find a
// connection's state by handle alone.
std::unordered_map<sqlite3*, std::weak_ptr<EvalState>>& states() {
    static std::unordered_map<sqlite3*, std::weak_ptr<EvalState>> s;
    return s;
}

// Only the address of this tag is used, as the key for the connection's user data.
const char kStateTag = 0;

// The state kept with a connection (statements cached, values memoised); the SQL
// functions find it by the handle.
std::shared_ptr<EvalState> stateFor(db::Connection& conn) {
    // The deleter removes the map entry only if it has expired. A newer state registered under the
    // same handle in the meantime is kept.
    auto existing = std::static_pointer_cast<EvalState>(conn.userData(&kStateTag));
    if (existing) return existing;
    std::shared_ptr<EvalState> st(new EvalState, [](EvalState* p) {
        {
            std::lock_guard lock(statesMutex());
            auto it = states().find(p->db);
            if (it != states().end() && it->second.expired()) states().erase(it);
        }
        delete p;
    });
    st->db = conn.handle();
    // Only states made here have a connection. With one, statements can be cached and providers
    // receive it.
    st->conn = &conn;
    conn.setUserData(&kStateTag, st);
    std::lock_guard lock(statesMutex());
    states()[st->db] = st;
    return st;
}

// Without a state that a db::Connection made, a new state serves only this call: it has no
// connection, so nothing is cached and its memo is dropped afterwards.
std::shared_ptr<EvalState> stateFor(sqlite3* db) {
    {
        std::lock_guard lock(statesMutex());
        auto it = states().find(db);
        if (it != states().end())
            if (auto s = it->second.lock()) return s;
    }
    // A connection the program never evaluated on: a state for this call only.
    auto st = std::make_shared<EvalState>();
    st->db = db;
    return st;
}

// Returning nonzero makes SQLite interrupt the statement that is running. Three limits apply: an
// overall bound on all statements (Bound), the rule's step budget (Steps) and its processor time
// (Time).
int progressCallback(void* p) {
    auto* st = static_cast<EvalState*>(p);
    if (++st->progressCalls > st->progressLimit) {
        st->stop = Stop::Bound;
        return 1;
    }
    // The program's own statements (the variables' queries and providers) are not the
    // rule's: a big day or a busy machine that slows them suspends nothing.
    if (!st->counting) {
        // Forgetting the last clock reading keeps time spent in the program's statements out of
        // the rule's total when the rule continues.
        st->clockLast = -1;
        return 0;
    }
    if (++st->ruleCalls > st->ruleLimit) {
        st->stop = Stop::Steps;
        return 1;
    }
    // The clock is read only by rules long enough to reach the handler; the time
    // between two calls within the rule's own statements counts.
    const int64_t now = evaluationMicros();
    // Only the time between consecutive calls inside the rule counts. For example, readings of 100
    // and 350 microseconds add 250.
    if (st->clockLast >= 0) st->ruleMicros += now - st->clockLast;
    st->clockLast = now;
    if (st->ruleMicros > gTimeBudgetMicros.load()) {
        st->stop = Stop::Time;
        return 1;
    }
    return 0;
}

// Marks the statements run while it lives as the rule's own (counted) or the
// program's (not counted), and restores what was before.
class Counting {
  public:
    // Each switch also resets clockLast, so no time interval spans the boundary between rule and
    // program statements.
    Counting(EvalState& st, bool counting) : st_(st), before_(st.counting) {
        st_.counting = counting;
        st_.clockLast = -1;
    }
    ~Counting() {
        st_.counting = before_;
        st_.clockLast = -1;
    }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;

  private:
    EvalState& st_;
    bool before_;
};

// Rounds up to whole milliseconds, with at least 1: 1500 microseconds give 2 ms and 0 gives 1.
int64_t budgetMs(const EvalState& st) {
    return std::max<int64_t>(1, (st.ruleMicros + 999) / 1000);
}

std::string budgetText(Stop stop) {
    if (stop == Stop::Time)
        return "the time budget of " + std::to_string(gTimeBudgetMicros.load() / 1000) +
               " ms of processor time";
    return "the step budget of " + std::to_string(gBudgetSteps.load()) + " steps";
}

// Either a cached entry, which is reset, cleared of bindings and released on destruction, or a
// statement of its own, which its Stmt finalizes.
struct Lease {
    CachedStmt* entry = nullptr;
    Stmt own;
    sqlite3_stmt* get() const { return entry ? entry->stmt.p : own.p; }
    ~Lease() {
        if (entry) {
            sqlite3_reset(entry->stmt.p);
            sqlite3_clear_bindings(entry->stmt.p);
            entry->busy = false;
        }
    }
};

// A hit needs the same hash, an entry that is not busy, and the same text. A new text on a state
// with a connection is prepared, cached and leased. A busy entry, a hash shared with other text,
// or a state without a connection gets an uncached statement of its own.
void acquire(EvalState& st, const std::string& sql, size_t hash, bool sandboxed, Lease& lease) {
    auto it = st.cache.find(hash);
    if (it != st.cache.end() && !it->second->busy && it->second->sql == sql) {
        it->second->busy = true;
        lease.entry = it->second.get();
        return;
    }
    Stmt s = sandboxed ? prepareSandboxed(st.db, sql) : prepareTrusted(st.db, sql);
    if (it == st.cache.end() && st.conn) {
        auto e = std::make_unique<CachedStmt>();
        e->sql = sql;
        e->stmt = std::move(s);
        e->busy = true;
        lease.entry = e.get();
        st.cache.emplace(hash, std::move(e));
        return;
    }
    lease.own = std::move(s);
}

void acquire(EvalState& st, const std::string& sql, bool sandboxed, Lease& lease) {
    acquire(st, sql, std::hash<std::string>()(sql), sandboxed, lease);
}

// p holds the five row parameters in Param order. action selects the rule, and watch is the
// watched expression's id.
struct Args {
    int64_t p[kParamCount];
    std::string_view action;
    int64_t watch = 0;
};

// Reads column 0 only. Any other storage type, blobs included, is read as text.
Value readColumn(sqlite3_stmt* s) {
    switch (sqlite3_column_type(s, 0)) {
        case SQLITE_NULL:
            return std::monostate{};
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(s, 0));
        case SQLITE_FLOAT:
            return sqlite3_column_double(s, 0);
        default:
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
}

// Integers and reals are returned as they are, and NULL gives nullopt. Text is trimmed, loses one
// leading '+', and must parse whole. ' 12.5 ' gives 12.5, while '12abc' or '' throws a conversion
// error.
std::optional<double> asNumber(const Value& v) {
    if (std::holds_alternative<int64_t>(v)) return static_cast<double>(std::get<int64_t>(v));
    if (std::holds_alternative<double>(v)) return std::get<double>(v);
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string_view t = trim(*s);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        double d = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (ec != std::errc() || p != t.data() + t.size() || t.empty())
            throw RuleError("Error converting data type varchar to numeric: '" + *s + "'");
        return d;
    }
    return std::nullopt;
}

// NULL stays NULL. Text turns numbers into strings in the classic locale, so the decimal point is
// '.'. Int truncates toward zero, so 2.9 gives 2 and -2.9 gives -2, and Bit makes any nonzero
// value 1. Under a numeric type, text goes through asNumber and may throw.
Value coerce(const Value& v, Coercion c) {
    if (std::holds_alternative<std::monostate>(v)) return v;
    switch (c) {
        case Coercion::Text:
            if (std::holds_alternative<int64_t>(v)) return std::to_string(std::get<int64_t>(v));
            if (std::holds_alternative<double>(v)) {
                std::ostringstream os;
                os.imbue(std::locale::classic());
                os << std::get<double>(v);
                return os.str();
            }
            return v;
        case Coercion::Money2:
            return core::round2(*asNumber(v));
        case Coercion::Rate6:
            return core::round6(*asNumber(v));
        case Coercion::Int:
            if (std::holds_alternative<int64_t>(v)) return v;
            return static_cast<int64_t>(std::trunc(*asNumber(v)));
        case Coercion::Bit:
            return static_cast<int64_t>(*asNumber(v) != 0 ? 1 : 0);
    }
    return v;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the Value may be destroyed after binding.
void bindValue(sqlite3_stmt* s, int i, const Value& v) {
    if (const auto* n = std::get_if<int64_t>(&v))
        sqlite3_bind_int64(s, i, *n);
    else if (const auto* d = std::get_if<double>(&v))
        sqlite3_bind_double(s, i, *d);
    else if (const auto* t = std::get_if<std::string>(&v))
        sqlite3_bind_text(s, i, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(s, i);
}

std::optional<double> evalExprIn(EvalState& st, const Args& a);

// Reads the strategy's Xml column; a missing row gives empty text for GetStrategyAttr.
std::string strategyAttr(EvalState& st, int64_t strategy, const char* attr) {
    Lease l;
    acquire(st, "SELECT Xml FROM tbl_Strategies WHERE ID = ?1", false, l);
    sqlite3_bind_int64(l.get(), 1, strategy);
    std::string xml;
    if (sqlite3_step(l.get()) == SQLITE_ROW) xml = colText(l.get(), 0).value_or("");
    return GetStrategyAttr(xml, attr, 0);
}

// capital evaluates the strategy's capital expression, then adds NetPL: an expression of 1000 and
// NetPL of -50 give 950. initial_capital is the expression alone. A NULL expression gives NULL for
// both. Any other name goes to a registered provider.
Value builtInProvider(EvalState& st, const VariableDef& def, const Args& a) {
    const int64_t s = a.p[kStrategy];
    if (def.cpp == "capital" || def.cpp == "initial_capital") {
        // nBet 0 becomes 1 in evalExprIn; the capital expression does not depend on the step.
        Args ca{{s, 0, 0, 0, 0}, "capital", 0};
        auto base = evalExprIn(st, ca);
        if (def.cpp == "initial_capital" || !base) return base ? Value(*base) : Value();
        Lease l;
        acquire(st, "SELECT NetPL FROM tbl_Strategies WHERE ID = ?1", false, l);
        sqlite3_bind_int64(l.get(), 1, s);
        double netPl = 0;
        if (sqlite3_step(l.get()) == SQLITE_ROW) netPl = sqlite3_column_double(l.get(), 0);
        return *base + netPl;
    }
    if (def.cpp == "daily_stop_profit_lower" || def.cpp == "daily_stop_profit_upper") {
        const std::string v = strategyAttr(st, s, def.cpp.c_str());
        // An empty or all-space attribute gives 99999999.
        if (v.find_first_not_of(' ') == std::string::npos) return int64_t{99999999};
        return std::string(v);
    }
    if (def.cpp == "overround_all_bets") {
        // Trailing spaces are dropped and case ignored, so 'Y ' gives 1 and anything else gives 0.
        std::string v = toLower(strategyAttr(st, s, "overround_all_bets"));
        while (!v.empty() && v.back() == ' ') v.pop_back();
        return int64_t{v == "y" ? 1 : 0};
    }
    VariableProvider p = findProvider(def.cpp);
    if (!p) throw RuleError("the variable @" + def.name + " cannot be given a value");
    // A provider on a state made from a bare handle receives a null connection.
    return p(ProviderArgs{st.conn, st.db, a.p[kStrategy], a.p[kRace], a.p[kHorse], a.p[kTrade], a.p[kNBet]});
}

// Looks up the memo, otherwise computes the value, coerces it to the declared type and stores it.
// Repeated uses within one outermost evaluation, or within a market evaluation until the
// connection writes, reuse the stored value.
Value variableValue(EvalState& st, const Catalogue& cat, int var, const Args& a) {
    const VariableDef& def = cat.vars[var];
    MemoKey key{var, {}};
    for (int i = 0; i < kParamCount; ++i) key.p[i] = def.uses[i] ? a.p[i] : 0;
    // Values read from the clock change once a second at most (they count whole seconds).
    const int64_t second = def.isVolatile ? static_cast<int64_t>(std::time(nullptr)) : 0;
    if (!def.isVolatile) {
        auto it = st.memo.find(key);
        if (it != st.memo.end()) return it->second;
    } else {
        auto it = st.secondMemo.find(key);
        if (it != st.secondMemo.end() && it->second.first == second) return it->second.second;
    }
    Value v;
    // The program's own computation: outside the rule's budget (a rule a provider
    // evaluates, such as the capital, counts again as a rule).
    Counting own(st, false);
    if (!def.cpp.empty()) {
        v = builtInProvider(st, def, a);
    } else {
        Lease l;
        acquire(st, def.sql, def.hash, false, l);
        sqlite3_stmt* s = l.get();
        const int n = sqlite3_bind_parameter_count(s);
        for (int i = 1; i <= n; ++i) {
            const char* name = sqlite3_bind_parameter_name(s, i);
            const std::string nm = name ? toLower(name + 1) : "";
            // Only the five row parameters are bound. Any other parameter stays NULL, because
            // leases reset and clear their statements after use.
            int idx = nm == "id_strategy" ? kStrategy
                      : nm == "id_race"   ? kRace
                      : nm == "id_horse"  ? kHorse
                      : nm == "id_trade"  ? kTrade
                      : nm == "nbet"      ? kNBet
                                          : -1;
            if (idx >= 0) sqlite3_bind_int64(s, i, a.p[idx]);
        }
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            v = readColumn(s);
        else if (st.stop == Stop::Bound)
            throw RuleError("the variable @" + def.name + ": stopped after " +
                            std::to_string(st.progressCalls * kProgressEvery) +
                            " steps of the evaluation, a statement that does not end");
        else if (rc != SQLITE_DONE)
            throw RuleError("the variable @" + def.name + ": " + errorOf(st.db));
    }
    // A conversion error in coerce propagates as a RuleError.
    v = coerce(v, def.type);
    if (!def.isVolatile)
        st.memo[key] = v;
    else
        st.secondMemo[key] = {second, v};
    return v;
}

void bindVariables(EvalState& st, const Catalogue& cat, const Rule& rule, const Args& a,
                   std::vector<Value>& values);

// A rule over its budget: the outermost evaluation names the rule the engine asked for
// and records it for the engine to suspend the strategy.
[[noreturn]] void overrun(EvalState& st, const Rule& rule, const Args& a) {
    // Only the state's outermost evaluation records the overrun. Nested ones only throw, so the
    // record names the rule the engine asked for.
    const int64_t ms = budgetMs(st);
    const int64_t steps = st.ruleCalls * kProgressEvery;
    const std::string budget = budgetText(st.stop);
    if (st.depth == 1) recordOverrun(fileKey(st.db), {a.p[kStrategy], rule.label, ms, steps, budget});
    throw RuleOverrun(rule.label + ": stopped after " + std::to_string(ms) + " ms and " +
                          std::to_string(steps) + " steps, over " + budget + " of an evaluation",
                      a.p[kStrategy], ms);
}

// Constants return at once. Otherwise the variables are computed first, then the sandboxed
// statement is leased, bound and stepped as the rule's own. A row gives column 0, no row gives
// NULL, and an interruption becomes an overrun or an error.
Value runRule(EvalState& st, const StrategyRules* sr, const Catalogue& cat, const Rule& rule, const Args& a) {
    if (rule.hasConstant) return rule.constant ? Value(*rule.constant) : Value();
    // Variables first: their providers may evaluate other rules on this connection.
    std::vector<Value> values(rule.binds.size());
    try {
        bindVariables(st, cat, rule, a, values);
    } catch (const RuleOverrun&) {
        // A rule a provider evaluated (the capital) ran over: this one is what was asked.
        if (st.stop == Stop::Steps || st.stop == Stop::Time) overrun(st, rule, a);
        throw;
    }
    (void)sr;
    Lease l;
    acquire(st, rule.sql, rule.hash, true, l);
    sqlite3_stmt* s = l.get();
    for (size_t i = 0; i < rule.binds.size(); ++i) bindValue(s, rule.binds[i].index, values[i]);
    int rc = 0;
    {
        Counting own(st, true);
        rc = sqlite3_step(s);
    }
    if (rc == SQLITE_ROW) return readColumn(s);
    if (rc == SQLITE_DONE) return std::monostate{};
    // Steps and Time take precedence and become an overrun record. The overall bound or an
    // interrupt gives an ordinary error, and any other failure passes on SQLite's message.
    if (st.stop == Stop::Steps || st.stop == Stop::Time) overrun(st, rule, a);
    if (st.stop == Stop::Bound || rc == SQLITE_INTERRUPT)
        throw RuleError(rule.label + ": interrupted, the evaluation took longer than its budget allows");
    throw RuleError(rule.label + ": " + errorOf(st.db));
}

// Fills values in the same order as rule.binds. Null leaves the slot empty, so bindValue binds
// NULL.
void bindVariables(EvalState& st, const Catalogue& cat, const Rule& rule, const Args& a,
                   std::vector<Value>& values) {
    for (size_t i = 0; i < rule.binds.size(); ++i) {
        const Bind& b = rule.binds[i];
        switch (b.kind) {
            case BindKind::Strategy:
                values[i] = a.p[kStrategy];
                break;
            case BindKind::Race:
                values[i] = a.p[kRace];
                break;
            case BindKind::Horse:
                values[i] = a.p[kHorse];
                break;
            case BindKind::Trade:
                values[i] = a.p[kTrade];
                break;
            case BindKind::NBet:
                values[i] = a.p[kNBet];
                break;
            case BindKind::EpurePrices:
                values[i] = std::string("n");
                break;
            case BindKind::StakesOffset:
                values[i] = int64_t{0};
                break;
            case BindKind::Action:
                values[i] = std::string(a.action);
                break;
            case BindKind::WatchId:
                values[i] = a.watch;
                break;
            case BindKind::Variable:
                values[i] = variableValue(st, cat, b.var, a);
                break;
            case BindKind::Null:
                break;
        }
    }
}

// Nesting counts per thread: an expression that calls itself does so on the calling
// thread, through whichever connection state the nested call finds.
thread_local int tDepth = 0;
// Connections whose progress handler an enclosing evaluation on this thread installed.
thread_local std::vector<sqlite3*> tBudgeted;

// Outermost evaluations of a connection take the current rule set and check the kept
// values; the outermost evaluation of a connection on this thread arms the budget.
class Scope {
  public:
    // Failing at the limit before incrementing leaves the counters unchanged.
    explicit Scope(EvalState& st) : st_(st) {
        if (tDepth >= kNestingLimit)
            throw RuleError("Maximum function nesting level exceeded (limit 32): an expression uses itself");
        ++tDepth;
        // The outermost Scope on a state reloads the set only after a generation change, then
        // holds it, so the set cannot change mid-evaluation.
        if (st_.depth++ == 0) {
            const uint64_t gen = gSetGeneration.load();
            try {
                if (!st_.lastSet || gen != st_.lastGeneration) {
                    st_.lastSet = ensureSet(st_.db);
                    st_.lastGeneration = gen;
                }
            } catch (...) {
                --st_.depth;
                --tDepth;
                throw;
            }
            st_.set = st_.lastSet;
            // Kept values live within one market evaluation only, and only until this
            // connection writes; outside one, every call computes its values anew.
            const int64_t changes = sqlite3_total_changes64(st_.db);
            // The memo survives between evaluations only inside a market evaluation, and only
            // while sqlite3_total_changes64 is unchanged. For example, one write on this
            // connection since the last evaluation clears it.
            if (st_.marketScopes == 0 || changes != st_.memoChanges) {
                st_.memo.clear();
                st_.secondMemo.clear();
                st_.memoChanges = changes;
            }
        }
        // The budget is armed once per connection per thread. Nested Scopes on the same connection
        // share its counters, so nested rules spend one budget.
        if (std::find(tBudgeted.begin(), tBudgeted.end(), st_.db) == tBudgeted.end()) {
            armed_ = true;
            tBudgeted.push_back(st_.db);
            st_.progressCalls = 0;
            st_.progressLimit = kStatementStepBound / kProgressEvery;
            st_.counting = false;
            st_.ruleCalls = 0;
            st_.ruleLimit = gBudgetSteps.load() / kProgressEvery;
            st_.ruleMicros = 0;
            st_.clockLast = -1;
            st_.stop = Stop::None;
            sqlite3_progress_handler(st_.db, kProgressEvery, progressCallback, &st_);
            // No rule builds a huge value: texts and blobs stay below the limit.
            lengthBefore_ = sqlite3_limit(st_.db, SQLITE_LIMIT_LENGTH, kRuleLengthLimit);
        }
    }
    ~Scope() {
        if (armed_) {
            sqlite3_limit(st_.db, SQLITE_LIMIT_LENGTH, lengthBefore_);
            sqlite3_progress_handler(st_.db, 0, nullptr, nullptr);
            // Only the Scope that armed the handler removes it and the length limit.
            tBudgeted.erase(std::find(tBudgeted.begin(), tBudgeted.end(), st_.db));
        }
        // The outermost Scope drops its hold on the set; lastSet keeps it for the next call.
        if (--st_.depth == 0) st_.set.reset();
        --tDepth;
    }

  private:
    EvalState& st_;
    bool armed_ = false;
    int lengthBefore_ = 0;
};

// A strategy whose rule overran its budget is suspended by the engine; until
// then its evaluations fail at once instead of running again.
void refuseOverrun(EvalState& st, int64_t strategy) {
    if (auto o = pendingOverrun(st.db, strategy))
        throw RuleError("strategy " + std::to_string(strategy) + " is suspended: " + o->rule + " ran " +
                        std::to_string(o->ms) + " ms");
}

// Single letters in either case; 'r' selects the reset condition, and anything else gives -1.
int condAction(std::string_view action) {
    if (action == "p" || action == "P") return 0;
    if (action == "u" || action == "U") return 1;
    if (action == "d" || action == "D") return 2;
    if (action == "r" || action == "R") return 3;
    return -1;
}

// nBet 0 counts as step 1. An unknown action, strategy or step gives false rather than an error.
// The result is true only for a nonzero number; NULL gives false, and text that is not numeric
// throws.
bool evalCondIn(EvalState& st, Args a) {
    Scope scope(st);
    refuseOverrun(st, a.p[kStrategy]);
    if (a.p[kNBet] == 0) a.p[kNBet] = 1;
    const int act = condAction(a.action);
    if (act < 0) return false;
    auto it = st.set->strategies.find(a.p[kStrategy]);
    if (it == st.set->strategies.end()) return false;
    const StrategyRules& sr = *it->second;
    const Rule* rule = nullptr;
    if (act == 3) {
        rule = &sr.reset;
    } else {
        auto r = sr.conditions.find({a.p[kNBet], act});
        if (r == sr.conditions.end()) return false;
        rule = &r->second;
    }
    const Value v = runRule(st, &sr, *sr.catalogue, *rule, a);
    const auto n = asNumber(v);
    return n && *n != 0;
}

// Matched without regard to case. 'expressionwatch' gives 9, which selects a watched expression.
int exprAction(std::string_view action) {
    for (int i = 0; i < 9; ++i)
        if (toLower(action) == toLower(kExprActions[i])) return i;
    if (toLower(action) == "expressionwatch") return 9;
    return -1;
}

// A watch needs the strategy to exist but uses the set's watch catalogue. A missing strategy or
// watch gives 0, and a watch that did not compile throws its reason. For strategy rules, a missing
// strategy or step gives NULL. Results are rounded to six decimals.
std::optional<double> evalExprIn(EvalState& st, const Args& in) {
    Scope scope(st);
    refuseOverrun(st, in.p[kStrategy]);
    Args a = in;
    if (a.p[kNBet] == 0) a.p[kNBet] = 1;
    const int act = exprAction(a.action);
    if (act < 0) return std::nullopt;
    const auto& set = *st.set;
    auto it = set.strategies.find(a.p[kStrategy]);
    const Rule* rule = nullptr;
    const Catalogue* cat = nullptr;
    if (act == 9) {
        if (it == set.strategies.end()) return 0.0;
        if (auto e = set.watchErrors.find(a.watch); e != set.watchErrors.end()) throw RuleError(e->second);
        auto w = set.watches.find(a.watch);
        if (w == set.watches.end()) return 0.0;
        rule = &w->second;
        cat = set.watchCatalogue.get();
    } else {
        if (it == set.strategies.end()) return std::nullopt;
        const StrategyRules& sr = *it->second;
        cat = sr.catalogue.get();
        if (act == 0)
            rule = &sr.capital;
        else if (act == 1)
            rule = &sr.maxLiability;
        else {
            auto r = sr.expressions.find({a.p[kNBet], act});
            if (r == sr.expressions.end()) return std::nullopt;
            rule = &r->second;
        }
    }
    const Value v = runRule(st, nullptr, *cat, *rule, a);
    std::optional<double> r;
    try {
        r = asNumber(v);
    } catch (const RuleError& e) {
        throw RuleError(rule->label + ": " + e.what());
    }
    if (!r) return r;
    double x = core::round6(*r);
    // A maximum price of 0 or above 1000 becomes 1000: 0 gives 1000, 1500 gives 1000 and 800 stays
    // 800.
    if (rule->post == Post::MaxPrice && (x == 0 || x > 1000)) x = 1000;
    return x;
}

// Lines end in CRLF. Constants print with std::to_string, so 1.01 prints as 1.010000. Conditions
// list each strategy's step rules then its reset. Expressions list capital, maximum liability and
// the step rules, then every watch.
std::string listing(const std::shared_ptr<const RuleSet>& set, bool conditions) {
    std::ostringstream os;
    const auto rule = [&](const Rule& r, const Catalogue& cat) {
        os << "-- " << r.label << "\r\n";
        if (r.hasConstant) {
            os << "\t" << (r.constant ? std::to_string(*r.constant) : std::string("NULL")) << "\r\n\r\n";
            return;
        }
        for (const auto& b : r.binds)
            if (b.kind == BindKind::Variable) os << "\t-- @" << cat.vars[b.var].name << "\r\n";
        os << "\t" << r.sql << "\r\n\r\n";
    };
    os << "-- THE RULES BELOW ARE CREATED BY THE STRATEGY COMPILER\r\n\r\n";
    for (const auto& [id, sr] : set->strategies) {
        if (conditions) {
            for (const auto& [k, r] : sr->conditions) rule(r, *sr->catalogue);
            rule(sr->reset, *sr->catalogue);
        } else {
            rule(sr->capital, *sr->catalogue);
            rule(sr->maxLiability, *sr->catalogue);
            for (const auto& [k, r] : sr->expressions) rule(r, *sr->catalogue);
        }
    }
    if (!conditions)
        for (const auto& [id, r] : set->watches) rule(r, *set->watchCatalogue);
    return os.str();
}

}  // namespace

// Gives the compile mutex to the caller, who can hold it across BuildStrategyRules and
// PublishStrategyRules so no other compile runs between the two.
std::unique_lock<std::mutex> LockCompiles() {
    return std::unique_lock(compileMutex());
}

// Uses a fresh catalogue and checks capitalised names against those bound by the other strategies
// in the current set. It only builds: nothing changes until the result is published.
std::shared_ptr<const StrategyRules> BuildStrategyRules(db::Connection& db, int64_t strategyId) {
    auto cat = loadCatalogue(db.handle());
    return buildRules(db.handle(), strategyId, cat,
                      boundElsewhere(currentSet(fileKey(db.handle())), strategyId));
}

// Copies the current set, or loads a whole one, discarding its errors, when none exists yet. It
// then replaces the strategy's rules, or removes them when rules is null, and swaps the copy in.
// It does not take the compile mutex itself.
void PublishStrategyRules(db::Connection& db, int64_t strategyId,
                          std::shared_ptr<const StrategyRules> rules) {
    const std::string key = fileKey(db.handle());
    auto current = currentSet(key);
    std::shared_ptr<RuleSet> next;
    if (current) {
        next = std::make_shared<RuleSet>(*current);
    } else {
        std::string errors;
        next = loadAll(db.handle(), errors);
    }
    if (rules)
        next->strategies[strategyId] = std::move(rules);
    else
        next->strategies.erase(strategyId);
    std::lock_guard lock(registryMutex());
    registry()[key] = std::move(next);
    ++gSetGeneration;
}

namespace {

// Swaps in a copy of the file's set changed by `change` (the set is loaded first when
// there is none yet).
void changeSet(db::Connection& db, const std::function<void(RuleSet&)>& change) {
    const std::string key = fileKey(db.handle());
    auto current = currentSet(key);
    std::shared_ptr<RuleSet> next;
    if (current) {
        next = std::make_shared<RuleSet>(*current);
    } else {
        std::string errors;
        next = loadAll(db.handle(), errors);
    }
    change(*next);
    std::lock_guard lock(registryMutex());
    registry()[key] = std::move(next);
    ++gSetGeneration;
}

}  // namespace

// Compiles only to report errors by throwing; nothing is stored.
void CheckWatchRule(db::Connection& db, const std::string& text) {
    std::lock_guard serial(compileMutex());
    auto cat = loadCatalogue(db.handle());
    compileWatch(db.handle(), *cat, 0, text);
}

// Compiling comes first, so a failure throws before the set is touched. Success also clears any
// earlier error stored for this watch.
void PublishWatchRule(db::Connection& db, int64_t watchId, const std::string& text) {
    std::lock_guard serial(compileMutex());
    auto cat = loadCatalogue(db.handle());
    Rule rule = compileWatch(db.handle(), *cat, watchId, text);
    changeSet(db, [&](RuleSet& set) {
        set.watches[watchId] = std::move(rule);
        set.watchErrors.erase(watchId);
    });
}

void RemoveWatchRule(db::Connection& db, int64_t watchId) {
    std::lock_guard serial(compileMutex());
    changeSet(db, [&](RuleSet& set) {
        set.watches.erase(watchId);
        set.watchErrors.erase(watchId);
    });
}

// Rebuilds the file's whole set from the database and returns the compile errors, one per line, to
// the caller instead of logging them.
std::string ReloadAllRules(db::Connection& db) {
    std::lock_guard serial(compileMutex());
    std::string errors;
    auto set = loadAll(db.handle(), errors);
    std::lock_guard lock(registryMutex());
    registry()[fileKey(db.handle())] = std::move(set);
    ++gSetGeneration;
    return errors;
}

// Empties every file's entry; the next outermost evaluation sees the new generation and reloads
// the rules through ensureSet.
void ForgetAllRules() {
    std::lock_guard lock(registryMutex());
    registry().clear();
    ++gSetGeneration;
}

// Uses the state kept with the connection, so statements are cached and providers receive the
// connection.
bool fun_SqlCond(db::Connection& db, int64_t s, int64_t r, int64_t h, int64_t t, int64_t n,
                 std::string_view action) {
    auto st = stateFor(db);
    return evalCondIn(*st, Args{{s, r, h, t, n}, action, 0});
}

std::optional<double> fun_SqlExpr(db::Connection& db, int64_t s, int64_t r, int64_t h, int64_t t, int64_t n,
                                  std::string_view action, int64_t exprWatchId) {
    auto st = stateFor(db);
    return evalExprIn(*st, Args{{s, r, h, t, n}, action, exprWatchId});
}

// Both listings load the set first if the file has none yet.
std::string fun_SqlCondCreateCode(db::Connection& db) {
    return listing(ensureSet(db.handle()), true);
}
std::string fun_SqlExprCreateCode(db::Connection& db) {
    return listing(ensureSet(db.handle()), false);
}

// A new registration under the same name replaces the earlier one. The compiler only checks that a
// provider exists when a rule using it is compiled.
void RegisterVariableProvider(std::string name, VariableProvider provider) {
    std::lock_guard lock(providersMutex());
    providers()[std::move(name)] = std::move(provider);
}

void SetEvaluationBudget(int64_t steps) {
    // Zero or negative restores the default step budget.
    gBudgetSteps = steps > 0 ? steps : kDefaultStepBudget;
}

int64_t EvaluationStepBudget() {
    return gBudgetSteps.load();
}

void SetEvaluationClock(EvaluationClock clock) {
    // A null clock restores the thread's processor time.
    gClock = clock;
}

void SetEvaluationTimeBudget(std::chrono::milliseconds budget) {
    // Zero or negative restores the default time budget.
    gTimeBudgetMicros = (budget.count() > 0 ? budget : kDefaultTimeBudget).count() * 1000;
}

std::chrono::milliseconds EvaluationTimeBudget() {
    return std::chrono::milliseconds(gTimeBudgetMicros.load() / 1000);
}

bool HasPendingOverrun(db::Connection& db, int64_t strategyId) {
    return pendingOverrun(db.handle(), strategyId).has_value();
}

// Gives the file's records to the caller and forgets them. After that, refuseOverrun no longer
// refuses those strategies.
std::vector<RuleOverrunRecord> TakeRuleOverruns(db::Connection& db) {
    auto& o = overruns();
    if (o.pending.load() == 0) return {};
    std::lock_guard lock(o.mutex);
    auto it = o.byFile.find(fileKey(db.handle()));
    if (it == o.byFile.end()) return {};
    std::vector<RuleOverrunRecord> out = std::move(it->second);
    o.byFile.erase(it);
    o.pending -= static_cast<int>(out.size());
    return out;
}

// Lets variable values be reused across the evaluations of one market. The counter allows nested
// market evaluations, and clearing on entry and exit keeps values from leaking across markets.
MarketEvaluation::MarketEvaluation(db::Connection& db) : db_(db) {
    auto st = stateFor(db);
    st->memo.clear();
    st->secondMemo.clear();
    ++st->marketScopes;
}

MarketEvaluation::~MarketEvaluation() {
    auto st = stateFor(db_);
    --st->marketScopes;
    st->memo.clear();
    st->secondMemo.clear();
}

// Forces the next evaluations to recompute every variable.
void ClearVariableMemo(db::Connection& db) {
    auto st = stateFor(db);
    st->memo.clear();
    st->secondMemo.clear();
}

// ---- SQL functions ------------------------------------------------------------------

namespace {

// NULL becomes 0; evalCondIn and evalExprIn then treat an nBet of 0 as step 1.
int64_t argInt(sqlite3_value* v) {
    return sqlite3_value_type(v) == SQLITE_NULL ? 0 : sqlite3_value_int64(v);
}
std::string argText(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
}

// Arguments are strategy, race, horse, trade, nBet and action. Every exception becomes an SQL
// error, so none crosses into SQLite.
void sqlCond(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        auto st = stateFor(sqlite3_context_db_handle(ctx));
        const std::string action = argText(argv[5]);
        const bool r = evalCondIn(
            *st, Args{{argInt(argv[0]), argInt(argv[1]), argInt(argv[2]), argInt(argv[3]), argInt(argv[4])},
                      action,
                      0});
        sqlite3_result_int(ctx, r ? 1 : 0);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// Adds the watch id as the seventh argument; a missing value becomes SQL NULL.
void sqlExpr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    try {
        auto st = stateFor(sqlite3_context_db_handle(ctx));
        const std::string action = argText(argv[5]);
        auto r = evalExprIn(
            *st, Args{{argInt(argv[0]), argInt(argv[1]), argInt(argv[2]), argInt(argv[3]), argInt(argv[4])},
                      action,
                      argInt(argv[6])});
        if (r)
            sqlite3_result_double(ctx, *r);
        else
            sqlite3_result_null(ctx);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

}  // namespace

// Registered with six and seven arguments. SQLite matches function names without regard to case,
// which is why the lower-case names in the allowed list match these.
void registerRuleFunctions(sqlite3* db) {
    sqlite3_create_function_v2(db, "fun_SqlCond", 6, SQLITE_UTF8, nullptr, sqlCond, nullptr, nullptr,
                               nullptr);
    sqlite3_create_function_v2(db, "fun_SqlExpr", 7, SQLITE_UTF8, nullptr, sqlExpr, nullptr, nullptr,
                               nullptr);
}

}  // namespace tarvolen::core::strategy::compiler
