// Throughput of the local exchange: listMarketBook of 40 markets (best offers, depth 3,
// the most one request may carry) over keep-alive HTTP connections, as requests per second.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/support/google_bench.h"
#include "sim/exchange.h"

namespace {

struct Setup {
    std::unique_ptr<tarvolen::sim::Exchange> exchange;
    std::string token;
    std::string body;

    Setup() {
        tarvolen::sim::Config c;
        c.seed = 1;
        c.speed = 1.0;  // the real-time clock: prices move while the benchmark runs
        c.threads = 16;
        exchange = std::make_unique<tarvolen::sim::Exchange>(c);
        exchange->start();
        httplib::Client cli("127.0.0.1", exchange->port());
        auto res = cli.Post("/api/login", {{"Accept", "application/json"}, {"X-Application", c.appKey}},
                            "username=demo&password=demo", "application/x-www-form-urlencoded");
        token = nlohmann::json::parse(res->body)["token"];
        const auto markets =
            nlohmann::json::parse(exchange->control("markets", R"({"status":"OPEN"})"))["markets"];
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& m : markets) {
            if (ids.size() == 40) break;
            ids.push_back(m["marketId"]);
        }
        body = R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listMarketBook","params":{"marketIds":)" +
               ids.dump() + R"(,"priceProjection":{"priceData":["EX_BEST_OFFERS"]}},"id":1})";
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_ListMarketBook40(benchmark::State& state) {
    Setup& s = setup();
    httplib::Client cli("127.0.0.1", s.exchange->port());
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    // Argument 1: ask for gzip as the program's bridge does; 0: a plain answer.
    httplib::Headers headers = {{"X-Application", "Qw3TzPa8LmXe2RbK"}, {"X-Authentication", s.token}};
    if (state.range(0) == 1)
        headers.emplace("Accept-Encoding", "gzip, deflate");
    else
        cli.set_decompress(false);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto res = cli.Post("/exchange/betting/json-rpc/v1", headers, s.body, "application/json");
        if (!res || res->status != 200 || res->body.find("\"result\"") == std::string::npos) {
            state.SkipWithError("request failed");
            break;
        }
        bytes += res->body.size();
    }
    state.counters["requests_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["answer_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ListMarketBook40)
    ->ArgName("gzip")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Threads(1)
    ->Threads(4)
    ->Threads(8);

}  // namespace

// The local exchange's work, under the C library's own memory settings: the program's
// (bench/support/bench_main.cpp) are not made for a process of the exchange's.
int main(int argc, char** argv) {
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
