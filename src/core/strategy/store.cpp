/*
 * Reads and writes strategy documents kept in tbl_Strategies through a db::Connection: reads of
 * one column by id, a name test that ignores case and trailing blanks, copying a strategy inside
 * one transaction before handing the copy to a compiler the caller supplies, and writing documents
 * to files singly or for every row. The single reads and the copy use the connection's cached
 * statements, and each statement is reset once its row is read. Failures surface as exceptions,
 * except in CloneStrategy, which turns them into a logged line and a 0 result.
 */
#include "core/strategy/store.h"

#include <stdexcept>

#include "core/db/connection.h"
#include "core/strategy/document.h"
#include "core/strategy/files.h"

namespace tarvolen::core::strategy {
namespace {

constexpr std::string_view kSelectName = "SELECT Descr FROM tbl_Strategies WHERE ID = ?";
constexpr std::string_view kSelectDocument = "SELECT Xml FROM tbl_Strategies WHERE ID = ?";
constexpr std::string_view kSelectForCopy = "SELECT Descr, Code, Xml FROM tbl_Strategies WHERE ID = ?";
// Names compare as the database compares them: without regard to case or trailing blanks.
constexpr std::string_view kCountNamedOther =
    "SELECT count(ID) FROM tbl_Strategies WHERE ID <> ? AND rtrim(Descr) = rtrim(?) COLLATE NOCASE";
constexpr std::string_view kInsertCopy = "INSERT INTO tbl_Strategies (Descr, Xml) VALUES (?, ?)";
constexpr std::string_view kSelectAll = "SELECT Descr, Xml FROM tbl_Strategies ORDER BY ID";

}  // namespace

std::optional<std::string> ReadStrategyName(db::Connection& db, int64_t strategyId) {
    auto& st = db.cached(kSelectName);
    st.bindAll(strategyId);
    // Reset before returning, so no read snapshot stays open on the connection.
    std::optional<std::string> value = st.step() ? std::optional<std::string>(st.getText(0)) : std::nullopt;
    st.reset();
    return value;
}

std::optional<std::string> ReadStrategyDocument(db::Connection& db, int64_t strategyId) {
    auto& st = db.cached(kSelectDocument);
    st.bindAll(strategyId);
    // Reset before returning, so no read snapshot stays open on the connection.
    std::optional<std::string> value = st.step() ? std::optional<std::string>(st.getText(0)) : std::nullopt;
    st.reset();
    return value;
}

bool IsStrategyNameTaken(db::Connection& db, std::string_view name, int64_t idStrategy) {
    // A strategy not stored yet (id 0) excludes no row: ids start at 1.
    return db.queryInt(kCountNamedOther, idStrategy, name).value_or(0) > 0;
}

int CloneStrategy(db::Connection& db, int64_t strategyId, const StrategyParser& parse, const LogFn& log,
                  int64_t* newId) {
    // Everything up to and including the compile, a missing compiler among it, ends in one of the
    // two catches below, so the function reports failure as 0 instead of throwing.
    try {
        int64_t copyId = 0;
        {
            // The name test and the insert in one transaction: two copies never share a name.
            db::Transaction tx(db);
            auto& st = db.cached(kSelectForCopy);
            st.bindAll(strategyId);
            if (!st.step()) throw std::runtime_error("No strategy with the id " + std::to_string(strategyId));
            const std::string name = st.getText(0);
            const std::string document = st.getText(2);
            // Reset before CopyName runs its own queries on the same connection.
            st.reset();
            // The callback tests each candidate against every stored row, because id 0 excludes
            // none; an empty result ends the copy before anything is inserted.
            const auto copyName = CopyName(
                name, [&](const std::string& candidate) { return IsStrategyNameTaken(db, candidate, 0); });
            if (!copyName) throw std::runtime_error("No free name for a copy of " + name);
            // The copy's document carries its new name, so its compile names the row alike.
            db.execute(kInsertCopy, *copyName, SetAttrValue(document, *copyName, "name", 0));
            // Read right after the insert, while it is the connection's most recent one.
            copyId = db.lastInsertRowId();
            tx.commit();
        }
        // newId is filled as soon as the row is committed, so the caller learns the copy's id even
        // when the compile below fails.
        if (newId) *newId = copyId;
        // Checked after the commit: with no compiler the copy stays stored uncompiled and the call
        // returns 0.
        if (!parse) throw std::runtime_error("The strategy compiler is not available");
        parse(db, copyId);
        return 1;
    } catch (const db::DbError& e) {
        // Database errors keep their own code in the log line; any other exception is logged with
        // code 0.
        if (log) log("ERROR: " + std::to_string(e.code()) + " " + e.what());
    } catch (const std::exception& e) {
        if (log) log(std::string("ERROR: 0 ") + e.what());
    }
    return 0;
}

void ExportStrategyToFile(db::Connection& db, int64_t strategyId, const std::filesystem::path& file) {
    const auto document = ReadStrategyDocument(db, strategyId);
    if (!document) throw std::runtime_error("No strategy with the id " + std::to_string(strategyId));
    WriteStrategyFile(file, *document);
}

std::optional<std::string> ProposedExportName(db::Connection& db, int64_t strategyId) {
    const auto name = ReadStrategyName(db, strategyId);
    if (!name) return std::nullopt;
    return ExportFileName(*name);
}

std::optional<std::filesystem::path> ExportStrategyFile(db::Connection& db, int64_t strategyId,
                                                        const std::filesystem::path& chosen,
                                                        const std::function<bool()>& confirmOverwrite) {
    const std::filesystem::path file = WithXmlExtension(chosen);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // An existing file is replaced only when a confirmOverwrite callback is given and returns
    // true; an empty callback counts as declining.
    const bool write = !exists || (confirmOverwrite && confirmOverwrite());
    if (write) ExportStrategyToFile(db, strategyId, file);
    // Reached after a successful export and also when the user declined; a throwing export skips
    // it.
    SetStrategyFilePath(file.parent_path());
    if (!write) return std::nullopt;
    return file;
}

SaveAllResult SaveAllStrategies(db::Connection& db, const std::filesystem::path& folder) {
    SaveAllResult result;
    // A statement of its own rather than a cached one, stepped over every row while the files are
    // written.
    auto st = db.prepare(kSelectAll);
    while (st.step()) {
        const std::string document = st.getText(1);
        const std::filesystem::path file = folder / ExportFileName(st.getText(0));
        std::error_code ec;
        // A document of blanks only counts as missing and is skipped before its file is even
        // looked for.
        if (TrimBlanks(document).empty()) {
            ++result.skipped;
            continue;
        }
        const bool exists = std::filesystem::exists(file, ec);
        // A target whose existence cannot be checked ends the run; files written for earlier rows
        // stay.
        if (ec) throw std::runtime_error(file.string() + ": " + ec.message());
        if (exists) {
            ++result.existing;
            continue;
        }
        WriteStrategyFile(file, document);
        ++result.written;
    }
    return result;
}

std::string SaveAllMessage(const SaveAllResult& result) {
    // Otherwise, for example, written 3, existing 1 and skipped 2 give "4 of 6 strategies have
    // been saved to the default folder; 2 skipped ...".
    if (result.skipped == 0) return "All strategies have been saved to the default folder.";
    const int saved = result.written + result.existing;
    return std::to_string(saved) + " of " + std::to_string(saved + result.skipped) +
           " strategies have been saved to the default folder; " + std::to_string(result.skipped) +
           " skipped (the strategy has no document).";
}

}  // namespace tarvolen::core::strategy
