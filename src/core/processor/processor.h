#pragma once
// usp_Processor: the frame every job runs through, and the registry of job
// handlers by process name.
//
// The frame reads the job row, runs the clock job (sp_main) and the trigger
// job (trigbet) always and at once, and any other job only while it is open
// (completed 0): after waiting for its DateStart (" delayed" in its note) it
// stamps DateStart with the real start, reads the settings once, runs the
// handler registered for the process and closes the row with the handler's
// outcome. A process without a handler leaves its row open without a result.
// Every run of an existing row is timed under "proc:" and the process name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
class Statement;
}  // namespace tarvolen::core::db

namespace tarvolen::core::processor {

// The settings every job other than sp_main and trigbet reads once at its start.
struct JobSettings {
    int64_t requestTimeout = 60000;    // request_timeout, ms
    int64_t responseTimeout = 60000;   // response_timeout, ms
    int64_t servicepointGroups = 16;   // servicepoint_groups
    bool responseLog = false;          // response_log = 1
    std::string defaultEndPoint;       // DefaultEndPoint (betting API)
    double minCurrencyStake = 2;       // min_currency_stake
    double availableStakesOffset = 0;  // available_stakes_offset
    std::string instrumentationKey;    // instrumentation_key
    std::string proxyServer;           // ProxyServer
    std::string proxyServerUsername;   // ProxyServerUsername
    std::string proxyServerPassword;   // from memory (exchange::RegisteredProxyPassword), never the table

    // The account API endpoint: DefaultEndPoint with every "betting" replaced by "account".
    std::string accountEndPoint() const;
};
JobSettings ReadJobSettings(db::Connection& db);
// The frame keeps the settings of each database in memory and reads them again
// only when the settings store's change count (db::CfgChangeCount) has moved,
// whoever changed them (the program, raw SQL, another process). This forgets
// what it keeps of a database file (a broker starting on it).
void ForgetJobSettings(const std::string& databaseFile);

// The result text of a cancel the exchange refuses for good: an SP bet cannot be cancelled once
// placed. The job fails, and no retry follows (the answer would be the same).
inline constexpr const char* kSpBetNotCancellable = "SP BET NOT CANCELLABLE";

// A move (replaceOrders) whose answer was lost: its row names the order the exchange may have moved
// (parameters3, written as the answer is found lost). The frame sends no copy of it: what the
// exchange holds is read first, by the look-up its handler queued.
bool MoveAnswerLostJob(std::string_view process, const std::optional<std::string>& parameters3);

// How a handler ends its job.
struct JobOutcome {
    enum class Close { Success, Failure, Open };
    Close close = Close::Success;
    std::string resultTxt = "OK";

    // completed 1, result 1, result_txt `text` ("OK", "SKIP", or "" where the handler says so).
    static JobOutcome success(std::string text = "OK") { return {Close::Success, std::move(text)}; }
    // completed 1, result 0, result_txt `text` (an "ERROR..." text or an exchange error code).
    static JobOutcome failure(std::string text) { return {Close::Failure, std::move(text)}; }
    // The row stays open without a result (the handler leaves it for later).
    static JobOutcome open() { return {Close::Open, {}}; }
};

// What a handler gets: its thread's connection, the job's fields, the settings,
// and the columns it may set; what it sets is written when the frame closes the job.
class JobContext {
  public:
    JobContext(db::Connection& db, const Clock& clock) : db_(db), clock_(clock) {}

    db::Connection& db() const { return db_; }
    const Clock& clock() const { return clock_; }

    int64_t id = 0;
    std::string process;
    std::string parameters;   // absent as ""
    std::string parameters2;  // absent as ""
    std::string parameters3;  // absent as ""
    std::string note;         // the note as read at the start (with " delayed" when the job waited)
    JobSettings settings;     // not read for sp_main and trigbet

    // Columns written with the closing update (left as they are when not set).
    std::optional<std::string> newNote;  // replaces the note
    std::optional<std::string> request;
    std::optional<std::string> response;
    std::optional<std::string> httpLog;
    std::optional<int64_t> msNet;
    // Not a column: set by a placement before it sends, the money its order takes from the account's
    // funds to bet as sent (a back its size, a lay its liability). The activation keeps the least of
    // those refused for want of funds: funds to bet grown to it lift the slowing that follows.
    std::optional<double> fundsAsked;

    void appendNote(std::string_view text) {
        if (!newNote) newNote = note;
        newNote->append(text);
    }

  private:
    db::Connection& db_;
    const Clock& clock_;
};

using JobHandler = std::function<JobOutcome(JobContext&)>;

// Registers (or replaces) the handler of a process; an empty handler removes it.
// Process names match without regard to case. For sp_main and trigbet the
// handler is the dispatch point (the clock procedure, the engine loop): the
// frame closes those jobs as success whatever it returns, unless it throws.
void RegisterJobHandler(std::string_view process, JobHandler handler);
bool HasJobHandler(std::string_view process);

// The job row after its closing: what the activation's books go on.
struct ClosedJobRow {
    std::string process, resultTxt;  // absent as ""
    std::optional<int64_t> result, queue, priority;
    int64_t attempts = 0, maxAttempts = 1, msNet = 0;  // absent as 0, 1, 0
    std::optional<std::string> parameters, parameters2, parameters3, datestamp;
    std::optional<double> fundsAsked;  // not a column: the run's JobContext::fundsAsked
};
// Its columns, for a SELECT or a RETURNING clause, and their reading.
extern const char* const kClosedJobColumns;
ClosedJobRow ReadClosedJobRow(const db::Statement& st);

struct ProcessorRun {
    const Clock* clock = nullptr;  // nullptr: the program's clock
    bool held = false;             // the broker held the job for its DateStart
    // Called once the start is committed, before the handler runs (Delivery::started).
    const std::function<void()>* started = nullptr;
    // For the activation procedure, which keeps each job's writes few and short:
    // when set, the frame counts the attempt and stamps Started with its own
    // start update, and sets *attemptCounted to true once written.
    bool* attemptCounted = nullptr;
    // When set, the closing update (and the run's time) is not written but
    // handed back here, for the caller to write inside its own bookkeeping
    // transaction (on the connection it passes, the job writer's). Writing it
    // yields the row as the closing left it (read in the same statement), or
    // nothing when no closing update ran or the row is gone.
    std::function<std::optional<ClosedJobRow>(db::Connection&)>* deferredClosing = nullptr;
};

// The job row as the frame reads it at its start (one read).
struct JobRecord {
    int64_t id = 0;
    std::string process, parameters, parameters2, parameters3, note;  // absent as ""
    bool open = true;                                                 // completed is 0 or NULL
    std::optional<std::string> dateStart;
    int64_t cfgChanges = 0;  // the settings store's change count at the read
};
std::optional<JobRecord> ReadJobRecord(db::Connection& db, int64_t id);

// Runs the job `message`. Returns false when no row has that ID. A handler's
// exception goes to the caller (the activation procedure records it).
bool usp_Processor(db::Connection& db, int64_t message, const ProcessorRun& run = {});
// The same for a row already read.
void usp_Processor(db::Connection& db, const JobRecord& record, const ProcessorRun& run = {});

// What the job row keeps of a Response or an HttpLog: the first this many bytes, then
// a marker saying it was cut.
inline constexpr size_t kKeptAnswerBytes = 64 * 1024;

// The result text of a failed bridge call, from its log (at most 50 characters).
std::string fun_HttpGetErr(std::string_view log);
// The wait text of a number of milliseconds: "00:MM:SS.mmm".
std::string fun_CDelay(int64_t milliseconds);

}  // namespace tarvolen::core::processor
