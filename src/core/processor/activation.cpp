#include "core/processor/activation.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "core/processor/group_writer.h"
#include "core/processor/job_error_log.h"
#include "core/processor/processor.h"

namespace tarvolen::core::processor {

namespace {

bool isChange(const std::string& process) {
    return equalsNoCase(process, "cancelOrders") || equalsNoCase(process, "replaceOrders");
}

std::mutex gChangeFailedMutex;
ChangeFailedHook& changeFailedHook() {
    static ChangeFailedHook hook;
    return hook;
}

// The closing of the run and the activation's books (steps 4 to 9). `sentUnder`: the session
// the run's last exchange call carried.
void book(db::Connection& c, const Clock& clock, const Delivery& job, TimePoint now,
          std::chrono::milliseconds retryDelay, bool counted,
          const std::function<std::optional<ClosedJobRow>(db::Connection&)>& closing,
          const std::string& error, bool busy, std::optional<uint64_t> sentUnder) {
    if (!counted) {
        c.execute("UPDATE tbl_SysRetrieve2 SET attempts = ifnull(attempts, 0) + 1, Started = ? WHERE ID = ?",
                  JobTimestamp(now), job.id);
    }
    std::optional<ClosedJobRow> row;
    if (closing) row = closing(c);
    if (!error.empty()) {
        row.reset();  // the error update below changes the row
        // A run that ended in an error is closed as failure: nothing else would ever
        // close it (a closed job is not taken again, a retry is a new row), and an
        // open row would stand in the monitor's counts until the cleaning deletes it.
        c.execute(
            "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR', "
            "note = ifnull(note, '') || ' ' || ? WHERE ID = ?",
            EscapeInvalidUtf8(error), job.id);
        // SQLite's busy error stands where a deadlock was reported.
        if (busy && !db::fun_GetCfgStr(c, "instrumentation_key").value_or("").empty()) {
            db::QueueJob(c, {.process = "TrackEvent", .parameters = "Deadlock"});
        }
    }
    if (!row) {
        static const std::string sql =
            std::string("SELECT ") + kClosedJobColumns + " FROM tbl_SysRetrieve2 WHERE ID = ?";
        auto& st = c.cached(sql);
        st.bind(1, job.id);
        if (st.step()) row = ReadClosedJobRow(st);
        st.reset();
        if (!row) return;  // deleted while it ran
    }
    const std::string& process = row->process;
    const std::optional<int64_t> result = row->result;
    const std::string& resultTxt = row->resultTxt;
    const int64_t attempts = row->attempts;
    const int64_t maxAttempts = row->maxAttempts;
    const std::optional<int64_t> namedQueue = row->queue;
    const std::optional<int64_t> priority = row->priority;
    const auto& p1 = row->parameters;
    const auto& p2 = row->parameters2;
    const auto& p3 = row->parameters3;
    const auto& datestamp = row->datestamp;
    const int64_t msNet = row->msNet;

    // 5: throttled.
    if (resultTxt == "EXCEEDED_THROTTLE") {
        c.execute("UPDATE tbl_SysRetrieve2 SET result = 0, result_txt = 'exceeded_throttle' WHERE ID = ?",
                  job.id);
    }
    // 6: consecutive network failures.
    if (!equalsNoCase(process, "sp_main") && !equalsNoCase(process, "trigbet") &&
        !equalsNoCase(process, "getTimeFormSilk")) {
        if (startsWithNoCase(resultTxt, "ERROR")) {
            db::AddCfgNum(c, "timeouts", 1);
        } else {
            db::SetCfgNum(c, "timeouts", 0);
        }
    }
    // 7: consecutive refusals for lack of funds, and the least money one of them asked of the
    // funds to bet (the account's funds read later are measured against it), kept for as long
    // as the count runs.
    if (equalsNoCase(process, "placeOrders")) {
        if (equalsNoCase(resultTxt, "INSUFFICIENT_FUNDS")) {
            db::AddCfgNum(c, "nofunds", 1);
            if (row->fundsAsked) db::LowerCfgNum(c, "nofunds_stake", *row->fundsAsked);
        } else {
            db::SetCfgNum(c, "nofunds", 0);
            db::SetCfgNum(c, "nofunds_stake", std::nullopt);
        }
    }
    // 8: session lost (under the current session: no retry, the next login queues these jobs
    // again; under an earlier one: sent again at once), a refusal no retry can change, or a retry.
    bool retried = false;
    const bool sessionLost =
        equalsNoCase(resultTxt, "NO_SESSION") || equalsNoCase(resultTxt, "INVALID_SESSION_INFORMATION");
    if (sessionLost && sentUnder && *sentUnder < exchange::SessionGeneration()) {
        // Sent under the session of an earlier login and answered after a later one: the expiry
        // it tells of has been answered by that login already (or the request went out before
        // it), and the current session stands. The job is sent again under the current session,
        // as the login sends the jobs that lost theirs, and no new login is asked for: one expiry
        // opens one login window. An order job keeps its priority and queue, and the placements
        // keep the time they were queued: one decided on prices that are old by now is not sent.
        c.execute(
            "UPDATE tbl_SysRetrieve2 SET result = 0, result_txt = 'NO__SESSION', note = ifnull(note, '') || "
            "' sent again under the current session' WHERE ID = ?",
            job.id);
        db::NewJob again{.process = process, .parameters = p1, .parameters2 = p2, .parameters3 = p3};
        again.maxAttempts = maxAttempts;
        if (exchange::IsOrderJob(process)) {
            again.priority = db::JobNumber::orNull(priority);
            again.queue = db::JobNumber::orNull(namedQueue);
        }
        if (exchange::PlacesOnOldPrices(process) && datestamp) again.datestamp = *datestamp;
        db::QueueJob(c, again);
    } else if (sessionLost) {
        c.execute("UPDATE tbl_SysRetrieve2 SET result = 0, result_txt = 'NO_SESSION' WHERE ID = ?", job.id);
        db::SetCfgNum(c, "login_error", 1);
    } else if (equalsNoCase(resultTxt, kSpBetNotCancellable)) {
        // The bet stays on the exchange whatever is sent: the failure stands once.
    } else if (MoveAnswerLostJob(process, p3)) {
        // The exchange may have moved the order: a copy of the move would be refused, or read as the
        // move's answer, and nothing is sent of the bet before its order is read. The look-up its
        // handler queued reads it; the engine moves the bet again from what it finds.
    } else if (result && *result == 0 && maxAttempts > attempts) {
        retried = true;
        // The retry keeps a queue the job named (a strategy reset stays on its
        // one-reader queue); otherwise routing chooses afresh.
        int64_t queue = namedQueue.value_or(0);
        db::QueueJob(c, {.process = process,
                         .parameters = p1,
                         .parameters2 = p2,
                         .parameters3 = p3,
                         .priority = db::JobNumber::orNull(priority),
                         .queue = queue,
                         .maxAttempts = maxAttempts,
                         .attempts = attempts,
                         .dateStart = JobTimestamp(now + retryDelay)});
    }
    // A cancel or a move that an error closed with no try left has no answer to give its bet back:
    // it is marked as a stop marks the changes it cuts off, and the database's trigger does in this
    // same write what the answer would have (the bet back to the strategies, its order held and read
    // first where the request may have gone, a user's cancel queued again).
    if (!error.empty() && !retried && isChange(process)) {
        c.execute("UPDATE tbl_SysRetrieve2 SET Aborted = 1 WHERE ID = ?", job.id);
        ChangeFailedHook hook;
        {
            std::lock_guard lock(gChangeFailedMutex);
            hook = changeFailedHook();
        }
        const int64_t betId = std::atoll(p1.value_or("").c_str());
        if (hook && betId > 0) hook(c, clock, betId);
    }
    // 9: the queue that ran it and its time, less the time spent in the exchange call.
    std::optional<int64_t> ms;
    if (datestamp) {
        if (auto created = ParseJobTimestamp(*datestamp)) ms = MillisBetween(*created, now) - msNet;
    }
    c.execute("UPDATE tbl_SysRetrieve2 SET queue = ?, ms = ? WHERE ID = ?", job.queue, ms, job.id);
}

// A job's closing as the run left it, kept while it cannot be written.
struct Closing {
    const Clock* clock = nullptr;
    Delivery job;
    std::string file;
    TimePoint now;
    std::chrono::milliseconds retryDelay;
    bool counted = false;
    std::function<std::optional<ClosedJobRow>(db::Connection&)> closing;
    std::string error;
    bool busy = false;
    std::optional<uint64_t> sentUnder;
    int failures = 0;  // tries that could not be written
};

void writeClosing(db::Connection& c, const Closing& p) {
    if (p.failures > 0) {
        // Written again after a failure: a row closed meanwhile (a stop's marking) or deleted (the
        // data reset) is left as it is.
        auto open =
            c.queryInt("SELECT ifnull(completed, 0) = 0 FROM tbl_SysRetrieve2 WHERE ID = ?", p.job.id);
        if (!open || *open == 0) return;
    }
    book(c, *p.clock, p.job, p.now, p.retryDelay, p.counted, p.closing, p.error, p.busy, p.sentUnder);
}

// A failure that passes: the disk full, the file unreadable or read-only for a while, another
// program's lock held past the busy time-out. Anything else is a fault of the closing itself.
bool passes(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const db::DbError& x) {
        switch (x.code() & 0xff) {
            case SQLITE_FULL:
            case SQLITE_IOERR:
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
            case SQLITE_READONLY:
            case SQLITE_CANTOPEN:
            case SQLITE_NOMEM:
            case SQLITE_PROTOCOL:
                return true;
            default:
                return false;
        }
    } catch (...) {
        return false;
    }
}

std::string whatOf(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown error";
    }
}

// How long a closing that could not be written waits before the next try: soon at first, then
// every few seconds for as long as writes fail.
std::chrono::milliseconds closingRetryAfter(int failures) {
    return std::chrono::milliseconds(std::min(5000, 1000 << std::min(failures - 1, 3)));
}

// A closing left unwritten leaves its job open with no run to come: the bet a change kept off stays
// out of the strategies' reach, and a retry never comes. It is written again, through the job
// writer, until it is: unchanged while the failure passes (the disk full, a lock), else once more as
// the error it is. Meanwhile the job no longer counts as running, so that a stop does not wait for
// the disk; a stop before it is written leaves it to the next start, which closes it as cut off.
void closingFailed(const std::shared_ptr<Closing>& p, std::exception_ptr e) {
    const std::string name = "job " + std::to_string(p->job.id) + " on queue " + std::to_string(p->job.queue);
    if (!e) {
        if (p->failures > 0)
            WriteLog("Job " + std::to_string(p->job.id) + " on queue " + std::to_string(p->job.queue) +
                     ": its closing written after " + std::to_string(p->failures) + " failed tries");
        return;
    }
    ++p->failures;
    p->job.running.reset();
    const bool passing = passes(e);
    if (p->failures == 1)
        WriteLog("ERROR: " + name + ": its closing cannot be written: " + whatOf(e) +
                 (passing ? "; it is tried again until the database takes it" : ""));
    if (!passing) {
        if (p->closing == nullptr && p->failures > 1) {
            WriteLog("ERROR: " + name + ": not even its failure can be written (" + whatOf(e) +
                     "); it stays open until the next start");
            return;
        }
        // What the run left cannot be written: the job is closed as failed instead, as a run that
        // ended in an error is, and a change with no try left gives its bet back.
        p->closing = nullptr;
        p->error = (p->error.empty() ? "" : p->error + "; ") + "its closing cannot be written: " + whatOf(e);
        p->busy = false;
    }
    const bool posted = WriteLaterInTurn(
        p->file, closingRetryAfter(p->failures), [p](db::Connection& c) { writeClosing(c, *p); },
        [p](std::exception_ptr again) { closingFailed(p, again); });
    if (!posted)
        WriteLog(
            "ERROR: " + name +
            ": its closing is not written, and no job writer runs to try again (the broker stopped): the "
            "next start closes it");
}

}  // namespace

void usp_Switch(db::Connection& db, const Delivery& job, const ActivationOptions& options) {
    const Clock& clock = options.clock ? *options.clock : Clock::program();
    ProcessorRun run{&clock, job.held, &job.started};

    // A job that was closed before it reached this reader (delivered again, or
    // aborted by a broker reset) is not taken again: the frame only records its
    // time, and no attempt, counter or retry follows. The clock and trigger jobs
    // are always taken.
    auto record = ReadJobRecord(db, job.id);
    if (!record) return;  // no such job: nothing to run and nothing to book
    if (!record->open && !equalsNoCase(record->process, "sp_main") &&
        !equalsNoCase(record->process, "trigbet")) {
        usp_Processor(db, *record, run);
        return;
    }

    // Step 2 (the attempt is counted and the start stamped) is written by the
    // frame with its own start update; step 3 runs the job with its errors trapped.
    bool counted = false;
    std::function<std::optional<ClosedJobRow>(db::Connection&)> closing;
    run.attemptCounted = &counted;
    run.deferredClosing = &closing;
    std::string error;
    bool busy = false;
    exchange::ForgetThreadCallSession();
    try {
        usp_Processor(db, *record, run);
    } catch (const db::DbError& e) {
        error = e.what();
        busy = e.isBusy();
    } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = "run-time error";
    } catch (...) {
        error = "unknown run-time error";
    }
    if (db.inTransaction()) {
        // A handler's transaction left open (by an error or by a fault of the
        // handler) is undone: nothing half written stands, and the bookkeeping
        // below must not end up inside it.
        db.exec("ROLLBACK");
        if (error.empty()) {
            error = "the job left a transaction open";
            closing = nullptr;
        }
    }

    // The clocks' jobs are closed as success whatever their run did: their errors reach the log
    // here, once for each kind and then counted.
    if (IsClockJob(record->process)) {
        if (error.empty())
            LogClockJobSucceeded(record->process, clock.steadyNow());
        else
            LogClockJobFailed(record->process, job.id, error, clock.steadyNow());
    }

    // The frame's closing and steps 4 to 9, on the values as the run left them,
    // written by the job writer (with other readers' writes). The reader goes on
    // meanwhile: the job counts as running (job.running) until they are committed,
    // and the reader's next start is committed after them.
    auto pending = std::make_shared<Closing>(Closing{.clock = &clock,
                                                     .job = job,
                                                     .file = db.fileName(),
                                                     .now = clock.now(),
                                                     .retryDelay = options.retryDelay,
                                                     .counted = counted,
                                                     .closing = std::move(closing),
                                                     .error = error,
                                                     .busy = busy,
                                                     .sentUnder = exchange::ThreadCallSession()});
    WriteInTurnThen(
        db, [pending](db::Connection& c) { writeClosing(c, *pending); },
        [pending](std::exception_ptr e) { closingFailed(pending, e); });
}

void SetChangeFailedHook(ChangeFailedHook hook) {
    std::lock_guard lock(gChangeFailedMutex);
    changeFailedHook() = std::move(hook);
}

std::function<void(db::Connection&, const Delivery&)> MakeActivation(ActivationOptions options) {
    return [options](db::Connection& db, const Delivery& job) { usp_Switch(db, job, options); };
}

}  // namespace tarvolen::core::processor
