// The local exchange for tests: started in-process on a free loopback port, with a clock
// that moves only when the test advances it, and helpers for the addresses and a login.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/exchange.h"

namespace tarvolen::test {

class SimExchange {
  public:
    // Seed 42, a manual clock starting at 2026-05-01T13:00:00Z, account "demo"/"demo" with 1000 GBP.
    static sim::Config manualClockConfig(std::uint64_t seed = 42);

    explicit SimExchange(sim::Config config = manualClockConfig());
    ~SimExchange();

    sim::Exchange& exchange() { return *exchange_; }
    sim::Exchange* operator->() { return exchange_.get(); }

    int port() const { return exchange_->port(); }
    std::string baseUrl() const { return exchange_->baseUrl(); }
    std::string bettingUrl() const { return baseUrl() + "/exchange/betting/json-rpc/v1"; }
    std::string accountUrl() const { return baseUrl() + "/exchange/account/json-rpc/v1"; }
    std::string loginUrl() const { return baseUrl() + "/api/login"; }
    std::string keepAliveUrl() const { return baseUrl() + "/api/keepAlive"; }
    std::string logoutUrl() const { return baseUrl() + "/api/logout"; }
    std::string silksUrl() const { return baseUrl() + "/feeds_images/Horses/SilkColours/"; }
    std::string chartUrl() const { return baseUrl() + "/LoadRunnerInfoChartAction/"; }
    const std::string& appKey() const { return appKey_; }

    // Logs in over HTTP and returns the session token (empty on failure).
    std::string login(const std::string& user = "demo", const std::string& password = "demo");

  private:
    std::unique_ptr<sim::Exchange> exchange_;
    std::string appKey_;
};

}  // namespace tarvolen::test
