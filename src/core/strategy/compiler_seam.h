#pragma once
// Where the strategy document meets the strategy compiler. The compiler lives apart;
// the operations here receive it as a function so they neither depend on it nor run
// without it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::strategy {

// Fills a stored strategy's name, group, compiled columns and step rows from the
// document in its row, and regenerates the rule functions (sp_parse_Strategy).
// Throws on failure; the message is the compiler's error text.
using StrategyParser = std::function<void(db::Connection& db, int64_t strategyId)>;

// Stores `document` in the strategy's row and compiles it (CompileStrategy): "ok" or the
// compiler's error text; never throws.
using StrategyCompiler =
    std::function<std::string(db::Connection& db, std::string_view document, int64_t strategyId)>;

}  // namespace tarvolen::core::strategy
