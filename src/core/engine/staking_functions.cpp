// The staking plans as SQL functions: each reads the strategy's history on the
// calling statement's own connection and hands it to the plan's arithmetic
// (staking.cpp). A failure (a plan out of its range, a missing capital
// expression) is an SQL error that the engine records in the strategy's error text.

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/money_math.h"
#include "core/engine/staking.h"

namespace tarvolen::core::engine {

namespace {

// Runs `sql` with integer parameters on the connection of the calling
// statement, calling `row` for every row. Throws std::runtime_error.
void eachRow(sqlite3* db, const char* sql, std::initializer_list<int64_t> params,
             const std::function<void(sqlite3_stmt*)>& row) {
    // Prepares afresh on each call and binds the parameters as ?1, ?2, ... in the order given.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        const std::string msg = sqlite3_errmsg(db);
        // After a failed prepare st is null, and finalizing null does nothing.
        sqlite3_finalize(st);
        throw std::runtime_error(msg);
    }
    int i = 1;
    for (int64_t p : params) sqlite3_bind_int64(st, i++, p);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
    // The message is read before finalize, so it still belongs to the last step.
    const std::string msg = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    // Any end other than SQLITE_DONE is an error; answer turns the thrown message into the SQL
    // error.
    if (rc != SQLITE_DONE) throw std::runtime_error(msg);
}

Decimal colDec(sqlite3_stmt* st, int i) {
    // A NULL column reads as 0.
    return sqlite3_column_type(st, i) == SQLITE_NULL ? Decimal()
                                                     : Decimal::fromDouble(sqlite3_column_double(st, i));
}

// NetProfit of the strategy's current-cycle settled trades, live and archived, in trade order.
std::vector<Decimal> cycleProfits(sqlite3* db, int64_t strategy) {
    std::vector<Decimal> out;
    // Trades are taken from the live table, and from the archive only when their ID is not live,
    // so a trade present in both counts once. NumReset 0 marks the current cycle; the ID order
    // gives the order that the plans replay.
    eachRow(
        db,
        "SELECT NetProfit FROM (SELECT ID, ID_Strategy, NetProfit, Status, Deleted, NumReset FROM tbl_Trades "
        "UNION ALL SELECT ID, ID_Strategy, NetProfit, Status, Deleted, NumReset FROM tbl_Trades_old "
        "WHERE ID NOT IN (SELECT ID FROM tbl_Trades)) "
        "WHERE ID_Strategy = ?1 AND Status = 'S' AND ifnull(Deleted, 0) = 0 AND ifnull(NumReset, 0) = 0 "
        "AND ifnull(NetProfit, 0) <> 0 ORDER BY ID",
        {strategy}, [&](sqlite3_stmt* st) { out.push_back(colDec(st, 0)); });
    return out;
}

std::vector<Decimal> resetResults(sqlite3* db, int64_t strategy) {
    std::vector<Decimal> out;
    eachRow(db,
            "SELECT PL FROM tbl_Strategies_History WHERE ID_Strategy = ?1 AND ifnull(PL, 0) <> 0 ORDER BY ID",
            {strategy}, [&](sqlite3_stmt* st) { out.push_back(colDec(st, 0)); });
    return out;
}

std::optional<LastArchivedBet> lastArchivedBet(sqlite3* db, int64_t strategy) {
    std::optional<LastArchivedBet> out;
    // LIMIT 1 means the callback runs at most once, and it is absent when the strategy has no
    // archived bet in the cycle; nulls in either size count as 0.
    eachRow(db,
            "SELECT ifnull(b.RequiredSize, 0) - ifnull(b.Size, 0), b.ProfitLoss FROM tbl_Bets_old b "
            "JOIN tbl_Trades_old t ON t.ID = b.ID_Trade "
            "WHERE b.ID_Strategy = ?1 AND ifnull(b.Status, '') <> 'C' AND ifnull(t.NumReset, 0) = 0 "
            "ORDER BY b.Data DESC, b.ID DESC LIMIT 1",
            {strategy}, [&](sqlite3_stmt* st) {
                LastArchivedBet b;
                b.remainder = colDec(st, 0);
                // A NULL ProfitLoss stays unset, so the plans treat the bet as not yet settled.
                if (sqlite3_column_type(st, 1) != SQLITE_NULL) b.profitLoss = colDec(st, 1);
                out = b;
            });
    return out;
}

// The strategy's capital expression, evaluated by the rule functions.
Decimal capitalOf(sqlite3* db, int64_t strategy) {
    std::optional<Decimal> v;
    // Evaluated by another SQL function on the same connection; a NULL result or no row gives 0.
    eachRow(db, "SELECT fun_SqlExpr(?1, 0, 0, 0, 0, 'capital', 0)", {strategy}, [&](sqlite3_stmt* st) {
        if (sqlite3_column_type(st, 0) != SQLITE_NULL) v = colDec(st, 0);
    });
    return v.value_or(Decimal());
}

Decimal feeFactor(sqlite3* db) {
    Decimal v;
    // A NULL setting reads as 0, which means no fee.
    eachRow(db, "SELECT fun_GetCfgDbl('bf_fee_discount')", {}, [&](sqlite3_stmt* st) { v = colDec(st, 0); });
    return v;
}

// Each wrapper checks this first, so a NULL argument yields NULL without reading any history.
bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}
Decimal argDec(sqlite3_value* v) {
    return Decimal::fromDouble(sqlite3_value_double(v));
}
int64_t argInt(sqlite3_value* v) {
    return sqlite3_value_int64(v);
}
std::string argText(sqlite3_value* v) {
    // Text is fetched before the byte count, as SQLite requires, so the count matches the
    // converted text; a NULL pointer gives an empty string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return t ? std::string(t, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string();
}

// Calls `body` and turns what it returns or throws into the SQL result.
void answer(sqlite3_context* ctx, const std::function<std::optional<Decimal>()>& body) {
    // A nullopt result becomes NULL, as yankeeStake returns for an event count outside 3..5.
    try {
        const auto v = body();
        if (v)
            sqlite3_result_double(ctx, v->toDouble());
        else
            sqlite3_result_null(ctx);
    } catch (const std::domain_error&) {
        // The plan divides by zero (a price of 1, for instance): no stake, no bet,
        // rather than an error that stops the strategy.
        sqlite3_result_null(ctx);
    } catch (const std::exception& e) {
        // This comes after the domain_error handler, which is itself a std::exception; in the
        // other order, a division by zero would become an error.
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

void sqlMasanielloFactor(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&] { return fn_Masaniello_Factor(argDec(argv[0]), argDec(argv[1]), argDec(argv[2])); });
}

void sqlMasanielloSubSize(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&] { return fn_Masaniello_SubSize(argDec(argv[0]), argDec(argv[1]), argDec(argv[2])); });
}

// fn_MasanielloSize(strategy, capital, win events, total events, price, side, skip last)
void sqlMasanielloSize(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&]() -> std::optional<Decimal> {
        // History is read on the calling connection, so it sees that connection's uncommitted
        // writes in the same transaction.
        sqlite3* db = sqlite3_context_db_handle(ctx);
        const int64_t strategy = argInt(argv[0]);
        const std::string side = argText(argv[5]);
        // Side "l" or "L" means lay and any other side means back; a non-zero seventh argument
        // sets skipLast.
        return masanielloStake(argDec(argv[1]), static_cast<int>(argInt(argv[2])),
                               static_cast<int>(argInt(argv[3])), argDec(argv[4]), side == "l" || side == "L",
                               argInt(argv[6]) != 0, lastArchivedBet(db, strategy),
                               cycleProfits(db, strategy));
    });
}

// fn_AlembertSize(strategy, unit value, current price, side)
void sqlAlembertSize(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&]() -> std::optional<Decimal> {
        sqlite3* db = sqlite3_context_db_handle(ctx);
        const int64_t strategy = argInt(argv[0]);
        const std::string side = argText(argv[3]);
        // Only "b" or "B" is treated as back; any other side leaves the stake unscaled by price.
        return alembertStake(capitalOf(db, strategy), feeFactor(db), argDec(argv[1]), argDec(argv[2]),
                             side == "b" || side == "B", cycleProfits(db, strategy));
    });
}

void sqlFibonacci(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&] { return fibonacci(static_cast<int>(argInt(argv[0]))); });
}

void sqlFlexiFibo(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&] { return flexiFibo(resetResults(sqlite3_context_db_handle(ctx), argInt(argv[0]))); });
}

void sqlLabouchereSize(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&] { return labouchere(resetResults(sqlite3_context_db_handle(ctx), argInt(argv[0]))); });
}

// fn_CustomProgression(strategy, amounts, chase)
void sqlCustomProgression(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&]() -> std::optional<Decimal> {
        sqlite3* db = sqlite3_context_db_handle(ctx);
        const int64_t strategy = argInt(argv[0]);
        // If the strategy row is missing, both rows stay 0 and the first amount is used.
        int winRow = 0, loseRow = 0;
        eachRow(
            db,
            "SELECT ifnull(Win_Row_Trades, 0), ifnull(Lose_Row_Trades, 0) FROM tbl_Strategies WHERE ID = ?1",
            {strategy}, [&](sqlite3_stmt* st) {
                winRow = sqlite3_column_int(st, 0);
                loseRow = sqlite3_column_int(st, 1);
            });
        return customProgression(argText(argv[1]), argText(argv[2]), lastArchivedBet(db, strategy), winRow,
                                 loseRow);
    });
}

// fn_YankeeSize(strategy, events, unit stake)
void sqlYankeeSize(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    answer(ctx, [&] {
        // The unit stake is rounded to cents before it enters the combinations.
        return yankeeStake(static_cast<int>(argInt(argv[1])), argDec(argv[2]).round(2),
                           cycleProfits(sqlite3_context_db_handle(ctx), argInt(argv[0])));
    });
}

}  // namespace

void registerStakingFunctions(sqlite3* db) {
    struct Fn {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
        // Only the functions of their arguments alone are marked deterministic; the others read
        // tables whose contents change between calls.
        bool deterministic;
    } fns[] = {
        {"fn_Masaniello_Factor", 3, sqlMasanielloFactor, true},
        {"fn_Masaniello_SubSize", 3, sqlMasanielloSubSize, true},
        {"fn_MasanielloSize", 7, sqlMasanielloSize, false},
        {"fn_AlembertSize", 4, sqlAlembertSize, false},
        {"fn_Fibonacci", 1, sqlFibonacci, true},
        {"fn_FlexiFibo", 1, sqlFlexiFibo, false},
        {"fn_LabouchereSize", 1, sqlLabouchereSize, false},
        {"fn_CustomProgression", 3, sqlCustomProgression, false},
        {"fn_YankeeSize", 3, sqlYankeeSize, false},
    };
    for (const auto& f : fns) {
        // Each function is a plain scalar with no user data, no aggregate callbacks and no
        // destructor; it must be registered on every connection that evaluates stake expressions.
        sqlite3_create_function_v2(db, f.name, f.args,
                                   SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0), nullptr, f.fn,
                                   nullptr, nullptr, nullptr);
    }
}

}  // namespace tarvolen::core::engine
