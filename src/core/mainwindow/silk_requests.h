#pragma once
// The download requests of runner silks the main window has no picture of: one getTimeFormSilk
// job per silk at most every 50 seconds. When each silk was last asked for is kept in memory,
// seeded once from the job table (so a restart does not ask again at once); asking runs outside
// any paint.

#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

class SilkRequests final {
  public:
    // Seconds that must have passed since the last request of a silk (more than these).
    static constexpr int kMinSecondsBetween = 50;

    explicit SilkRequests(const Clock& clock) : clock_(clock) {}

    // Queues a getTimeFormSilk job for the silk value (as the runner row holds it, leading "*"
    // included; priority 0, at most 3 attempts) unless one was asked for within the last 50 whole
    // seconds. True when a job was queued.
    bool request(db::Connection& db, std::string_view silkValue);

    // Forgets what was learnt (the next request reads the job table again).
    void reset();

  private:
    void seed(db::Connection& db);

    const Clock& clock_;
    bool seeded_ = false;
    std::unordered_map<std::string, std::chrono::system_clock::time_point> last_;
};

}  // namespace tarvolen::core::mainwindow
