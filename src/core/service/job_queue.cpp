/*
 * Builds one INSERT into tbl_SysRetrieve2 that names only the fields the job sets. It binds their
 * values in that same order and returns the new row's id.
 */
#include "core/service/job_queue.h"

#include <vector>

#include "core/db/connection.h"

namespace tarvolen::core::service {

int64_t QueueJob(db::Connection& db, const NewJob& job) {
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
    add(job.dateStart.has_value(), "DateStart");
    add(job.maxAttempts.has_value(), "MaxAttempts");
    add(job.priority.has_value(), "priority");
    add(job.queue.has_value(), "queue");
    // The SQL text depends only on which optional fields are set, so at most one distinct
    // statement exists per combination.
    auto& st = db.cached("INSERT INTO tbl_SysRetrieve2 (" + columns + ") VALUES (" + values + ")");
    int i = 1;
    st.bind(i++, job.process);
    // The binding order must match the add calls above: text columns first, then integer ones.
    // Reordering either side alone would put values under the wrong columns.
    for (const auto* v : {&job.parameters, &job.parameters2, &job.parameters3, &job.note, &job.dateStart})
        if (*v) st.bind(i++, **v);
    for (const auto* v : {&job.maxAttempts, &job.priority, &job.queue})
        if (*v) st.bind(i++, **v);
    st.run();
    return db.lastInsertRowId();
}

}  // namespace tarvolen::core::service
