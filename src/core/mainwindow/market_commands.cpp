/*
 * Commands that act on a clicked market and the markets related to it in tbl_Races. EventMarkets
 * and MeetingMarkets collect the markets a command spreads to. flip sets the Abandoned or Excluded
 * flag across them in one transaction, with the clicked market's current value deciding the new
 * one. RecalcReturns zeroes the figures and reruns the engine's returns and booking for each
 * market of the event. RefreshMarket queues two download jobs per market that has an id.
 */
#include "core/mainwindow/market_commands.h"

#include <chrono>
#include <string>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"
#include "core/engine/booking.h"
#include "core/engine/returns.h"

namespace tarvolen::core::mainwindow {

namespace {

// Steps to the end and resets, leaving the cached statement reusable.
std::vector<int64_t> readIds(db::Statement& st) {
    std::vector<int64_t> out;
    while (st.step()) out.push_back(st.getInt64(0));
    st.reset();
    return out;
}

// The local calendar day of a start time kept in UTC ("" when it is no date).
std::string localDay(const std::string& utc) {
    // Text that does not parse gives "", which MeetingMarkets treats as no day. Otherwise the
    // first ten characters of the local time are kept as the date.
    const auto t = db::parseDateTime(utc);
    if (!t) return {};
    return db::formatDateTime(db::utcToLocal(*t)).substr(0, 10);
}

// Sets `column` of `markets` to the opposite of the clicked market's, as 0 or 1.
std::optional<int> flip(db::Connection& db, int64_t raceId, const char* column,
                        std::vector<int64_t> (*markets)(db::Connection&, int64_t), bool clearInputs) {
    db::Transaction tx(db);
    // If the clicked market is missing, this returns nullopt before commit, so nothing is written.
    const auto current =
        db.queryInt(std::string("SELECT ifnull(") + column + ", 0) FROM tbl_Races WHERE ID = ?", raceId);
    if (!current) return std::nullopt;
    // A current value of 1 sets every market to 0; a value of 0 or NULL sets them to 1.
    const int flag = *current != 0 ? 0 : 1;
    const std::string update = std::string("UPDATE tbl_Races SET ") + column + " = ? WHERE ID = ?";
    for (int64_t m : markets(db, raceId)) {
        db.execute(update, flag, m);
        // ExcludeEvent passes true, which also clears every runner's selection and custom values
        // in each affected market.
        if (clearInputs)
            db.execute(
                "UPDATE tbl_Races_Horses_Strategies SET Selected = 0, CustomValue1 = NULL, CustomValue1b = "
                "NULL, "
                "CustomValue2 = NULL, CustomValue2b = NULL WHERE ID_Race = ?",
                m);
    }
    tx.commit();
    return flag;
}

}  // namespace

std::vector<int64_t> EventMarkets(db::Connection& db, int64_t raceId) {
    // ?1 serves both places and is bound once. The market itself is matched by ID even when its
    // EventId is NULL.
    auto& st = db.cached(
        "SELECT ID FROM tbl_Races WHERE ID = ?1 OR EventId = (SELECT EventId FROM tbl_Races WHERE ID = ?1) "
        "ORDER BY ID");
    st.bindAll(raceId);
    return readIds(st);
}

std::vector<int64_t> MeetingMarkets(db::Connection& db, int64_t raceId) {
    std::string course, day;
    {
        auto& st = db.cached("SELECT ifnull(Racecourse, ''), ifnull(Data, '') FROM tbl_Races WHERE ID = ?");
        st.bindAll(raceId);
        if (!st.step()) {
            st.reset();
            return {};
        }
        course = st.getText(0);
        day = localDay(st.getText(1));
        st.reset();
    }
    // With no course or no date, the command covers only the clicked market. A missing row gives
    // an empty list.
    if (course.empty() || day.empty()) return {raceId};
    // Candidates a day either side in UTC; the local day decides.
    const auto t = *db::parseDateTime(day + " 00:00:00");
    // The window runs from 48 hours before to 72 hours after the local midnight, taken as UTC
    // text, so it covers any offset. The localDay test then keeps only the exact day.
    const std::string from = db::formatDateTime(t - std::chrono::hours(48));
    const std::string to = db::formatDateTime(t + std::chrono::hours(72));
    std::vector<int64_t> out;
    auto& st = db.cached(
        "SELECT ID, Data FROM tbl_Races WHERE Racecourse = ? AND Data >= ? AND Data < ? ORDER BY ID");
    st.bindAll(course, from, to);
    while (st.step()) {
        if (localDay(st.getText(1)) == day) out.push_back(st.getInt64(0));
    }
    st.reset();
    return out;
}

std::optional<int> AbandonEvent(db::Connection& db, int64_t raceId) {
    return flip(db, raceId, "Abandoned", EventMarkets, false);
}

std::optional<int> AbandonMeeting(db::Connection& db, int64_t raceId) {
    return flip(db, raceId, "Abandoned", MeetingMarkets, false);
}

std::optional<int> ExcludeEvent(db::Connection& db, int64_t raceId) {
    return flip(db, raceId, "Excluded", EventMarkets, true);
}

int RecalcReturns(db::Connection& db, int64_t raceId) {
    const auto markets = EventMarkets(db, raceId);
    for (int64_t m : markets) {
        // Each market commits on its own, so a failure later on leaves earlier markets already
        // recalculated. The returned count includes every market of the event.
        db::Transaction tx(db);
        db.execute("UPDATE tbl_Races_Strategies SET Liability = 0, profitAndLoss = 0 WHERE ID_Race = ?", m);
        db.execute("UPDATE tbl_Races SET Liability = 0, profitAndLoss = 0 WHERE ID = ?", m);
        engine::sp_CalcReturns(db, m, 0);
        engine::sp_BookRace(db, m, 0);
        engine::sp_BookEvent(db, m);
        tx.commit();
    }
    return static_cast<int>(markets.size());
}

int RefreshMarket(db::Connection& db, int64_t raceId) {
    // One transaction covers all queued jobs.
    db::Transaction tx(db);
    int jobs = 0;
    for (int64_t m : EventMarkets(db, raceId)) {
        const auto id = db.queryText("SELECT BFMarketID_W_J FROM tbl_Races WHERE ID = ?", m);
        // Markets without an id are skipped and add nothing to the count. The book job's parameter
        // is wrapped in double quotes, while the catalogue job's is the bare id.
        if (!id || id->empty()) continue;
        db::QueueJob(db,
                     {.process = "listMarketBookFull", .parameters = "\"" + *id + "\"", .parameters2 = ""});
        db::QueueJob(db, {.process = "listMarketCatalogueRunners", .parameters = *id, .parameters2 = ""});
        jobs += 2;
    }
    tx.commit();
    return jobs;
}

}  // namespace tarvolen::core::mainwindow
