/*
 * Reads and changes the strategy table for the editor: the labelled strategy list, the market
 * types offered, and the compile path. CompileFromEditor creates the row of a new strategy,
 * compiles the edited text and, on failure, recompiles the last compiled text or switches the
 * strategy off through DeactivateStrategy. CompileRefusal reports from the row's flags whether a
 * compile may go ahead.
 */
#include "core/strategy/editor_store.h"

#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/strategy/editor_view.h"

namespace tarvolen::core::strategy::editor {
namespace {

constexpr std::string_view kSelectStrategies = "SELECT ID, Descr FROM tbl_Strategies ORDER BY Descr, ID";
constexpr std::string_view kInsertStrategy = "INSERT INTO tbl_Strategies (Descr) VALUES (?)";
constexpr std::string_view kStrategyState =
    "SELECT ifnull(ResetStatus, 0), ifnull(Deleted, 0) FROM tbl_Strategies WHERE ID = ?";

}  // namespace

// Rows come sorted by description, then by ID; ID 7 with "Evening" gives the label "7) Evening".
std::vector<StrategyEntry> ReadStrategyList(db::Connection& db) {
    std::vector<StrategyEntry> out;
    auto st = db.prepare(kSelectStrategies);
    while (st.step()) {
        const int64_t id = st.getInt64(0);
        out.push_back({id, std::to_string(id) + ") " + st.getText(1)});
    }
    return out;
}

std::vector<std::string> OfferedMarketTypes(db::Connection& db, const std::vector<std::string>& eventTypes) {
    std::string selection;
    // Event types are joined with commas, so {"1","7"} gives "1,7".
    for (const auto& e : eventTypes) selection += (selection.empty() ? "" : ",") + e;
    const ListQuery q = MarketTypesQuery(selection);
    std::vector<std::string> codes;
    if (q.sql.empty()) return codes;
    // Only the query's code column is read; ":selection" is bound to "All" first, and the query's
    // own parameters are bound after it.
    auto st = db.prepare("SELECT code FROM (" + q.sql + ")");
    st.bind(":selection", std::string_view("All"));
    for (const auto& [name, value] : q.parameters) st.bind(name, value);
    while (st.step()) codes.push_back(st.getText(0));
    return codes;
}

void HideResidentNotice(db::Connection& db) {
    db::SetCfgNum(db, "hide_info_01", 1);
}

std::string GuiVersionStamp(std::string_view version) {
    auto number = [](std::string_view part) {
        size_t i = 0;
        while (i + 1 < part.size() && part[i] == '0') ++i;  // plain decimal: no leading zeros
        return std::string(part.substr(i));
    };
    // Keeps the first two dotted parts with leading zeros stripped: "03.07.2" gives "3.7", and "5"
    // or "5." gives "5.0".
    const size_t dot = version.find('.');
    const std::string_view major = version.substr(0, dot);
    std::string_view minor = dot == std::string_view::npos ? std::string_view("0") : version.substr(dot + 1);
    minor = minor.substr(0, minor.find('.'));
    return number(major) + "." + number(minor.empty() ? std::string_view("0") : minor);
}

std::optional<std::string> CompileRefusal(db::Connection& db, int64_t strategyId) {
    auto& st = db.cached(kStrategyState);
    st.bindAll(strategyId);
    // The cached statement is reset on each path so it can be bound again. A missing row, a
    // deletion and a running reset refuse in that order.
    if (!st.step()) {
        st.reset();
        return "The strategy " + std::to_string(strategyId) + " no longer exists: it cannot be compiled.";
    }
    const int64_t resetStatus = st.getInt64(0), deleted = st.getInt64(1);
    st.reset();
    if (deleted != 0)
        return "The strategy " + std::to_string(strategyId) + " has been deleted: it cannot be compiled.";
    if (resetStatus != 0)
        return "The strategy " + std::to_string(strategyId) +
               " is being reset. Compile it again once the reset has finished.";
    return std::nullopt;
}

void DeactivateStrategy(db::Connection& db, int64_t strategyId) {
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Strategies SET Active = 0 WHERE ID = ?", strategyId);
    db.execute("UPDATE tbl_Strategies_defs SET Active = 0 WHERE ID_Strategy = ?", strategyId);
    tx.commit();
}

CompileOutcome CompileFromEditor(db::Connection& db, const EditorCompile& request,
                                 const StrategyCompiler& compile, const FillStrategy& fill) {
    CompileOutcome out;
    out.strategyId = request.strategyId;
    // An ID of 0 means no row yet: the row is created from the name, and `fill` runs on the new ID
    // before compiling.
    if (out.strategyId == 0) {
        // The new row's id is its own insert's, whatever else is inserted meanwhile.
        db.execute(kInsertStrategy, request.name);
        out.strategyId = db.lastInsertRowId();
        if (fill) fill(db, out.strategyId);
    }
    const std::string r = compile(db, request.document, out.strategyId);
    if (r == "ok") {
        out.compiled = true;
        return out;
    }
    // The error is returned even when the restore below succeeds.
    out.error = r;
    if (request.lastCompiled.empty()) {
        // Never compiled: no working version to go back to. The edited text stays stored so a
        // corrected compile finds it; the strategy stays off and has no rules.
        DeactivateStrategy(db, out.strategyId);
        return out;
    }
    // If recompiling the last compiled text fails as well, the strategy is switched off and that
    // second error goes into restoreError.
    const std::string r2 = compile(db, request.lastCompiled, out.strategyId);
    if (r2 != "ok") {
        DeactivateStrategy(db, out.strategyId);
        out.restoreError = r2;
    }
    return out;
}

std::string RestoreLastCompiled(db::Connection& db, std::string_view lastCompiled, int64_t strategyId,
                                const StrategyCompiler& compile) {
    const std::string r = compile(db, lastCompiled, strategyId);
    if (r != "ok") DeactivateStrategy(db, strategyId);
    return r;
}

}  // namespace tarvolen::core::strategy::editor
