#pragma once
// A clock a test sets and moves by hand, and the process's time zone for one test.

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/db/datetime.h"

namespace tarvolen::test {

class ManualClock final : public core::Clock {
  public:
    ManualClock() = default;
    // At a UTC time "yyyy-mm-dd hh:mm:ss".
    explicit ManualClock(const std::string& utc) { setUtc(utc); }
    TimePoint now() const override { return now_; }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::time_point(now_.time_since_epoch());
    }
    void setUtc(const std::string& utc) {
        now_ = TimePoint(core::db::parseDateTime(utc).value().time_since_epoch());
    }
    void advance(std::chrono::milliseconds by) { now_ += by; }

  private:
    TimePoint now_{};
};

// Sets TZ for the life of the object and puts the old zone back afterwards.
class ScopedZone final {
  public:
    explicit ScopedZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

  private:
    std::optional<std::string> old_;
};

}  // namespace tarvolen::test
