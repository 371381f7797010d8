#pragma once
// Queuing a job: one row of tbl_SysRetrieve2 with only the columns given, so
// every other column keeps its default (and the routing trigger picks the
// queue from priority, queue and parameters2 as for any other insert).

#include <cstdint>
#include <optional>
#include <string>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::service {

struct NewJob {
    std::string process;
    std::optional<std::string> parameters, parameters2, parameters3, note, dateStart;
    std::optional<int64_t> maxAttempts, priority, queue;
};

// Inserts the job and returns its ID.
int64_t QueueJob(db::Connection& db, const NewJob& job);

}  // namespace tarvolen::core::service
