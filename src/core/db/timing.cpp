/*
 * Records per-tag call counts and durations in tbl_SysTiming; each entry point first checks the
 * timing_enabled setting. sp_TimingStart stores a start stamp in the tag's row. sp_TimingStop
 * reads that stamp back, adds the elapsed milliseconds to the count and total, and recomputes the
 * mean. sp_TimStop records the same figures from a start time its caller passes, with no stored
 * stamp. Tags are cut to 100 characters, so tags that differ only after that share one row.
 */
#include "core/db/timing.h"

#include <string>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"

namespace tarvolen::core::db {

namespace {

// The tags are up to 100 characters, as the procedures take them.
std::string tag(std::string_view proc) {
    return std::string(proc.substr(0, 100));
}

// A null clock means the program clock.
const Clock& pick(const Clock* clock) {
    return clock ? *clock : Clock::program();
}

void timingStop(db::Connection& db, std::string_view proc, const Clock* clock);

}  // namespace

bool TimingEnabled(db::Connection& db) {
    // A missing setting counts as 0, so timing is off.
    return db::fun_GetCfgInt(db, "timing_enabled").value_or(0) == 1;
}

void sp_TimingStart(db::Connection& db, std::string_view proc, const Clock* clock) {
    if (!TimingEnabled(db)) return;
    std::string now = JobTimestamp(pick(clock).now());
    try {
        db::Transaction tx(db);
        // An existing row keeps its counters; only its start stamp moves to now.
        db.execute(
            "INSERT INTO tbl_SysTiming (ProcedureName, Datestamp, Counter, TotMSec, MMsec) VALUES (?, ?, 0, "
            "0, "
            "0) "
            "ON CONFLICT (ProcedureName) DO UPDATE SET Datestamp = excluded.Datestamp",
            tag(proc), now);
        tx.commit();
    } catch (const DbBusy&) {
        // A window's measurement while another connection holds the database: dropped, the window goes on.
    }
}

void sp_TimingStop(db::Connection& db, std::string_view proc, const Clock* clock) {
    if (!TimingEnabled(db)) return;
    try {
        timingStop(db, proc, clock);
    } catch (const DbBusy&) {
        // As above: the measurement is dropped.
    }
}

namespace {
void timingStop(db::Connection& db, std::string_view proc, const Clock* clock) {
    db::Transaction tx(db);
    auto start = db.queryText("SELECT Datestamp FROM tbl_SysTiming WHERE ProcedureName = ?", tag(proc));
    // Without a start row, or with a stamp that does not parse, nothing is recorded.
    if (!start) return;
    auto t0 = ParseJobTimestamp(*start);
    if (!t0) return;
    int64_t ms = MillisBetween(*t0, pick(clock).now());
    db.execute(
        "UPDATE tbl_SysTiming SET Counter = ifnull(Counter, 0) + 1, TotMSec = ifnull(TotMSec, 0) + ?, "
        "LastMsec = ? "
        "WHERE ProcedureName = ?",
        ms, ms, tag(proc));
    // The mean is recomputed after the counters change; for example, a total of 300 over 3 calls
    // gives 100. The Counter > 0 guard avoids dividing by zero.
    db.execute("UPDATE tbl_SysTiming SET MMsec = TotMSec / Counter WHERE ProcedureName = ? AND Counter > 0",
               tag(proc));
    tx.commit();
}
}  // namespace

void sp_TimStop(db::Connection& db, std::string_view usp_proc,
                std::chrono::system_clock::time_point datestart, const Clock* clock) {
    if (!TimingEnabled(db)) return;
    auto now = pick(clock).now();
    int64_t ms = MillisBetween(datestart, now);
    // Two first measurements of a tag at once meet the unique index: the loser
    // finds the row the winner made and records into it.
    db::Transaction tx(db);
    // Unlike the two calls above, a DbBusy here is not caught and reaches the caller.
    db.execute(
        "INSERT INTO tbl_SysTiming (ProcedureName, Datestamp, Counter, TotMSec, MMsec) VALUES (?, ?, 0, 0, "
        "0) "
        "ON CONFLICT (ProcedureName) DO NOTHING",
        tag(usp_proc), JobTimestamp(now));
    db.execute(
        "UPDATE tbl_SysTiming SET Counter = ifnull(Counter, 0) + 1, TotMSec = ifnull(TotMSec, 0) + ?, "
        "LastMsec = ? "
        "WHERE ProcedureName = ?",
        ms, ms, tag(usp_proc));
    db.execute("UPDATE tbl_SysTiming SET MMsec = TotMSec / Counter WHERE ProcedureName = ? AND Counter > 0",
               tag(usp_proc));
    tx.commit();
}

}  // namespace tarvolen::core::db
