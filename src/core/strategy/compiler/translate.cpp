#include "core/strategy/compiler/translate.h"

#include "core/db/tsql_rewriter.h"
#include "core/strategy/document.h"

namespace tarvolen::core::strategy::compiler {

// The stored text keeps the document's escapes (`&lt;`, `&gt;`, `&quot;`); they are
// decoded first, then the T-SQL habits are rewritten for SQLite.
Translation TranslateUserSql(std::string_view stored, const std::vector<std::string>& textVariables) {
    const auto r = db::rewriteTsql(UnescapeValue(stored), textVariables);
    return Translation{r.ok, r.sql, r.error};
}

}  // namespace tarvolen::core::strategy::compiler
