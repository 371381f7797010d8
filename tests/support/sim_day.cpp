#include "support/sim_day.h"

#include <set>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/processor/activation.h"

namespace tarvolen::test {

sim::Config NextNoonConfig(std::uint64_t seed) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    auto noon = floor<days>(now) + hours(12);
    if (noon < now) noon += days(1);
    auto c = SimExchange::manualClockConfig(seed);
    c.startTimeMs = duration_cast<milliseconds>(noon.time_since_epoch()).count();
    return c;
}

void DrainDueJobs(core::db::Connection& db, const core::Clock& clock,
                  const std::function<void(int64_t)>& ran) {
    std::set<int64_t> tried;
    for (int i = 0; i < 5000; ++i) {
        auto st = db.prepare(
            "SELECT ID, ifnull(queue, 1) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND "
            "(DateStart IS NULL OR DateStart <= ?) ORDER BY ID");
        st.bind(1, core::db::nowLocalText(clock));
        int64_t id = 0;
        int queue = 1;
        while (st.step()) {
            if (tried.count(st.getInt64(0))) continue;
            id = st.getInt64(0);
            queue = static_cast<int>(st.getInt64(1));
            break;
        }
        st.reset();
        if (!id) return;
        tried.insert(id);
        core::processor::ActivationOptions o;
        o.clock = &clock;
        core::processor::usp_Switch(db, core::processor::Delivery{id, queue}, o);
        if (ran) ran(id);
    }
}

}  // namespace tarvolen::test
