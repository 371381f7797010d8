#pragma once
// The strategy operations wired to the real compiler. The document layer takes the
// compiler as an argument (compiler_seam.h) so that it depends on nothing of it;
// callers that want the real compile (the start-up import, the editor, the copy
// command) take it from here.

#include <cstdint>

#include "core/strategy/compiler_seam.h"
#include "core/strategy/store.h"

namespace tarvolen::core::strategy {

// sp_parse_Strategy: compiles the document stored in a strategy's row.
StrategyParser DefaultStrategyParser();

// CompileStrategy: stores a document in a strategy's row and compiles it ("ok" or the
// compiler's error text). This is what the start-up import of the delivered strategies
// takes as its compiler.
StrategyCompiler DefaultStrategyCompiler();

// CloneStrategy with the real compile of the copy.
int CloneAndCompileStrategy(db::Connection& db, int64_t strategyId, const LogFn& log,
                            int64_t* newId = nullptr);

}  // namespace tarvolen::core::strategy
