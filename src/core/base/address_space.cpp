#include "core/base/address_space.h"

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
