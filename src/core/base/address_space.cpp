#include "core/base/address_space.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace tarvolen::core {

std::optional<std::size_t> AddressSpaceBound() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return std::size_t{0};  // unknown: taken as no room at all
    if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return std::size_t(limit.rlim_cur);
}

std::optional<std::size_t> AddressSpaceLeft() noexcept {
    const std::optional<std::size_t> bound = AddressSpaceBound();
    if (!bound) return std::nullopt;
    // What the process has mapped: the first figure of statm, in pages (top's VIRT).
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    if (pages == 0) return std::size_t{0};
    const std::size_t mapped = std::size_t(pages) * std::size_t(sysconf(_SC_PAGESIZE));
    return mapped < *bound ? *bound - mapped : 0;
}

}  // namespace tarvolen::core

namespace {

// Every thread started with no stack size of its own (the program's, the GUI library's, the
// allocator's) takes the default; set before any of them starts (the executable's preinit array
// runs ahead of every library's initialisation).
void boundThreadStacks(int, char**, char**) {
    if (!tarvolen::core::AddressSpaceBound()) return;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    std::size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size > tarvolen::core::kBoundedThreadStackBytes &&
        pthread_attr_setstacksize(&attr, tarvolen::core::kBoundedThreadStackBytes) == 0)
        pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*boundThreadStacksAtStart)(int, char**,
                                                                               char**) = boundThreadStacks;

}  // namespace
