/*
 * Decides whether an order job has waited too long to be sent. Both ends of its age are read in
 * one query on the database's clock. When the job is too old, it notes why and, for a
 * replaceOrders job, clears the bet's SkipThrottle.
 */
#include "core/processor/orders/order_age.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "core/base/job_time.h"
#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::processor::orders {

bool SkipStaleOrderJob(JobContext& job) {
    // Measured on the clock that stamps Datestamp (the database's), at both ends.
    std::optional<std::string> stamp, now;
    {
        auto& st = job.db().cached(
            "SELECT Datestamp, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime') FROM tbl_SysRetrieve2 WHERE "
            "ID = ?");
        st.bindAll(job.id);
        if (st.step()) {
            stamp = st.getOptText(0);
            now = st.getOptText(1);
        }
        st.reset();
    }
    const auto queued = stamp ? ParseJobTimestamp(*stamp) : std::nullopt;
    const auto current = now ? ParseJobTimestamp(*now) : std::nullopt;
    // A row not found, or a time text that does not parse, leaves the job to be sent; an age of
    // exactly kMaxOrderAge is still sent.
    if (!queued || !current || *current - *queued <= kMaxOrderAge) return false;
    job.appendNote(" not sent: decided on old prices (queued " + *stamp + ")");
    if (equalsNoCase(job.process, "replaceOrders")) {
        char* end = nullptr;
        // Only parameters that are wholly one decimal number name the bet: "123" updates bet 123,
        // while "123,4" or empty parameters update nothing.
        const long long betId = std::strtoll(job.parameters.c_str(), &end, 10);
        if (!job.parameters.empty() && *end == '\0')
            job.db().execute("UPDATE tbl_Bets SET SkipThrottle = 0 WHERE ID = ?",
                             static_cast<int64_t>(betId));
    }
    return true;
}

}  // namespace tarvolen::core::processor::orders
