/*
 * Builds and runs the in-process local exchange for tests and logs in to it over HTTP. The
 * exchange starts in the constructor and stops in the destructor, and login posts the credentials
 * with the application key.
 */
#include "support/sim_fixture.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/wait_until.h"

namespace tarvolen::test {

sim::Config SimExchange::manualClockConfig(std::uint64_t seed) {
    sim::Config c;
    c.seed = seed;
    // Speed 0 keeps the simulated clock still until the test advances it.
    c.speed = 0;
    c.startTimeMs = 1777640400000LL;  // 2026-05-01T13:00:00Z
    c.threads = 16;
    return c;
}

// appKey_ is read from config in the initializer list, before the body moves config into the
// exchange.
SimExchange::SimExchange(sim::Config config) : appKey_(config.appKey) {
    exchange_ = std::make_unique<sim::Exchange>(std::move(config));
    exchange_->start();
}

SimExchange::~SimExchange() {
    exchange_->stop();
}

std::string SimExchange::login(const std::string& user, const std::string& password) {
    httplib::Client cli("127.0.0.1", port());
    cli.set_read_timeout(kHangGuard);
    httplib::Headers h = {{"Accept", "application/json"}, {"X-Application", appKey_}};
    httplib::Params form = {{"username", user}, {"password", password}};
    auto res = cli.Post("/api/login", h, form);
    if (!res || res->status != 200) return {};
    const auto j = nlohmann::json::parse(res->body, nullptr, false);
    // Every failure gives an empty token: no answer, a non-200 status, a body that doesn't parse,
    // or a status other than SUCCESS.
    if (j.is_discarded() || j.value("status", "") != "SUCCESS") return {};
    return j.value("token", "");
}

}  // namespace tarvolen::test
