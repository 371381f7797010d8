#pragma once
// The translation of users' T-SQL habits into SQLite for the rule compiler.

#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::strategy::compiler {

struct Translation {
    bool ok = false;
    std::string sql;
    std::string error;
};

// `text` as stored (document escapes decoded first); `textVariables` the variables
// whose values are text.
Translation TranslateUserSql(std::string_view text, const std::vector<std::string>& textVariables);

}  // namespace tarvolen::core::strategy::compiler
