/*
 * Runs one queued job row from tbl_SysRetrieve2: it reads the row, picks a handler registered
 * under the lower-cased process name, records the start, runs the handler and writes the outcome
 * back. The outcome is written either at once or through a closure the caller runs later. Job
 * settings are kept per database file, keyed by the config change count read together with the
 * row, so they are read again only after the settings change. The handler registry sits behind a
 * shared mutex, and the kept settings sit behind their own mutex. The file also has small text
 * helpers for error summaries and delay strings.
 */
#include "core/processor/processor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/group_writer.h"

namespace tarvolen::core::processor {

namespace {

// The self-test job: echoes its text into the ping setting.
JobOutcome ping(JobContext& job) {
    // Always reports success, whatever the parameters.
    db::SetCfgStr(job.db(), "ping", job.parameters);
    return JobOutcome::success();
}

// Handlers are keyed by lower-cased name, and std::less<> allows lookup without building a key
// string; only ping is present until others are registered.
struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, JobHandler, std::less<>> handlers{{"ping", ping}};
};
// A function-local static, so it is built once, on first use, even when threads race to it.
Registry& registry() {
    static Registry r;
    return r;
}

// Returns a copy of the handler so the caller can run it after the shared lock is released; an
// empty JobHandler means no handler is registered.
JobHandler findHandler(std::string_view process) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    auto it = r.handlers.find(toLower(process));
    return it == r.handlers.end() ? JobHandler{} : it->second;
}

// The job row keeps at most the first 64 KB of an answer or a log, cut at a character
// boundary and marked, so that a huge answer never fills the job table; bytes that are
// not UTF-8 (a garbage answer) are shown escaped.
std::optional<std::string> keptPart(const std::optional<std::string>& text) {
    // An absent text stays absent, so the coalesce in the update keeps the stored column.
    if (!text) return text;
    if (text->size() <= kKeptAnswerBytes) return EscapeInvalidUtf8(*text);
    // Example: for a 100,000-byte answer, with end the returned cut point, the marker reads "the
    // first <end> of 100000 bytes are kept".
    const size_t end = Utf8CutPoint(*text, kKeptAnswerBytes);
    return EscapeInvalidUtf8(std::string_view(*text).substr(0, end)) + "\r\n[cut: the first " +
           std::to_string(end) + " of " + std::to_string(text->size()) + " bytes are kept]";
}
// Unlike keptPart, this only escapes and never shortens; it is used for the note and the request.
std::optional<std::string> validText(const std::optional<std::string>& text) {
    if (!text) return text;
    return EscapeInvalidUtf8(*text);
}

std::optional<ClosedJobRow> writeOutcome(db::Connection& db, const JobContext& job,
                                         const JobOutcome& outcome) {
    const auto response = keptPart(job.response), httpLog = keptPart(job.httpLog);
    const auto note = validText(job.newNote), request = validText(job.request);
    // An open outcome leaves the job uncompleted; only the fields the job filled are stored.
    if (outcome.close == JobOutcome::Close::Open) {
        // Nothing was gathered, so no write is made.
        if (!job.newNote && !job.request && !job.response && !job.httpLog && !job.msNet) return std::nullopt;
        db.execute(
            "UPDATE tbl_SysRetrieve2 SET note = coalesce(?, note), Request = coalesce(?, Request), "
            "Response = coalesce(?, Response), HttpLog = coalesce(?, HttpLog), ms_net = coalesce(?, ms_net) "
            "WHERE ID = ?",
            note, request, response, httpLog, job.msNet, job.id);
        return std::nullopt;
    }
    // Success gives 1; any other closing kind gives 0.
    int result = outcome.close == JobOutcome::Close::Success ? 1 : 0;
    // At most 200 bytes, cut at a character boundary.
    std::string text = EscapeInvalidUtf8(outcome.resultTxt);
    text.resize(Utf8CutPoint(text, 200));
    // The row comes back with the update itself (no trigger changes a job row
    // after an update), so the books need no second read of it.
    static const std::string sql =
        std::string(
            "UPDATE tbl_SysRetrieve2 SET completed = 1, result = ?, result_txt = ?, note = coalesce(?, "
            "note), Request = coalesce(?, Request), Response = coalesce(?, Response), HttpLog = "
            "coalesce(?, HttpLog), ms_net = coalesce(?, ms_net) WHERE ID = ? RETURNING ") +
        kClosedJobColumns;
    // A cached statement must be reset before reuse, so both the normal and the throwing paths
    // reset it.
    auto& st = db.cached(sql);
    st.bindAll(result, text, note, request, response, httpLog, job.msNet, job.id);
    std::optional<ClosedJobRow> row;
    try {
        if (st.step()) {
            row = ReadClosedJobRow(st);
            // fundsAsked is not a table column, so it is carried over from the job.
            row->fundsAsked = job.fundsAsked;
            // Steps the statement through to its end before it is reset.
            while (st.step()) {
            }
        }
    } catch (...) {
        // Leaves the cached statement reusable before the error goes on up.
        st.reset();
        throw;
    }
    st.reset();
    // Stays empty when no row has this ID.
    return row;
}

}  // namespace

// True only for replaceOrders, in any letter case, with a non-empty parameters3.
bool MoveAnswerLostJob(std::string_view process, const std::optional<std::string>& parameters3) {
    return equalsNoCase(process, "replaceOrders") && parameters3 && !parameters3->empty();
}

// The column order must match the indexes in ReadClosedJobRow; change both together.
const char* const kClosedJobColumns =
    "process, result, result_txt, ifnull(attempts, 0), ifnull(MaxAttempts, 1), queue, priority, parameters, "
    "parameters2, parameters3, Datestamp, ifnull(ms_net, 0)";

// Because of the ifnull defaults, attempts and ms_net read as 0 and MaxAttempts as 1 when stored
// NULL.
ClosedJobRow ReadClosedJobRow(const db::Statement& st) {
    ClosedJobRow r;
    r.process = st.getText(0);
    r.result = st.getOptInt64(1);
    r.resultTxt = st.getText(2);
    r.attempts = st.getInt64(3);
    r.maxAttempts = st.getInt64(4);
    r.queue = st.getOptInt64(5);
    r.priority = st.getOptInt64(6);
    r.parameters = st.getOptText(7);
    r.parameters2 = st.getOptText(8);
    r.parameters3 = st.getOptText(9);
    r.datestamp = st.getOptText(10);
    r.msNet = st.getInt64(11);
    return r;
}

namespace {

bool sameText(std::string_view a, std::string_view b) {
    return equalsNoCase(a, b);
}

// The settings every job reads, per database file, with the change count they were read at.
struct KeptSettings {
    // -1 marks settings never read.
    int64_t changes = -1;
    JobSettings job;  // without the proxy password, which is never kept here
    bool timing = false;
};
// Guards the kept() map.
std::mutex gKeptMutex;
std::map<std::string, KeptSettings, std::less<>>& kept() {
    static std::map<std::string, KeptSettings, std::less<>> map;
    return map;
}

// The settings at change count `changes` (read before: settings read after it
// are at least as new, so keeping them under it is safe).
KeptSettings settingsAt(db::Connection& db, int64_t changes) {
    const std::string file = db.fileName();
    {
        std::lock_guard lock(gKeptMutex);
        auto it = kept().find(file);
        // Reuses kept settings only when the change count matches exactly.
        if (it != kept().end() && it->second.changes == changes) return it->second;
    }
    // The read happens outside the lock, so a slow database read does not block other files; two
    // threads may both read.
    KeptSettings s;
    s.changes = changes;
    s.job = ReadJobSettings(db);
    s.job.proxyServerPassword.clear();
    s.timing = db::TimingEnabled(db);
    std::lock_guard lock(gKeptMutex);
    auto& slot = kept()[file];
    // An older read never replaces a newer one. Example: the slot holds count 7 and this read was
    // at 5, so the slot stays at 7 and the caller still gets its own settings at 5.
    if (slot.changes <= changes) slot = s;
    return s;
}

}  // namespace

// Replaces every "betting" with "account"; both words are 7 bytes, so pos += 7 resumes right after
// the replacement. Example: ".../betting/rest" becomes ".../account/rest".
std::string JobSettings::accountEndPoint() const {
    std::string out = defaultEndPoint;
    for (std::size_t pos = 0; (pos = out.find("betting", pos)) != std::string::npos; pos += 7) {
        out.replace(pos, 7, "account");
    }
    return out;
}

// Keys are matched lower-cased, and any key missing from the table leaves the default in
// JobSettings.
JobSettings ReadJobSettings(db::Connection& db) {
    JobSettings s;
    auto& st = db.cached(
        "SELECT Codice, value, ValueNum FROM tbl_SysCfg WHERE Codice IN ('request_timeout', "
        "'response_timeout', "
        "'servicepoint_groups', 'response_log', 'DefaultEndPoint', 'min_currency_stake', "
        "'available_stakes_offset', "
        "'instrumentation_key', 'ProxyServer', 'ProxyServerUsername')");
    while (st.step()) {
        std::string key = toLower(st.getText(0));
        auto text = st.getOptText(1);
        auto num = st.getOptDouble(2);
        // Writes only when ValueNum is non-null and converts to an integer; otherwise the default
        // stays.
        auto asInt = [&](int64_t& out) {
            if (num) {
                if (auto v = db::CfgNumberToInt(*num)) out = *v;
            }
        };
        if (key == "request_timeout")
            asInt(s.requestTimeout);
        else if (key == "response_timeout")
            asInt(s.responseTimeout);
        else if (key == "servicepoint_groups")
            asInt(s.servicepointGroups);
        else if (key == "response_log") {
            int64_t v = 0;
            asInt(v);
            // Logging is on only when the number converts to exactly 1.
            s.responseLog = v == 1;
        } else if (key == "defaultendpoint")
            s.defaultEndPoint = text.value_or("");
        else if (key == "min_currency_stake") {
            if (num) s.minCurrencyStake = db::CfgNumberToDbl(*num);
        } else if (key == "available_stakes_offset") {
            if (num) s.availableStakesOffset = db::CfgNumberToDbl(*num);
        } else if (key == "instrumentation_key")
            s.instrumentationKey = text.value_or("");
        else if (key == "proxyserver")
            s.proxyServer = text.value_or("");
        else if (key == "proxyserverusername")
            s.proxyServerUsername = text.value_or("");
    }
    // Resets the cached statement for its next use.
    st.reset();
    // The proxy password is held in memory only; the settings table never has it in clear.
    s.proxyServerPassword = exchange::RegisteredProxyPassword();
    return s;
}

// The next settingsAt for this file reads the settings again.
void ForgetJobSettings(const std::string& databaseFile) {
    std::lock_guard lock(gKeptMutex);
    kept().erase(databaseFile);
}

// An empty handler removes the registration; the unique lock keeps lookups out while the map
// changes.
void RegisterJobHandler(std::string_view process, JobHandler handler) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (handler)
        r.handlers[toLower(process)] = std::move(handler);
    else
        r.handlers.erase(toLower(process));
}

bool HasJobHandler(std::string_view process) {
    return static_cast<bool>(findHandler(process));
}

// The config change count comes from the same statement, so the settings version matches the row
// as read.
std::optional<JobRecord> ReadJobRecord(db::Connection& db, int64_t id) {
    auto& st = db.cached(
        "SELECT process, parameters, parameters2, parameters3, note, completed, DateStart, "
        "(SELECT Changes FROM tbl_SysCfgChanges WHERE ID = 1) FROM tbl_SysRetrieve2 WHERE ID = ?");
    st.bind(1, id);
    if (!st.step()) {
        st.reset();
        return std::nullopt;
    }
    JobRecord r;
    r.id = id;
    r.process = st.getText(0);
    r.parameters = st.getText(1);
    r.parameters2 = st.getText(2);
    r.parameters3 = st.getText(3);
    r.note = st.getText(4);
    // A NULL or 0 completed counts as open.
    r.open = st.isNull(5) || st.getInt64(5) == 0;
    r.dateStart = st.getOptText(6);
    r.cfgChanges = st.getInt64(7);
    st.reset();
    return r;
}

// Returns false when no row has this ID; otherwise it runs the job and returns true.
bool usp_Processor(db::Connection& db, int64_t message, const ProcessorRun& run) {
    auto record = ReadJobRecord(db, message);
    if (!record) return false;
    usp_Processor(db, *record, run);
    return true;
}

void usp_Processor(db::Connection& db, const JobRecord& record, const ProcessorRun& run) {
    const Clock& clock = run.clock ? *run.clock : Clock::program();
    JobContext job(db, clock);
    job.id = record.id;
    job.process = record.process;
    job.parameters = record.parameters;
    job.parameters2 = record.parameters2;
    job.parameters3 = record.parameters3;
    job.note = record.note;
    const bool open = record.open;
    const auto t0 = clock.now();
    // Built now because close() may move the job into the deferred closing, after which
    // job.process must not be read.
    const std::string tag = "proc:" + job.process;  // the job moves into a deferred closing
    const KeptSettings settings = settingsAt(db, record.cfgChanges);
    JobHandler handler = findHandler(job.process);
    // The activation's attempt count, written on its own where no start update follows at once.
    auto countAttempt = [&] {
        if (!run.attemptCounted || *run.attemptCounted) return;
        WriteInTurn(db, [&](db::Connection& c) {
            c.execute(
                "UPDATE tbl_SysRetrieve2 SET attempts = ifnull(attempts, 0) + 1, Started = ? WHERE ID = ?",
                JobTimestamp(clock.now()), job.id);
        });
        *run.attemptCounted = true;
    };
    // With deferredClosing the job is moved into the closure, and the caller writes it later; job
    // must not be used after this call.
    auto close = [&](const JobOutcome& outcome) {
        if (run.deferredClosing) {
            *run.deferredClosing = [job = std::move(job), outcome](db::Connection& c) {
                return writeOutcome(c, job, outcome);
            };
        } else {
            writeOutcome(db, job, outcome);
        }
    };

    // These never wait for DateStart and write no start update; the handler's outcome is ignored,
    // and with no handler nothing is closed.
    if (sameText(job.process, "sp_main") || sameText(job.process, "trigbet")) {
        // The clock and the engine loop: always run, never wait, always closed as success.
        countAttempt();
        if (run.started && *run.started) (*run.started)();
        if (handler) {
            handler(job);
            close(JobOutcome::success());
        }
    } else {
        job.settings = settings.job;
        // The kept settings have no password, so it is fetched fresh for each job.
        job.settings.proxyServerPassword = exchange::RegisteredProxyPassword();
        // A completed row is not run again; only the attempt is counted.
        if (!open) {
            countAttempt();
        } else {
            bool delayed = run.held;
            if (record.dateStart) {
                if (auto notBefore = ParseJobTimestamp(*record.dateStart)) {
                    // A parseable DateStart still in the future makes the job sleep until then;
                    // the attempt is counted first, so it is written before the sleep.
                    if (MillisBetween(clock.now(), *notBefore) > 0) {
                        countAttempt();
                        clock.sleepUntil(*notBefore);
                        delayed = true;
                    }
                }
            }
            std::string started = JobTimestamp(clock.now());
            // Marks the note; the mark is written with the start update below.
            if (delayed) job.note += " delayed";
            // The start is committed before the handler runs: a crash during the
            // run leaves the job marked as started, never to be run again unseen.
            const bool count = run.attemptCounted && !*run.attemptCounted;
            WriteInTurn(db, [&](db::Connection& c) {
                if (count) {
                    c.execute(
                        "UPDATE tbl_SysRetrieve2 SET attempts = ifnull(attempts, 0) + 1, Started = ?, "
                        "DateStart = ?, "
                        "note = CASE WHEN ? THEN ? ELSE note END WHERE ID = ?",
                        started, started, delayed, job.note, job.id);
                } else if (delayed) {
                    c.execute("UPDATE tbl_SysRetrieve2 SET DateStart = ?, note = ? WHERE ID = ?", started,
                              job.note, job.id);
                } else {
                    c.execute("UPDATE tbl_SysRetrieve2 SET DateStart = ? WHERE ID = ?", started, job.id);
                }
            });
            // Set only after the write has gone through.
            if (count) *run.attemptCounted = true;
            if (run.started && *run.started) (*run.started)();
            // With no handler, the row keeps its DateStart but is never closed.
            if (handler) close(handler(job));
        }
    }
    if (!settings.timing) return;
    // Wraps the closing so the timing is written after it, on the same connection; an empty
    // closing gives no row. The clock is held by pointer, so it must outlive the closure.
    if (run.deferredClosing) {
        // Written with the closing, in the bookkeeping's transaction.
        const Clock* c = &clock;
        *run.deferredClosing = [closing = std::move(*run.deferredClosing), tag, t0, c](db::Connection& conn) {
            std::optional<ClosedJobRow> row;
            if (closing) row = closing(conn);
            db::sp_TimStop(conn, tag, t0, c);
            return row;
        };
    } else {
        db::sp_TimStop(db, tag, t0, &clock);
    }
}

// Phrases are checked in order and later matches win. Example: a log with both "Request Timeout"
// and "404 Not Found" gives "ERROR 404 not found"; with no match the result is "ERROR".
std::string fun_HttpGetErr(std::string_view log) {
    std::string result = "ERROR";
    auto has = [&](std::string_view phrase) { return log.find(phrase) != std::string_view::npos; };
    if (has("empty log")) result = "ERROR empty log";
    if (has("Request Timeout")) result = "ERROR request timeout";
    if (has("Response Timeout")) result = "ERROR response timeout";
    if (has("could not be resolved")) result = "ERROR could not be resolved";
    if (has("404 Not Found")) result = "ERROR 404 not found";
    if (has("The answer is larger than the limit")) result = "ERROR answer larger than the limit";
    return result;
}

// Negative values count as 0. Example: 125,432 ms gives m=2, s=5, f=432, so "00:02:05.432".
// Minutes do not wrap into hours: 3,600,000 ms gives "00:60:00.000".
std::string fun_CDelay(int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    int64_t m = milliseconds / 60000;
    int64_t s = (milliseconds % 60000) / 1000;
    int64_t f = milliseconds % 1000;
    char buf[40];
    std::snprintf(buf, sizeof buf, "00:%02lld:%02lld.%03lld", static_cast<long long>(m),
                  static_cast<long long>(s), static_cast<long long>(f));
    // Caps the text at 20 characters; below 100 minutes it is 12.
    return std::string(buf).substr(0, 20);
}

}  // namespace tarvolen::core::processor
