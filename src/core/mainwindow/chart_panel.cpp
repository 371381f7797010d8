/*
 * Keeps the single tbl_SysChart row (ID 1) as a mailbox between the panel and the chart fetcher.
 * RequestChart fills it with the runner and a due-at-once date, and StopChart parks it with market
 * '0'. ChartAnswerReader::take reads an answer only while to_print is 1, decodes it and sets
 * to_print back to 0. The helpers below shape the runner's name and pedigree and store its notes.
 */
#include "core/mainwindow/chart_panel.h"

#include "core/base/base64.h"
#include "core/base/log.h"
#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is never searched again; with
    // an empty `to` it resumes at the same spot.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A request "not yet due" is one whose last answer is recent: this date makes it due at once.
constexpr const char* kDueAtOnce = "2001-01-01 00:00:00.000";

}  // namespace

std::string ChartMarketId(std::string_view exchangeMarketId) {
    // Every occurrence of "1." is removed, so "1.234567" gives "234567".
    return replaceAll(std::string(exchangeMarketId), "1.", "");
}

std::string RequestChart(db::Connection& db, std::string_view exchangeMarketId,
                         std::string_view selectionId) {
    const std::string market = ChartMarketId(exchangeMarketId);
    db::Transaction tx(db);
    db.execute(
        "UPDATE tbl_SysChart SET to_print = 0, last_update = ?, marketId = ?, selectionId = ? WHERE ID = 1",
        kDueAtOnce, market, selectionId);
    tx.commit();
    // Example: selection "5" and market "1.234" give the key "5234".
    return std::string(selectionId) + market;
}

void StopChart(db::Connection& db) {
    db::Transaction tx(db);
    db.execute("UPDATE tbl_SysChart SET marketId = '0' WHERE ID = 1");
    tx.commit();
}

ChartAnswer ChartAnswerReader::take(db::Connection& db, std::string_view currentSelectionId) {
    ChartAnswer answer;
    std::string b64, selection;
    int64_t stored = 0;
    {
        auto& st = db.cached(
            "SELECT ifnull(b64, ''), ifnull(selectionId, ''), ifnull(last_com, 0) FROM tbl_SysChart "
            "WHERE ID = 1 AND to_print = 1");
        // No row with to_print 1 means no answer waits: kind stays None and nothing is
        // acknowledged.
        if (!st.step()) {
            st.reset();
            return answer;
        }
        b64 = st.getText(0);
        selection = st.getText(1);
        stored = st.getInt64(2);
        st.reset();
    }
    // The shown runner's id goes through the same "1." removal before it is compared with the
    // stored selectionId. A mismatch returns before the acknowledgement, leaving to_print at 1 for
    // that runner's own refresh.
    if (selection != ChartMarketId(currentSelectionId)) {
        answer.kind = ChartAnswer::Kind::OtherRunner;
        return answer;
    }
    try {
        // An empty text is sent down the same path as bad Base64, so it counts as undecodable and
        // is acknowledged.
        if (b64.empty()) throw Base64Error("the answer is empty");
        answer.bytes = Base64Decode(b64);
        answer.kind = ChartAnswer::Kind::Image;
    } catch (const Base64Error& e) {
        answer.kind = ChartAnswer::Kind::Undecodable;
        // last_com tells stored answers apart, so refreshing over the same bad answer logs it only
        // once.
        if (loggedAnswer_ != stored) {
            loggedAnswer_ = stored;
            core::WriteLog(std::string("ERROR: the chart of runner ") + selection +
                           " cannot be shown: " + e.what());
        }
    }
    // Only the answer read is acknowledged: a newer one stored meanwhile stays to be shown.
    db::Transaction tx(db);
    db.execute("UPDATE tbl_SysChart SET to_print = 0 WHERE ID = 1 AND ifnull(last_com, 0) = ?", stored);
    tx.commit();
    return answer;
}

std::string ChartRunnerName(std::string_view runnerCell) {
    // Without a "|" find gives npos and the whole cell is kept; "Star|12" gives "Star".
    return std::string(runnerCell.substr(0, runnerCell.find('|')));
}

std::string ChartPedigree(std::string_view pedigree) {
    // The empty parts go whether the blanks were already closed up or not.
    std::string text = replaceAll(std::string(pedigree), "() - () [()]", "");
    text = replaceAll(std::move(text), " )", ")");
    text = replaceAll(std::move(text), " (", "(");
    return replaceAll(std::move(text), "() - () [()]", "");
}

bool SaveRunnerNote(db::Connection& db, int64_t horseId, std::string_view note) {
    db::Transaction tx(db);
    db.execute("UPDATE tbl_Horses SET HorseNotes = ? WHERE ID = ?", note, horseId);
    // Returns before the commit when no horse row was updated, so the markets' rows are left
    // alone.
    if (db.changes() == 0) return false;
    db.execute("UPDATE tbl_Races_Horses SET RunnerNotes = ? WHERE ID_Horse = ?", note, horseId);
    tx.commit();
    return true;
}

}  // namespace tarvolen::core::mainwindow
