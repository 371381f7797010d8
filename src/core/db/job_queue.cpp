/*
 * Builds and runs an INSERT into tbl_SysRetrieve2 that names only the job's set fields, so unset
 * ones take their defaults, and returns the new row's ID.
 */
#include "core/db/job_queue.h"

#include "core/db/connection.h"

namespace tarvolen::core::db {

int64_t QueueJob(Connection& db, const NewJob& job) {
    std::string columns = "process", values = "?";
    auto add = [&](bool present, const char* column) {
        if (!present) return;
        columns += ", ";
        columns += column;
        values += ", ?";
    };
    add(job.parameters.has_value(), "parameters");
    add(job.parameters2.has_value(), "parameters2");
    add(job.parameters3.has_value(), "parameters3");
    add(job.note.has_value(), "note");
    add(job.priority.isSet(), "priority");
    add(job.queue.isSet(), "queue");
    add(job.maxAttempts.isSet(), "MaxAttempts");
    add(job.attempts.isSet(), "attempts");
    add(job.dateStart.isSet(), "DateStart");
    add(job.datestamp.isSet(), "Datestamp");
    auto& st = db.cached("INSERT INTO tbl_SysRetrieve2 (" + columns + ") VALUES (" + values + ")");
    // Binding goes texts, then numbers, then times, in the same order as the add calls above; with
    // only note and priority set, process is bound 1, note 2 and priority 3.
    int i = 1;
    st.bind(i++, job.process);
    for (const auto* text : {&job.parameters, &job.parameters2, &job.parameters3, &job.note})
        if (*text) st.bind(i++, **text);
    for (const auto* number : {&job.priority, &job.queue, &job.maxAttempts, &job.attempts})
        if (number->isSet()) st.bind(i++, number->value());
    for (const auto* time : {&job.dateStart, &job.datestamp})
        if (time->isSet()) st.bind(i++, time->value());
    st.run();
    return db.lastInsertRowId();
}

std::optional<std::string> TextOrAbsent(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace tarvolen::core::db
