#pragma once
// A day on the local exchange driven by hand: the program's clock is the exchange's simulated
// clock, and the jobs the program queues run through the real activation procedure.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/base/clock.h"
#include "support/sim_fixture.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::test {

// The program's clock is the exchange's simulated clock.
class SimClock final : public core::Clock {
  public:
    explicit SimClock(sim::Exchange& x) : x_(x) {}
    TimePoint now() const override { return TimePoint(std::chrono::milliseconds(x_.nowMs())); }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(x_.nowMs()));
    }

  private:
    sim::Exchange& x_;
};

// A manual clock exchange of `seed` whose day starts at the next noon (UTC) from now, when racing
// is on in several countries. The simulated clock is never behind the wall clock, so the rows the
// database stamps with its own time never look newer than the program's clock.
sim::Config NextNoonConfig(std::uint64_t seed);
// The same, the day starting at the next `hour` o'clock (UTC) from now.
sim::Config NextHourConfig(std::uint64_t seed, int hour);

// Runs every job of tbl_SysRetrieve2 that is due by `clock` (a job is tried at most once per
// call); `ran`, when given, hears of each job's ID after it ran.
void DrainDueJobs(core::db::Connection& db, const core::Clock& clock,
                  const std::function<void(int64_t)>& ran = {});

// Points the program's exchange calls on `db` at `sim`, logged in, with the program's job
// handlers and the standard timing profile; the database's download scope stays as it is.
// False when the profile cannot be applied.
bool ConnectToSim(core::db::Connection& db, SimExchange& sim, const std::filesystem::path& silks);

// ConnectToSim with the WIN markets of horse racing of every country as the download scope
// (some of it is always near the off, whatever the hour).
bool ConnectToSimRacing(core::db::Connection& db, SimExchange& sim, const std::filesystem::path& silks);

// One call of the exchange's betting API through the program's bridge (its session and
// application key): the answer's "result", null when it has none.
nlohmann::json SimBettingCall(const SimExchange& sim, const std::string& method,
                              const std::string& params = "{}");

}  // namespace tarvolen::test
