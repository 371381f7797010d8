// tarvolen-exchange: the local stand-in for the betting exchange.
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/exchange.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    // Each worker thread would take a malloc arena of its own (up to eight for each processor),
    // each keeping the free memory its largest answers left behind: a day of practice grew to
    // hundreds of megabytes. The world answers under one lock, so two arenas serve the workers.
    mallopt(M_ARENA_MAX, 2);
    using namespace tarvolen::sim;
    const CommandLine cl = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (cl.help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (!cl.error.empty()) {
        std::fprintf(stderr, "tarvolen-exchange: %s\n(see tarvolen-exchange --help)\n", cl.error.c_str());
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        Exchange exchange(cl.config);
        if (!exchange.stateReport().empty()) std::printf("%s\n", exchange.stateReport().c_str());
        exchange.start();
        std::printf("tarvolen-exchange listening on %s\n", exchange.baseUrl().c_str());
        std::fflush(stdout);
        // Free memory goes back to the system now and then, not only from the top of the heap.
        for (int tick = 1; !stopRequested; ++tick) {
            usleep(200000);
            if (tick % 150 == 0) malloc_trim(0);
        }
        exchange.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvolen-exchange: %s\n", e.what());
        return 1;
    }
    return 0;
}
