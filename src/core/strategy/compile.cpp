/*
 * Binds the strategy operations to the real compiler: the two accessors return pointers to
 * sp_parse_Strategy and CompileStrategy, and the clone wrapper passes the former to CloneStrategy.
 */
#include "core/strategy/compile.h"

#include "core/strategy/parser.h"

namespace tarvolen::core::strategy {

StrategyParser DefaultStrategyParser() {
    return &sp_parse_Strategy;
}

StrategyCompiler DefaultStrategyCompiler() {
    return &CompileStrategy;
}

int CloneAndCompileStrategy(db::Connection& db, int64_t strategyId, const LogFn& log, int64_t* newId) {
    return CloneStrategy(db, strategyId, DefaultStrategyParser(), log, newId);
}

}  // namespace tarvolen::core::strategy
