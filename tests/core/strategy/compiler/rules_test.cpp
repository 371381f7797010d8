/*
 * Tests the rule compiler end to end on a file database that the install script builds, with two
 * Ascot markets and two runners as fixtures. Each test compiles a strategy document into rule rows
 * through CompileStrategy, then evaluates them from C++ through fun_SqlCond and fun_SqlExpr, or
 * from SQL through the functions of the same names registered on the connection. The compiled
 * rules are process-wide state shared by every connection, so every test starts and ends by
 * forgetting them. The Budget fixture also swaps the evaluation clock and budgets, and restores
 * them in its TearDown. Later tests cover compiling beside threads that evaluate, the delivered
 * strategy files, watched expressions and edge cases of the variable functions.
 */
#include "core/strategy/compiler/rules.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/startup/install_script.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "core/strategy/files.h"
#include "core/strategy/parser.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace tarvolen::core::strategy {
namespace {
using compiler::fun_SqlCond;
using compiler::fun_SqlExpr;

// Fixture that gives each test a fresh database file in its own temporary folder, with the full
// install script applied and known markets, runners and prices.
class Rules : public ::testing::Test {
  protected:
    void SetUp() override {
        // Rules compiled by an earlier test would still answer for strategy ids that this test
        // reuses, so they are dropped before any connection opens.
        compiler::ForgetAllRules();
        db::OpenOptions options;
        options.create = true;
        // A file rather than memory lets other connections, in other tests and threads, open the
        // same database through file().
        db_ = db::Connection::open(file(), options);
        // The install script's blocks carry placeholders; the database name is filled in here and
        // the other three values are left empty or "0".
        startup::InstallPlaceholders values{"", "TarvolenDB", "", "0"};
        // The blocks run in the order the script lists them, since later blocks use the tables
        // that earlier blocks create.
        for (const auto& block : startup::LoadInstallScript())
            db_->exec(startup::FillPlaceholders(block.text, values));
        // Race 1 is the WIN market most tests use, with horse 1 at back 2.5 and lay 2.56 and horse
        // 2 at 4.2 and 4.4. Races 2 and 3 share event and start time, a WIN and a PLACE market, so
        // that @lp_place can find horse 2's PLACE price of 1.32.
        db_->exec(
            "INSERT INTO tbl_Races (ID, Racecourse, CountryCode, marketType, eventType, Data, "
            "numberOfWinners, "
            "Overround_Back_W, marketBaseRate, TAM, in_play, BFMarketID_W_J) VALUES (1, 'Ascot', 'GB', "
            "'WIN', "
            "'Horse Racing', '2030-01-01 15:00:00.000', NULL, 101.5, 5, 12345, 0, '1.234');"
            "INSERT INTO tbl_Races (ID, Racecourse, marketType, Data, EventName, ID_EventType) VALUES "
            "(2, 'Ascot', 'WIN', '2030-01-01 15:30:00.000', 'E', 7), (3, 'Ascot', 'PLACE', '2030-01-01 "
            "15:30:00.000', 'E', 7);"
            "INSERT INTO tbl_Horses (ID, SelectionID, Nome, RedFlag, BirthYear) VALUES (1, '11', 'O''Brien', "
            "1, 2019), "
            "(2, '12', 'Kauto', NULL, NULL);"
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, Jockey, B1_Price, L1_Price, QuotaBF, "
            "Status, "
            "Weight, Weight_unit, QuotaBF5, Draw) VALUES (1, 1, '7', 'R Walsh', 2.5, 2.56, 2.54, 'ACTIVE', "
            "140, 'pounds', 3.1, 4), "
            "(1, 2, '2', 'A Jockey', 4.2, 4.4, 4.3, 'ACTIVE', 60, 'kg', NULL, NULL), (3, 2, '2', '', 1.3, "
            "1.35, 1.32, "
            "'ACTIVE', NULL, NULL, NULL, NULL);");
        // Gives @global_01 a known value of 1.5 for VariablesOnAFixtureMarket.
        db_->exec("UPDATE tbl_SysCfg SET ValueNum = 1.5 WHERE Codice = 'global_01'");
    }
    void TearDown() override {
        // The connection closes before the rules are dropped, so nothing still evaluating through
        // it sees them vanish.
        db_.reset();
        compiler::ForgetAllRules();
    }
    // Each call builds the same path, so every connection a test opens reaches the one database.
    std::string file() const { return (temp_.path() / "rules.db").string(); }

    // Strategy document text built from the template, changed one attribute at a time with chained
    // calls.
    struct Doc {
        std::string text = StrategyTemplate();
        // A bet of 0 sets a strategy-wide attribute; 1 sets the first step's, which the compiler's
        // messages name "step 1".
        Doc& set(const char* attr, const std::string& value, int bet = 0) {
            text = SetAttrValue(text, value, attr, bet);
            return *this;
        }
    };
    // Smallest document that compiles: one step of a BACK limit bet of 2, all markets allowed, at
    // most one bet and five active markets. Those two limits become the "@count_of_nbet = 0" and
    // "@active_markets <= 5" terms of every place condition.
    static Doc base() {
        Doc d;
        d.set("name", "S").set("capital", "100").set("total_bets", "1").set("max_active_markets", "5");
        d.set("bets_per_market_criteria", "None")
            .set("selection_criteria", "None")
            .set("market_status", "All");
        for (const char* a :
             {"playable_event_types", "playable_market_types", "playable_countries", "playable_racecourses"})
            d.set(a, "All");
        d.set("bid_type", "BACK", 1).set("order_type", "Limit", 1).set("bet_size", "2", 1);
        d.set("update_option", "y", 1).set("fill_kill_seconds", "", 1).set("fill_kill_ticks", "", 1);
        return d;
    }
    // Each call adds a strategy row and returns its id, so a test can compile several strategies
    // side by side.
    int64_t newStrategy() {
        db_->execute("INSERT INTO tbl_Strategies (Descr, Active) VALUES ('S', 1)");
        return db_->lastInsertRowId();
    }
    std::string compile(int64_t id, const Doc& d) { return CompileStrategy(*db_, d.text, id); }
    // The race is always 1; horse, trade and step count default to horse 1, no trade and 0.
    bool cond(int64_t s, const char* action, int64_t horse = 1, int64_t trade = 0, int64_t n = 0) {
        return fun_SqlCond(*db_, s, 1, horse, trade, n, action);
    }

    test::TempDir temp_{"tarvolen-rules"};
    std::unique_ptr<db::Connection> db_;
};

// Horse 1 meets both terms (2.5 < 3, jockey 'R Walsh'), which shows the text comparison ignores
// letter case; horse 2 fails on price 4.2.
TEST_F(Rules, PlaceConditionOfStepOneFromCppAndSql) {
    const int64_t s = newStrategy();
    ASSERT_EQ(
        compile(s, base().set("place_condition", "@best_back_price < 3 and @jockey_name = 'r walsh'", 1)),
        "ok");
    // One document step yields one active step row for the strategy.
    EXPECT_EQ(
        *db_->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ? AND Active = 1", s),
        1);
    EXPECT_TRUE(cond(s, "p", 1));
    EXPECT_FALSE(cond(s, "p", 2));
    // The same rules answer through SQL, as 1 and 0, on the connection that compiled them.
    EXPECT_EQ(*db_->queryInt("SELECT fun_SqlCond(?, 1, 1, 0, 0, 'p')", s), 1);
    EXPECT_EQ(*db_->queryInt("SELECT fun_SqlCond(?, 1, 2, 0, 1, 'p')", s), 0);
    // A written "&lt;" is "<".
    ASSERT_EQ(compile(s, base().set("place_condition", "@best_back_price &lt; 3", 1)), "ok");
    EXPECT_TRUE(cond(s, "p", 1));
    EXPECT_FALSE(cond(s, "p", 2));
    // The generated code keeps the variable name, which is what lets it be checked after a
    // compile.
    EXPECT_NE(compiler::fun_SqlCondCreateCode(*db_).find("@best_back_price"), std::string::npos);
}

// Values read for a rule follow committed writes of another connection, except while a
// MarketEvaluation holds them.
TEST_F(Rules, KeptValuesFollowWritesOfAnyConnection) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("place_condition", "@best_back_price < 3", 1)), "ok");
    EXPECT_TRUE(cond(s, "p"));
    auto other = db::Connection::open(file());
    other->exec("UPDATE tbl_Races_Horses SET B1_Price = 5 WHERE ID_Horse = 1");
    // B1_Price is now 5, so "< 3" fails at once, with no reload in between.
    EXPECT_FALSE(cond(s, "p"));
    {
        // Within one market evaluation the value is read once, until this connection writes.
        compiler::MarketEvaluation market(*db_);
        EXPECT_FALSE(cond(s, "p"));
        other->exec("UPDATE tbl_Races_Horses SET B1_Price = 2 WHERE ID_Horse = 1");
        // The other connection's write to 2 is not seen: the value read at 182 is kept for the
        // whole market evaluation.
        EXPECT_FALSE(cond(s, "p"));
        db_->exec("UPDATE tbl_Races_Horses SET B1_Price = 2.5 WHERE ID_Horse = 1");
        // A write on this connection drops the kept values, so 2.5 is read afresh and "< 3" holds
        // again.
        EXPECT_TRUE(cond(s, "p"));
    }
    other->exec("UPDATE tbl_Races_Horses SET B1_Price = 5 WHERE ID_Horse = 1");
    // Once the market evaluation ends, values are read afresh again.
    EXPECT_FALSE(cond(s, "p"));
}

// An unknown action is false and the reset action is true when no reset condition is written.
TEST_F(Rules, ActionsWithoutRules) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base()), "ok");
    EXPECT_FALSE(cond(s, "x"));
    EXPECT_TRUE(cond(s, "r"));
    const int64_t none = newStrategy();
    // With total_bets 0 there is no step, so place, update and delete are false while reset still
    // defaults to true.
    ASSERT_EQ(compile(none, base().set("total_bets", "0").set("reset_condition", "")), "ok");
    for (const char* a : {"p", "u", "d"}) EXPECT_FALSE(cond(none, a)) << a;
    EXPECT_TRUE(cond(none, "r"));
    // A strategy id with no compiled rules answers false even for reset.
    EXPECT_FALSE(cond(999, "r"));
    ASSERT_EQ(compile(none, base().set("total_bets", "0").set("reset_condition", "@tam &gt; 99999")), "ok");
    // @tam is 12345 on race 1, so "&gt; 99999" (decoded to ">") makes reset false.
    EXPECT_FALSE(cond(none, "r"));
}

// Update is true only for a trade that exists with status 'O'.
TEST_F(Rules, UpdateNeedsAnOpenTrade) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base()), "ok");
    db_->exec(
        "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, Status) VALUES (10, 1, 1, 'F'), (11, 1, 1, 'O')");
    EXPECT_FALSE(cond(s, "u", 1, 10));
    EXPECT_TRUE(cond(s, "u", 1, 11));
    EXPECT_FALSE(cond(s, "u", 1, 12));  // no such trade
}

// Checks the defaults and clamps the compiler puts on strategy-wide and step expressions.
TEST_F(Rules, ExpressionsAndTheirDefaults) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("max_liability", "")), "ok");
    // An empty max liability falls back to 999999999; "-150" below becomes 150.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 0, 0, 0, 0, "maxliability", 0), 999999999);
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 0, 0, 0, 0, "capital", 0), 100);
    ASSERT_EQ(compile(s, base().set("max_liability", "-150")), "ok");
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 0, 0, 0, 0, "maxliability", 0), 150);
    // An offset max price of 0, or over 1000, or empty gives 1000; 12.5 is kept as written.
    for (auto [text, want] : {std::pair{"0", 1000.0}, {"1200", 1000.0}, {"12.5", 12.5}, {"", 1000.0}}) {
        ASSERT_EQ(compile(s, base().set("offset_max_price", text, 1)), "ok");
        EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 1, "PlaceMaxPrice", 0), want) << text;
    }
    ASSERT_EQ(compile(s, base().set("price_formula", "@best_back_price * 2 + isnull(NULL, 1)", 1)), "ok");
    // 2.5 * 2 + isnull(NULL, 1) = 6. A step count of 0 reads step 1, count 2 has no step and gives
    // no value, and an unknown expression name gives none.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "PlacePrice", 0), 6.0);  // step 0 is step 1
    EXPECT_DOUBLE_EQ(*db_->queryDouble("SELECT fun_SqlExpr(?, 1, 1, 0, 1, 'PlacePrice', 0)", s), 6.0);
    EXPECT_FALSE(fun_SqlExpr(*db_, s, 1, 1, 0, 2, "PlacePrice", 0));
    EXPECT_FALSE(fun_SqlExpr(*db_, s, 1, 1, 0, 1, "Nothing", 0));
    // A watched expression that is not defined gives 0, not an empty value.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 1, "ExpressionWatch", 5), 0);
    ASSERT_EQ(compile(s, base().set("price_formula", "dbo.fn_TickAdd(@best_back_price, 2)", 1)), "ok");
    // Two ticks above 2.5 are 2.54, so the tick there is 0.02.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 1, "PlacePrice", 0), 2.54);
}

// T-SQL forms that strategies were written in still compile and give the values they were written
// for.
TEST_F(Rules, TsqlHabitsEvaluateAsBefore) {
    const int64_t s = newStrategy();
    db_->exec("INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, Status) VALUES (10, 1, 1, 'O')");
    struct Case {
        const char* expr;
        double want;
    } cases[] = {
        {"dbo.fn_TickDiff(@best_back_price, @best_lay_price)", 3},
        {"isnull(@id_favourite_3, -1)", -1},
        {"datediff(second, dateadd(second, -90, getdate()), getdate())", 90},
        {"len(CONCAT(@racecourse, '-', @number))", 7},
        {"case when @jockey_name = N'R WALSH' then 1 else 0 end", 1},
        {"cast(@best_back_price / 3 as numeric(18,2))", 0.83},
    };
    // Each case recompiles the same step's price formula and evaluates it with open trade 10.
    // Worked values: the tick difference from 2.5 to 2.56 is 3, len('Ascot-7') is 7, and 2.5 / 3
    // cast to two decimals is 0.83.
    for (const auto& c : cases) {
        const std::string r = compile(s, base().set("price_formula", c.expr, 1));
        ASSERT_EQ(r, "ok") << c.expr;
        EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 10, 1, "PlacePrice", 0), c.want) << c.expr;
    }
    // TOP is refused, and the message names both the keyword and the rule it was found in.
    const std::string top =
        compile(s, base().set("price_formula", "(select top 1 B1_Price from tbl_Races_Horses)", 1));
    EXPECT_NE(top, "ok");
    EXPECT_NE(top.find("TOP"), std::string::npos) << top;
    EXPECT_NE(top.find("step 1, price formula"), std::string::npos) << top;
}

// Variable names are bound in lower case only, so a capitalised name is a different variable.
TEST_F(Rules, CapitalLettersBindNothing) {
    const int64_t s = newStrategy();
    // Another rule binds the variable in lower case: the capitalised one is empty.
    ASSERT_EQ(compile(s, base()
                             .set("place_condition", "@Best_Back_Price > 0", 1)
                             .set("price_formula", "@best_back_price", 1)),
              "ok");
    // @Best_Back_Price has no value in this compile, so "> 0" is false even though
    // @best_back_price is 2.5.
    EXPECT_FALSE(cond(s, "p"));
    ASSERT_EQ(compile(s, base().set("place_condition", "@best_back_price > 0", 1)), "ok");
    EXPECT_TRUE(cond(s, "p"));
    // Nothing binds it: the compile fails and the previous rules stay.
    const std::string err = compile(s, base().set("place_condition", "@Best_Back_Price > 0", 1));
    EXPECT_NE(err.find("@Best_Back_Price"), std::string::npos) << err;
    // A failed compile leaves the last good rules in force.
    EXPECT_TRUE(cond(s, "p"));
}

// Conditions that try to run a second statement, delete from a subquery, attach a database, read
// the schema, use an unknown variable or a bare parameter are all refused at compile time.
TEST_F(Rules, ImportedSqlCannotWrite) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("place_condition", "@best_back_price > 0", 1)), "ok");
    db_->exec(
        "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, Status) VALUES (10, 1, 1, 'O');"
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType) "
        "VALUES (1, '1.234', 1, 11, 10, 1, 'LIMIT')");
    const char* attacks[] = {
        "1) THEN 1 ELSE 0 END; DELETE FROM tbl_Bets; SELECT (1",
        "(SELECT 1 FROM (DELETE FROM tbl_Bets RETURNING 1))",
        "1) THEN 1 ELSE 0 END; ATTACH 'x.db' AS x; SELECT (1",
        "(SELECT count(*) FROM pragma_table_info('tbl_Bets')) > 0 and 1=(SELECT 1 FROM tbl_Bets WHERE 0) or "
        "1",
        "@nosuchvariable = 1",
        "? = 1",
    };
    for (const char* a : attacks) {
        const std::string r = compile(s, base().set("place_condition", a, 1));
        EXPECT_NE(r, "ok") << a;
        // After each refusal the condition compiled at 281 still answers true for horse 1.
        EXPECT_TRUE(cond(s, "p")) << "previous rules kept after " << a;
    }
    // The one bet inserted at 282 is still there, so no refused text ran a write.
    EXPECT_EQ(*db_->queryInt("SELECT count(*) FROM tbl_Bets"), 1);
    // The step rows were not replaced either: all or nothing.
    EXPECT_EQ(*db_->queryText("SELECT place_condition FROM tbl_Strategies_defs WHERE ID_Strategy = ?", s),
              "((@count_of_nbet = 0) and (@active_markets <= 5)) and (@best_back_price &gt; 0)");
}

// A rule may read and call functions that only read; it may not run over its time
// budget, nor build a huge value.
TEST_F(Rules, RulesCallOnlyReadFunctionsAndBuildNoHugeValue) {
    // usp_QueueJob is refused with or without the dbo prefix and with any arguments; the message
    // is lower-cased before the search so its letter case does not matter.
    const int64_t s = newStrategy();
    for (const char* c :
         {"usp_QueueJob('placeOrders', '1', '', '', 0) = 0", "dbo.usp_QueueJob(1, 2, 3, 4, 5) > 0"}) {
        std::string r = compile(s, base().set("place_condition", c, 1));
        for (char& ch : r) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(r.find("not allowed: the function usp_queuejob may not be called"), std::string::npos)
            << c << ": " << r;
    }
    // Reading functions, both built in and registered (tick, trim, config and random), compile and
    // evaluate.
    ASSERT_EQ(
        compile(s, base().set("place_condition",
                              "abs(fn_TickAdd(@best_back_price, 1)) > 0 and len(fun_Trim(' a ')) = 1 and "
                              "fun_GetCfgInt('clock_main') > 0 and round(random() * 0) = 0",
                              1)),
        "ok");
    EXPECT_TRUE(cond(s, "p"));

    // 900 MB is refused; the connection keeps its own limit for what the program stores.
    ASSERT_EQ(compile(s, base().set("place_condition", "length(randomblob(900000000)) > 0", 1)), "ok");
    try {
        cond(s, "p");
        ADD_FAILURE() << "no error";
    } catch (const compiler::RuleError& e) {
        // Evaluation stops it with a RuleError that says the value is too big.
        EXPECT_NE(std::string(e.what()).find("too big"), std::string::npos) << e.what();
    }
    // The limit applies only inside rule evaluation: the same connection still builds a
    // 2,000,000-byte blob in its own query.
    EXPECT_EQ(db_->queryInt("SELECT length(zeroblob(2000000))"), 2000000);
}

// Runner criteria put names into the generated SQL, so the quote in O'Brien must be escaped for it
// to compile.
TEST_F(Rules, AnApostropheInARunnerListCompiles) {
    const int64_t s = newStrategy();
    // Red Flag selects horse 1, whose RedFlag is 1, and not horse 2, whose RedFlag is NULL.
    ASSERT_EQ(compile(s, base().set("selection_criteria", "Red Flag")), "ok");
    EXPECT_TRUE(cond(s, "p", 1));
    EXPECT_FALSE(cond(s, "p", 2));
    // Of the listed names only O'Brien exists, so only horse 1 is selected.
    ASSERT_EQ(compile(s, base()
                             .set("selection_criteria", "Runner Name (IN)")
                             .set("selection_criteria_string", "O'Brien,X")),
              "ok");
    EXPECT_TRUE(cond(s, "p", 1));
    EXPECT_FALSE(cond(s, "p", 2));
}

// A rule that evaluates itself is stopped by the nesting limit rather than running until the stack
// overflows.
TEST_F(Rules, SelfReferencingRulesFailCleanly) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("capital", "@capital + 1")), "ok");
    try {
        // From C++ the failure is a RuleError whose text mentions nesting.
        fun_SqlExpr(*db_, s, 0, 0, 0, 0, "capital", 0);
        ADD_FAILURE() << "no error";
    } catch (const compiler::RuleError& e) {
        EXPECT_NE(std::string(e.what()).find("nesting"), std::string::npos) << e.what();
    }
    // The same through SQL, on a connection that never evaluated from C++.
    ASSERT_EQ(
        compile(s, base().set("capital", "dbo.fun_SqlExpr(@id_strategy, 0, 0, 0, 0, 'capital', 0) + 1")),
        "ok");
    // A new connection shows that the limit also holds when the recursion starts inside SQL; there
    // it comes back as a DbError.
    auto fresh = db::Connection::open(file());
    try {
        fresh->queryDouble("SELECT fun_SqlExpr(?, 0, 0, 0, 0, 'capital', 0)", s);
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("nesting"), std::string::npos) << e.what();
    }
    // Recompiling a plain capital clears the loop, and evaluation works again.
    ASSERT_EQ(compile(s, base().set("capital", "100")), "ok");
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 0, 0, 0, 0, "capital", 0), 100);
}

// A clock of processor time that a busy machine has slowed down: every reading is
// `gSlowStep` microseconds after the last, and the handler reads it every thousand
// steps (a quiet machine takes about 5 to 15 us for those).
std::atomic<int64_t> gSlowNow{0};
// Microseconds added per reading; 0 leaves the clock where it is.
std::atomic<int64_t> gSlowStep{0};
// Each call moves the shared reading forward by the step, so time passes only as the evaluator
// reads the clock.
int64_t slowClock() {
    return gSlowNow += gSlowStep.load();
}

// Rules fixture that also controls the step and time budgets and the clock that evaluations read.
class Budget : public Rules {
  protected:
    void TearDown() override {
        // A budget of 0 means the default, so these calls restore the defaults for the next test,
        // which shares this process-wide state.
        compiler::SetEvaluationClock(nullptr);
        compiler::SetEvaluationBudget(0);
        compiler::SetEvaluationTimeBudget(std::chrono::milliseconds(0));
        Rules::TearDown();
    }
    static void slowDown(int64_t microsPerThousandSteps) {
        // The step is stored before the clock is installed, so the first reading already moves at
        // the new rate.
        gSlowStep = microsPerThousandSteps;
        compiler::SetEvaluationClock(slowClock);
    }
    // What the overrun of strategy `s` said, taken (as the engine takes it).
    compiler::RuleOverrunRecord takeOverrun(int64_t s) {
        // The strategy must have an overrun waiting before it is taken, and taking it must return
        // exactly one record.
        EXPECT_TRUE(compiler::HasPendingOverrun(*db_, s));
        const auto all = compiler::TakeRuleOverruns(*db_);
        EXPECT_EQ(all.size(), 1u);
        // An empty record is returned when there is none, so a failed expectation above does not
        // crash the test.
        return all.empty() ? compiler::RuleOverrunRecord{} : all[0];
    }
    // A day of `n` trades of strategy `s` on as many markets, open and finished.
    void tradesOfTheDay(int64_t s, int n) {
        // One transaction for the 8000 inserts keeps a day of trades quick to write.
        db::Transaction tx(*db_);
        for (int i = 0; i < n; ++i) {
            // Each trade gets its own race from 1000 up, so markets are distinct; one in four is
            // open ('O').
            db_->execute(
                "INSERT INTO tbl_Trades (ID_Race, ID_Horse, ID_Strategy, Status, NetProfit) VALUES (?, 1, ?, "
                "?, 0)",
                1000 + i, s, i % 4 == 0 ? "O" : "C");
            // Each trade's bet uses the trade's row id, taken just after the trade insert and
            // before any other insert changes it.
            db_->execute(
                "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, "
                "OrderType, BidType, Size, Price, Status) VALUES (?, '1.9', 1, 11, ?, 1, 'LIMIT', 'B', 2, "
                "3, 'M')",
                1000 + i, db_->lastInsertRowId());
        }
        tx.commit();
    }
    // A recursive count to a billion, with comparisons written encoded as the document stores
    // them, far beyond any budget.
    static constexpr const char* kRunaway =
        "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x &lt; 1000000000) SELECT "
        "count(*) FROM c) &gt; 0";
};

// A user's condition that runs away (counting to a billion) is stopped by the step
// budget, whatever the machine's load; the overrun names the rule and the budget, and
// the strategy's evaluations fail at once until the engine has taken it.
TEST_F(Budget, ARunawayConditionIsStoppedByTheStepBudget) {
    // A loaded machine can spend the second of processor time before the steps run out; this
    // test is about the steps, so the clock is given room.
    compiler::SetEvaluationTimeBudget(std::chrono::minutes(10));
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("place_condition", kRunaway, 1)), "ok");
    // The overrun names the strategy, the rule and the step budget of 50,000,000.
    try {
        cond(s, "p");
        ADD_FAILURE() << "no error";
    } catch (const compiler::RuleOverrun& e) {
        EXPECT_EQ(e.strategyId, s);
        EXPECT_NE(std::string(e.what()).find("step 1, place condition: stopped after"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("over the step budget of 50000000 steps"), std::string::npos)
            << e.what();
    }
    // Until the overrun is taken, every evaluation of this strategy fails, even the reset action.
    EXPECT_THROW(cond(s, "r"), compiler::RuleError);
    const auto o = takeOverrun(s);
    EXPECT_EQ(o.strategyId, s);
    EXPECT_EQ(o.rule, "strategy " + std::to_string(s) + ", step 1, place condition");
    EXPECT_EQ(o.budget, "the step budget of 50000000 steps");
    EXPECT_GE(o.steps, compiler::kDefaultStepBudget);
    // Taking the overrun empties the list, so a second take finds nothing and evaluation works
    // again.
    EXPECT_TRUE(compiler::TakeRuleOverruns(*db_).empty());
    EXPECT_TRUE(cond(s, "r"));

    // The same through a capital that the stake's provider evaluates for the condition:
    // the condition asked for is the one named.
    ASSERT_EQ(compile(s, base()
                             .set("capital",
                                  "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x "
                                  "&lt; 1000000000) SELECT count(*) FROM c)")
                             .set("place_condition", "@capital &gt; 0", 1)),
              "ok");
    // The runaway is in the capital, but the overrun names the place condition that was evaluated.
    EXPECT_THROW(cond(s, "p"), compiler::RuleOverrun);
    EXPECT_EQ(takeOverrun(s).rule, "strategy " + std::to_string(s) + ", step 1, place condition");
}

// A rule that spends long in few steps (here: a machine slowed ten thousand times) is
// stopped by the time budget, which the log names as such.
TEST_F(Budget, ARuleSlowInFewStepsIsStoppedByTheTimeBudget) {
    // At 50 ms per thousand steps the 1000 ms time budget runs out after about 20 thousand steps,
    // long before the step budget.
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("place_condition", kRunaway, 1)), "ok");
    slowDown(50'000);  // 50 ms per thousand steps
    EXPECT_THROW(cond(s, "p"), compiler::RuleOverrun);
    const auto o = takeOverrun(s);
    // The record names the time budget, with more than 1000 ms spent and under 100,000 steps
    // taken.
    EXPECT_EQ(o.budget, "the time budget of 1000 ms of processor time");
    EXPECT_GT(o.ms, 1000);
    EXPECT_LT(o.steps, 100'000);
}

// On a busy machine and a big day, the conditions the program generates from a
// strategy's settings and the variables it computes for them are neither interrupted
// nor suspended: the variables do not count at all (not even against a budget cut to
// the old 20 ms and 20 000 steps), and the generated statements stay far below the
// budget.
TEST_F(Budget, GeneratedConditionsAndVariablesAreNotStoppedOnABusyDay) {
    // These settings generate several conditions: market and trade limits, a daily stop, countries
    // and fill-or-kill.
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base()
                             .set("max_active_markets", "5000")
                             .set("bets_per_market_criteria", "Single trade per runner")
                             .set("max_market_trades", "3")
                             .set("daily_stop_profit_lower", "50")
                             .set("playable_countries", "GB,IE")
                             .set("fill_kill_ticks", "5", 1)
                             .set("fill_kill_seconds", "60", 1)),
              "ok");
    // The compile has defined the @active_markets variable that the watch below reads.
    ASSERT_EQ(*db_->queryInt("SELECT count(*) FROM tbl_SysVariables WHERE Name = 'active_markets'"), 1);
    tradesOfTheDay(s, 4000);
    // Watch 1 reads the variable alone, so the test sees its value apart from any condition.
    compiler::PublishWatchRule(*db_, 1, "@active_markets");
    // @active_markets counts the open trades' markets (1000 of 4000) and this one.
    const auto activeMarkets = [&] { return fun_SqlExpr(*db_, s, 1, 1, 0, 1, "ExpressionWatch", 1); };
    // An open trade of the day, so update and delete have a trade to act on.
    const int64_t trade = *db_->queryInt("SELECT min(ID) FROM tbl_Trades WHERE Status = 'O'");

    // The second case allows 20 ms at 2 ms per thousand steps, about ten thousand steps, below its
    // own step budget of 20000.
    struct Case {
        const char* machine;
        int64_t microsPerThousandSteps;
        int64_t steps;  // budget (0: the default)
        int64_t ms;
    } cases[] = {
        {"a busy machine (200 times slower than a quiet one)", 2'000, 0, 0},
        {"and a budget cut to the old 20 ms and 20000 steps", 2'000, 20'000, 20},
    };
    for (const auto& c : cases) {
        slowDown(c.microsPerThousandSteps);
        compiler::SetEvaluationBudget(c.steps);
        compiler::SetEvaluationTimeBudget(std::chrono::milliseconds(c.ms));
        // Values kept from the previous case would hide the cost of computing them under this
        // case's clock.
        compiler::ClearVariableMemo(*db_);
        // 1000 open trades on their own races plus race 1 give 1001.
        EXPECT_DOUBLE_EQ(activeMarkets().value_or(-1), 1001) << c.machine;
        for (int64_t h : {1, 2})
            for (const char* a : {"p", "u", "d", "r"}) {
                // Every action, with and without a trade, on both horses, must finish under the
                // cut budget.
                EXPECT_NO_THROW(cond(s, a, h, trade, 1)) << c.machine << ": " << a;
                EXPECT_NO_THROW(cond(s, a, h, 0, 1)) << c.machine << ": " << a;
            }
        EXPECT_FALSE(compiler::HasPendingOverrun(*db_, s)) << c.machine;
    }
}

// Checks every variable's value on race 1, horse 1, trade 10, step 1, one compile per variable.
TEST_F(Rules, VariablesOnAFixtureMarket) {
    const int64_t s = newStrategy();
    db_->exec(
        "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, ID_Strategy, Status, NetProfit) VALUES "
        "(10, 1, 1, 1, 'O', 4.5), (11, 1, 2, 1, 'F', -2), (12, 2, 1, 1, 'F', 1);"
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "BidType, "
        "Size, Price, Status, OriginalPrice) VALUES (1, '1.234', 1, 11, 10, 1, 'LIMIT', 'B', 10, 3, 'M', "
        "3.05), "
        "(1, '1.234', 1, 11, 10, 1, 'LIMIT', 'L', 25, 2, 'U', 2.1);"
        "INSERT INTO tbl_Races_Horses_Strategies (ID_Race, ID_Horse, ID_Strategy, Selected, CustomValue1) "
        "VALUES (1, 1, 1, 1, 2.345)");
    // The inserted rows name strategy 1 literally, so the new strategy must have that id.
    ASSERT_EQ(s, 1);
    // Worked values: @market_profit is 4.5 - 2 for race 1's trades, @average_price is (10 × 3 + 25
    // × 2) / 35 = 2.29, @matched_size is 10 + 25, and @manual_input_price is CustomValue1 2.345
    // rounded to 2.35.
    struct Case {
        const char* expr;
        double want;
    } cases[] = {
        {"@best_back_price", 2.5},
        {"@best_lay_price", 2.56},
        {"@start_price", 2.54},
        {"@number_of_winners", 1},
        {"@overround_back", 101.5},
        {"@base_rate", 5},
        {"@tam", 12345},
        {"@is_in_play", 0},
        {"@turned_in_play_enabled", 1},
        {"@runners", 2},
        {"@id_favourite_1", 1},
        {"@id_favourite_2", 2},
        {"@number", 7},
        {"@stall_number", 4},
        {"@price_5", 3.1},
        {"@flag", 1},
        {"@yob", 2019},
        {"@weight", 140},
        {"@global_01", 1.5},
        {"@manual_input_price", 2.35},
        {"@input_price", 0},
        {"@is_horse_selected", 1},
        {"@count_of_market_trades", 2},
        {"@count_of_selection_trades", 1},
        {"@count_of_market_open_trades", 1},
        {"@count_of_selections", 2},
        {"@active_markets", 2},
        {"@market_profit", 2.5},
        {"@profit", 4.5},
        {"@market_tot_trades", 2},
        {"@market_matched_trades", 1},
        {"@market_losing_trades", 1},
        {"@count_of_nbet", 2},
        {"@count_of_bets", 2},
        {"@matched_size", 35},
        {"@original_price", 2.1},
        {"@average_price", 2.29},
        {"@draw_size", 15},
        {"@edge_price", 2.5},
        {"@trade_profit", 4.5},
        {"@last_unsettled_trade_profit", -2},
        {"@capital", 100},
        {"@initial_capital", 100},
        {"@daily_stop_profit_lower", 99999999},
        {"@overround_all_bets", 0},
        {"@lp_place", 0},
        {"@days_since_last_run", 0},
    };
    std::string errors;
    for (const auto& c : cases) {
        const std::string r = compile(s, base().set("price_formula", c.expr, 1));
        // A failed case is reported and skipped, so the other variables are still checked.
        if (r != "ok") {
            ADD_FAILURE() << c.expr << ": " << r;
            continue;
        }
        auto v = fun_SqlExpr(*db_, s, 1, 1, 10, 1, "PlacePrice", 0);
        if (!v) {
            ADD_FAILURE() << c.expr << " has no value";
            continue;
        }
        EXPECT_DOUBLE_EQ(*v, c.want) << c.expr;
    }
    // lp_place of a runner whose event has a PLACE market at the same start.
    ASSERT_EQ(compile(s, base().set("price_formula", "@lp_place", 1)), "ok");
    // Horse 2 on race 2 gets the price 1.32 from race 3, the PLACE market of the same event and
    // start.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 2, 2, 0, 1, "PlacePrice", 0), 1.32);
    // Text variables.
    ASSERT_EQ(compile(s, base().set("place_condition",
                                    "@horse_name = 'o''brien' and @country_code = 'GB' and "
                                    "@market_type = 'WIN' and @racecourse = 'Ascot' and @score = '0-0'",
                                    1)),
              "ok");
    // Text variables compare as text; the doubled quote matches O'Brien.
    EXPECT_TRUE(cond(s, "p", 1));
    // Nothing can give these a value: the compile says so.
    const std::string r = compile(s, base().set("price_formula", "@edge_size", 1));
    // A variable that nothing can give a value fails the compile and is named in the message.
    EXPECT_NE(r.find("@edge_size"), std::string::npos) << r;
    // A variable counted with 136 rows.
    EXPECT_EQ(*db_->queryInt("SELECT count(*) FROM tbl_SysVariables"), 136);
}

// Compiles that replace the rules while eight threads evaluate must never make an evaluation fail.
TEST_F(Rules, CompilesWhileEightThreadsEvaluate) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base().set("place_condition", "@best_back_price < 3", 1)), "ok");
    std::atomic<bool> stop{false};
    std::atomic<int> evaluations{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // Each thread opens its own connection to the shared file, as the engine's workers do.
            auto db = db::Connection::open(file());
            while (!stop) {
                try {
                    // Old set: true; new set: "< 2" false. Either is fine, an error is not.
                    (void)fun_SqlCond(*db, s, 1, 1, 0, 1, "p");
                    ++evaluations;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    }
    // The compiles start once the evaluators do: on a loaded machine they could all end before any
    // thread had opened its connection, and nothing would have run beside them.
    while (evaluations == 0 && wrong == 0) std::this_thread::yield();
    // Even i compiles "< 2" (false for 2.5) and odd i compiles "< 3"; the last, i = 9, leaves "<
    // 3".
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(compile(s, base().set("place_condition",
                                        i % 2 ? "@best_back_price < 3" : "@best_back_price < 2", 1)),
                  "ok");
    }
    // The flag is set only after all compiles, so the threads have evaluated throughout them.
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(evaluations, 0);
    // The final rules are "< 3", so horse 1 at 2.5 is true.
    EXPECT_TRUE(cond(s, "p"));
}

}  // namespace
}  // namespace tarvolen::core::strategy

namespace tarvolen::core::strategy {
namespace {

// Returns SQL NULL whatever the arguments.
void nullStandIn(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_null(ctx);
}

// The delivered strategies compile as the first start imports them. The expression
// library's functions they call are stood in for here.
TEST_F(Rules, DeliveredStrategiesCompile) {
    // Each name is registered with its argument count only when the connection lacks a function of
    // that name, so existing functions are kept.
    for (auto [name, args] : {std::pair{"fn_BetProperty", 3},
                              {"fn_BetDateTime", 3},
                              {"fn_StrategyProperty", 2},
                              {"fn_RaceTimeBetween", 4},
                              {"fn_TradeCount", 5}}) {
        if (!db_->queryInt(std::string("SELECT count(*) FROM pragma_function_list WHERE name = lower('") +
                           name + "')")
                 .value_or(0))
            sqlite3_create_function_v2(db_->handle(), name, args, SQLITE_UTF8, nullptr, nullStandIn, nullptr,
                                       nullptr, nullptr);
    }
    namespace fs = std::filesystem;
    // Each delivered XML gets its own strategy and must compile, write step rows and evaluate
    // place and delete without throwing.
    const fs::path folder = DeliveredStrategiesFolder(fs::path(TARVOLEN_SOURCE_DIR) / "resources");
    int compiled = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".xml") continue;
        const int64_t id = newStrategy();
        EXPECT_EQ(CompileStrategy(*db_, LoadTextSource(entry.path().string()), id), "ok") << entry.path();
        EXPECT_GT(*db_->queryInt("SELECT count(*) FROM tbl_Strategies_defs WHERE ID_Strategy = ?", id), 0);
        (void)fun_SqlCond(*db_, id, 1, 1, 0, 1, "p");
        (void)fun_SqlCond(*db_, id, 1, 1, 0, 1, "d");
        ++compiled;
    }
    // The folder must hold at least three strategies, so a wrong path cannot pass with nothing
    // compiled.
    EXPECT_GE(compiled, 3);
}

// A reload with one broken stored rule reports it and leaves the other strategies free to compile.
TEST_F(Rules, ABrokenStrategyBlocksNoOtherCompile) {
    const int64_t a = newStrategy(), b = newStrategy();
    ASSERT_EQ(compile(a, base()), "ok");
    // The corruption goes straight into the rule row, skipping the compiler's checks, as a damaged
    // database would.
    db_->execute("UPDATE tbl_Strategies_defs SET place_condition = '(1=' WHERE ID_Strategy = ?", a);
    const std::string errors = compiler::ReloadAllRules(*db_);
    EXPECT_NE(errors.find("strategy " + std::to_string(a) + ", step 1, place condition"), std::string::npos)
        << errors;
    // The broken strategy has no rules after the reload, so place is false rather than an error.
    EXPECT_FALSE(cond(a, "p"));  // no rules
    ASSERT_EQ(compile(b, base()), "ok");
    EXPECT_TRUE(cond(b, "p"));
    // Compiling the document again replaces the broken row and restores its rules.
    ASSERT_EQ(compile(a, base()), "ok");
    EXPECT_TRUE(cond(a, "p"));
}

// Watched expressions come from tbl_ExpressionWatch at reload, or one at a time without a reload.
TEST_F(Rules, WatchedExpressions) {
    const int64_t s = newStrategy();
    ASSERT_EQ(compile(s, base()), "ok");
    db_->exec(
        "CREATE TABLE IF NOT EXISTS tbl_ExpressionWatch (ID INTEGER PRIMARY KEY, sql_string TEXT);"
        "INSERT INTO tbl_ExpressionWatch (ID, sql_string) VALUES (5, '@best_back_price * 2'), (6, ''), "
        "(7, 'no such thing')");
    // The reload still succeeds for the others and names watch 7 in its error text.
    const std::string errors = compiler::ReloadAllRules(*db_);
    EXPECT_NE(errors.find("watched expression 7"), std::string::npos) << errors;
    // Watch 5 is 2.5 × 2 = 5 and the empty watch 6 is 0.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 5), 5);
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 6), 0);
    // One that does not compile says why when it is evaluated; an unknown one is 0.
    EXPECT_THROW(fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 7), compiler::RuleError);
    // An unknown watch id, or an unknown strategy, gives 0.
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 8), 0);
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, 999, 1, 1, 0, 0, "ExpressionWatch", 5), 0);

    // One watch alone: published or forgotten without a reload, refused when it does not compile.
    compiler::PublishWatchRule(*db_, 8, "@best_back_price + 1");
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 8), 3.5);
    // A watch that does not compile is refused and leaves the others as they were.
    EXPECT_THROW(compiler::PublishWatchRule(*db_, 9, "1 +"), compiler::RuleError);
    EXPECT_THROW(compiler::CheckWatchRule(*db_, "@no_such_variable"), compiler::RuleError);
    // Publishing over the failed watch 7 replaces it, so it now evaluates to 2.
    compiler::PublishWatchRule(*db_, 7, "2");
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 7), 2);
    compiler::RemoveWatchRule(*db_, 8);
    EXPECT_DOUBLE_EQ(*fun_SqlExpr(*db_, s, 1, 1, 0, 0, "ExpressionWatch", 8), 0);
    // The generated code labels each watch by id.
    EXPECT_NE(compiler::fun_SqlExprCreateCode(*db_).find("watched expression 5"), std::string::npos);
}

// Bets on trade 20: back 25 at 4 and lay 10 at 2. Trade 21 backs and lays 10 each.
TEST_F(Rules, VariableFunctionsEdgeCases) {
    const int64_t s = newStrategy();
    db_->exec(
        "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, ID_Strategy, Status) VALUES (20, 1, 1, 1, 'O'), "
        "(21, 1, 1, 1, 'O');"
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
        "BidType, "
        "Size, Price) VALUES (1, '1', 1, 11, 20, 1, 'LIMIT', 'B', 25, 4), (1, '1', 1, 11, 20, 2, 'LIMIT', "
        "'L', "
        "10, 2), (1, '1', 1, 11, 21, 1, 'LIMIT', 'L', 10, 2), (1, '1', 1, 11, 21, 2, 'LIMIT', 'B', 10, 3)");
    const auto value = [&](const char* expr, int64_t trade, int64_t horse = 1) {
        EXPECT_EQ(compile(s, base().set("price_formula", expr, 1)), "ok") << expr;
        return fun_SqlExpr(*db_, s, 1, horse, trade, 1, "PlacePrice", 0);
    };
    EXPECT_DOUBLE_EQ(*value("@draw_size", 20), 15);
    // The back side has the larger exposure, so the edge price is horse 1's best lay, 2.56.
    EXPECT_DOUBLE_EQ(*value("@edge_price", 20), 2.56);  // back exposure larger: best lay price
    // The back wins 25 × 3 = 75 and the lay loses 10 × 1 = 10, so (75 - 10) / (25 - 10) = 4.33.
    EXPECT_DOUBLE_EQ(*value("@draw_price", 20), 4.33);  // (75 - 10) / (25 - 10)
    EXPECT_DOUBLE_EQ(*value("@draw_size", 21), 0);
    // Trade 21's equal stakes leave a draw size of 0, so the price would divide by zero and is
    // left empty.
    EXPECT_FALSE(value("@draw_price", 21).has_value());  // equal stakes: no price
    EXPECT_DOUBLE_EQ(*value("@weight", 0), 140);
    // 60 kg × 2.2046 is 132.28, truncated to 132; 140 pounds are kept.
    EXPECT_DOUBLE_EQ(*value("@weight", 0, 2), 132);  // 60 kg in pounds, truncated
    db_->exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'weight_in_kilograms'");
    // Checked only when the install script has this setting, since the update above does nothing
    // if the row is absent. In kilograms 140 pounds become 63 after truncation, and 60 kg stay 60.
    if (db_->queryInt("SELECT count(*) FROM tbl_SysCfg WHERE Codice = 'weight_in_kilograms'").value_or(0)) {
        EXPECT_DOUBLE_EQ(*value("@weight", 0), 63);
        EXPECT_DOUBLE_EQ(*value("@weight", 0, 2), 60);
    }
}

}  // namespace
}  // namespace tarvolen::core::strategy
