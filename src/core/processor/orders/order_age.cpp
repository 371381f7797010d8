#include "core/processor/orders/order_age.h"

#include <cstdlib>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::processor::orders {

bool SkipStaleOrderJob(JobContext& job) {
    const auto stamp = job.db().queryText("SELECT Datestamp FROM tbl_SysRetrieve2 WHERE ID = ?", job.id);
    const auto queued = stamp ? ParseJobTimestamp(*stamp) : std::nullopt;
    if (!queued || job.clock().now() - *queued <= kMaxOrderAge) return false;
    job.appendNote(" not sent: decided on old prices (queued " + *stamp + ")");
    if (equalsNoCase(job.process, "replaceOrders")) {
        char* end = nullptr;
        const long long betId = std::strtoll(job.parameters.c_str(), &end, 10);
        if (!job.parameters.empty() && *end == '\0')
            job.db().execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?",
                             static_cast<int64_t>(betId));
    }
    return true;
}

}  // namespace tarvolen::core::processor::orders
