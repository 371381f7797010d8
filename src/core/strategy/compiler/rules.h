#pragma once
// The rule compiler and evaluator. Every condition and expression of a compiled
// strategy is one prepared SQLite statement: a condition is
// `SELECT CASE WHEN (...) THEN 1 ELSE 0 END`, an expression `SELECT (...)`. The
// users' `@variables` are named parameters, bound before the statement runs from
// the providers listed in tbl_SysVariables (an SQL query or a provider in the
// program). Imported strategy files carry SQL, so every rule is checked when it
// is compiled: one statement, read-only, reads and the functions that only read (no
// writes, ATTACH, PRAGMA or functions with an effect such as usp_QueueJob), every
// `@name` known. At evaluation a budget stops a runaway rule, texts and blobs stay
// below 1 MB, and a nesting limit of 32 stops expressions that call themselves.
//
// The budget is there for rules that run for seconds (a recursive query that never
// ends), not for ordinary rules on a busy machine. It counts the rule's own statements
// only: the variables the program computes for a rule (its own queries and providers)
// do not count, so a big day or a loaded machine never stops @active_markets. Its main
// measure is virtual-machine steps, which no load inflates; processor time is a
// generous second bound for work that takes few steps (a slow function called often).
// A rule over either bound suspends its strategy. The program's own statements are
// bounded only against never ending.
//
// The rules of all strategies form one immutable set per database file. A compile
// builds the new rules of one strategy (all or nothing) and swaps a new set in
// atomically; an evaluation keeps the set it started with. Compiles are serialised.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::strategy::compiler {

// A rule that cannot be compiled, or an evaluation that failed; the message is for
// the user (it names the strategy, the step and the rule).
class RuleError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An evaluation stopped by its budget (steps or processor time).
class RuleOverrun : public RuleError {
  public:
    RuleOverrun(const std::string& what, int64_t strategyId, int64_t ms)
        : RuleError(what), strategyId(strategyId), ms(ms) {}
    int64_t strategyId;
    int64_t ms;  // processor time the rule's own statements took
};

class StrategyRules;

// Serialises compiles (held by the parser for the whole compile of a strategy).
std::unique_lock<std::mutex> LockCompiles();

// Builds and checks the rules of one strategy from its tbl_Strategies row and
// tbl_Strategies_defs rows as `db` sees them (inside the caller's transaction).
// Throws RuleError naming the first rule that does not compile.
std::shared_ptr<const StrategyRules> BuildStrategyRules(db::Connection& db, int64_t strategyId);

// Makes `rules` the strategy's rules in the set of db's file (nullptr removes them).
void PublishStrategyRules(db::Connection& db, int64_t strategyId, std::shared_ptr<const StrategyRules> rules);

// Compiles every strategy of the database anew (at start-up, or after the rows were
// changed by other means). A strategy whose rules fail keeps none; the errors are
// returned, one line per failed strategy.
std::string ReloadAllRules(db::Connection& db);

// Watched expressions (tbl_ExpressionWatch), one at a time and without touching any
// strategy's rules. CheckWatchRule compiles `text` under the same checks as a strategy's
// expression and throws RuleError with the reason when it does not compile;
// PublishWatchRule does the same and makes it watch `watchId` of db's file (publishing
// nothing when it fails). RemoveWatchRule forgets watch `watchId`. None of them may run
// while the caller holds LockCompiles() or a write transaction (a strategy compile holds
// the one and waits for the other).
void CheckWatchRule(db::Connection& db, const std::string& text);
void PublishWatchRule(db::Connection& db, int64_t watchId, const std::string& text);
void RemoveWatchRule(db::Connection& db, int64_t watchId);

// Forgets the rule sets of all files (tests that recreate a database under one name).
void ForgetAllRules();

// fun_SqlCond: whether strategy `s`'s condition `action` ("p", "u", "d", "r") holds for
// market `r`, runner `h`, trade `t` and step `n` (0 counts as 1). False when no rule
// matches. Throws RuleError when the evaluation fails.
bool fun_SqlCond(db::Connection& db, int64_t s, int64_t r, int64_t h, int64_t t, int64_t n,
                 std::string_view action);

// fun_SqlExpr: the value of expression `action` ("capital", "maxliability",
// "PlacePrice", "PlaceMinPrice", "PlaceMaxPrice", "PlaceSize", "PlaceMinSize",
// "PlaceMaxSize", "UpdateInterval", "ExpressionWatch"), rounded to 6 places. No value
// when no rule matches (0 for "ExpressionWatch"). Throws RuleError, also for a watched
// expression stored without compiling (the reason).
std::optional<double> fun_SqlExpr(db::Connection& db, int64_t s, int64_t r, int64_t h, int64_t t, int64_t n,
                                  std::string_view action, int64_t exprWatchId);

// Readable listings of the compiled rules (diagnostics): one block per rule with its
// statement and its variables.
std::string fun_SqlCondCreateCode(db::Connection& db);
std::string fun_SqlExprCreateCode(db::Connection& db);

// Values of variables computed by the program rather than by a query ("cpp:" in
// tbl_SysVariables). The engine registers the price and stake computations here.
using ProviderValue = std::variant<std::monostate, int64_t, double, std::string>;
struct ProviderArgs {
    db::Connection* db;  // may be null when called from SQL on a connection without one
    sqlite3* handle;
    int64_t strategy, race, horse, trade, nbet;
};
using VariableProvider = std::function<ProviderValue(const ProviderArgs&)>;
void RegisterVariableProvider(std::string name, VariableProvider provider);

// Evaluation limits of one outermost evaluation, counting the rules' own statements
// (the variables the program computes for them excluded):
// - the step budget, in virtual-machine steps (0 or less: the default). 50 million
//   steps of a counting loop took 0.5 to 0.9 s of processor time on a loaded machine
//   (bench_engine_run), where a generated condition with all its variables took 1 ms;
// - the time budget, in processor time of the evaluating thread (0 or less: the
//   default), for rules that spend long in few steps;
// - the bound of every statement of the evaluation, the program's own included, which
//   only a statement that never ends reaches (it fails, it suspends nothing);
// the nesting limit, and the largest text or blob a rule may build.
inline constexpr int64_t kDefaultStepBudget = 50'000'000;
void SetEvaluationBudget(int64_t steps);
int64_t EvaluationStepBudget();
inline constexpr std::chrono::milliseconds kDefaultTimeBudget{1000};
void SetEvaluationTimeBudget(std::chrono::milliseconds budget);
std::chrono::milliseconds EvaluationTimeBudget();
inline constexpr int64_t kStatementStepBound = 2'000'000'000;
constexpr int kNestingLimit = 32;
constexpr int kRuleLengthLimit = 1 << 20;

// The processor-time clock of the time budget, in microseconds (tests slow it down to
// stand for a busy machine); nullptr restores the evaluating thread's processor time.
using EvaluationClock = int64_t (*)();
void SetEvaluationClock(EvaluationClock clock);

// The rules that overran their budget since the last call, per strategy (the first
// overrun of each), for the engine to suspend their strategies. Until taken, every
// evaluation of such a strategy fails at once.
struct RuleOverrunRecord {
    int64_t strategyId = 0;
    std::string rule;    // "strategy 3, step 1, place condition"
    int64_t ms = 0;      // processor time its own statements took
    int64_t steps = 0;   // their virtual-machine steps
    std::string budget;  // "the step budget of 50000000 steps"
};
std::vector<RuleOverrunRecord> TakeRuleOverruns(db::Connection& db);
bool HasPendingOverrun(db::Connection& db, int64_t strategyId);

// One evaluation of one market: while an object of this class lives, values of
// variables are computed once per connection and kept until the connection writes (the
// engine's own writes), so that 10 strategies over 15 runners read each market and
// runner value once. Outside one, every call computes its values anew. Nests.
class MarketEvaluation {
  public:
    explicit MarketEvaluation(db::Connection& db);
    ~MarketEvaluation();
    MarketEvaluation(const MarketEvaluation&) = delete;
    MarketEvaluation& operator=(const MarketEvaluation&) = delete;

  private:
    db::Connection& db_;
};

// Drops the kept values at once.
void ClearVariableMemo(db::Connection& db);

}  // namespace tarvolen::core::strategy::compiler
