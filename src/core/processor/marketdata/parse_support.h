#pragma once
// Small helpers shared by the market-data parsers (internal).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/processor/marketdata/market_data.h"

namespace tarvolen::core::processor::marketdata_detail {

inline const Clock& clockOf(const ParseContext& ctx) {
    return ctx.clock ? *ctx.clock : Clock::program();
}

// Measures consecutive stages: each lap() reports the time since the last one.
class StageLaps final {
  public:
    explicit StageLaps(const ParseContext& ctx)
        : timer_(ctx.timer), last_(std::chrono::steady_clock::now()) {}
    void lap(std::string_view tag) {
        if (!timer_) return;
        const auto now = std::chrono::steady_clock::now();
        timer_(tag, now - last_);
        last_ = now;
    }
    void restart() { last_ = std::chrono::steady_clock::now(); }
    // The time since the last lap, starting the next one.
    std::chrono::steady_clock::duration take() {
        const auto now = std::chrono::steady_clock::now();
        const auto d = now - last_;
        last_ = now;
        return d;
    }

  private:
    const StageTimer& timer_;
    std::chrono::steady_clock::time_point last_;
};

// An exchange time ("2026-12-12T14:30:00.000Z") as the database keeps it; nullopt when unreadable.
std::optional<std::string> exchangeTime(const std::optional<std::string>& iso);

// The job's list of quoted items ("a","b") as plain items.
std::vector<std::string> unquotedItems(std::string_view quotedList);

}  // namespace tarvolen::core::processor::marketdata_detail
