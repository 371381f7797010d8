/*
 * Limits getTimeFormSilk jobs per silk value with a map of last request times. The map is filled
 * lazily on the first request from the newest Datestamp per parameters in tbl_SysRetrieve2, and
 * reset empties it so the next request seeds it again.
 */
#include "core/mainwindow/silk_requests.h"

#include <optional>

#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/job_queue.h"

namespace tarvolen::core::mainwindow {

namespace {

constexpr const char* kProcess = "getTimeFormSilk";

// Stored times are local; converting them to UTC and to the system clock's duration makes them
// comparable with clock_.now().
std::chrono::system_clock::time_point instant(db::DateTimeMs local) {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(db::localToUtc(local));
}

}  // namespace

void SilkRequests::seed(db::Connection& db) {
    seeded_ = true;
    // A job without a date counts from 2000-01-01, long enough ago.
    auto st = db.prepare(
        "SELECT parameters, max(ifnull(Datestamp, '2000-01-01')) FROM tbl_SysRetrieve2 "
        "WHERE process = ? AND parameters IS NOT NULL GROUP BY parameters ORDER BY parameters");
    st.bind(1, kProcess);
    while (st.step()) {
        // A row whose date does not parse is left out, so that silk counts as never asked for.
        if (const auto t = db::parseDateTime(st.getText(1))) last_[st.getText(0)] = instant(*t);
    }
}

void SilkRequests::reset() {
    seeded_ = false;
    last_.clear();
}

bool SilkRequests::request(db::Connection& db, std::string_view silkValue) {
    if (!seeded_) seed(db);
    const auto now = clock_.now();
    const std::string key(silkValue);
    if (const auto it = last_.find(key); it != last_.end()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count();
        // Truncated to whole seconds: 50.9 s counts as 50 and is refused, while 51 s queues a job.
        if (seconds <= kMinSecondsBetween) return false;
    }
    db::NewJob job;
    job.process = kProcess;
    job.parameters = key;
    job.priority = 0;
    job.maxAttempts = 3;
    job.datestamp = db::nowLocalText(clock_);
    db::QueueJob(db, job);
    last_[key] = now;
    return true;
}

}  // namespace tarvolen::core::mainwindow
