#pragma once
// The C library's memory pools bounded as the program bounded them before it linked jemalloc.
// mallopt reaches the C library's allocator only: in the program, and in a benchmark's process
// where jemalloc serves, these settings do nothing. A benchmark that puts the C library's
// allocator back in front (bench/support/memory_candidates.h) makes them to weigh that handling
// beside the program's.
//
// By default every thread that allocates at the same moment as another may get a pool of its own
// (up to eight per core), and each keeps the memory it freed: with the job processor's dozens of
// threads, a service that ran a day on a year of history held twice the memory it used. One pool
// per processor the process may run on, four at least and eight at most, kept most of that down at
// no measurable cost to the job throughput, and let the work the Trades window spreads over every
// processor allocate without waiting on a pool another thread holds (four pools on eight
// processors slowed its search of a year by a third).
//
// Blocks below kMappedBlockBytes are carved from the pools, never mapped on their own: the C
// library's own rule ends there once it has freed a block that large, but until then it maps and
// unmaps afresh every block above the largest freed so far (a fixed bound of a megabyte did so for
// every block of a megabyte or more and made the Trades window's search of a year 1.4 times as
// long). What a pool frees at its top is given back once it is kTrimTopBytes or more (the C
// library's own rule keeps up to 64 MB at the top of each pool, and its malloc_trim never gives back
// the top of a thread's pool). What a pool keeps free below its top it keeps for good: giving that
// back (malloc_trim) would hold up every thread that allocates meanwhile, which is why the program
// links jemalloc.
//
// A setting made from outside, by the C library's variables (MALLOC_ARENA_MAX,
// MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_) or its tunables (GLIBC_TUNABLES=
// glibc.malloc.arena_max=...:glibc.malloc.mmap_threshold=...:glibc.malloc.trim_threshold=...), is
// left as it is.

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "core/base/processors.h"

namespace tarvolen::bench {

inline constexpr int kMappedBlockBytes = 32 << 20;  // the most the C library allows (64-bit)
inline constexpr int kTrimTopBytes = 4 << 20;

// One setting of the C library's allocator (mallopt(option, value)).
struct CLibraryPoolSetting {
    int option = 0;
    int value = 0;
    bool operator==(const CLibraryPoolSetting&) const = default;
};

// Whether GLIBC_TUNABLES ("name=value:name=value...") sets the tunable `name`.
inline bool TunableSet(const char* tunables, std::string_view name) {
    if (tunables == nullptr) return false;
    std::string_view rest(tunables);
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view item = rest.substr(0, colon);
        const size_t equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == name) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// The settings BoundCLibraryPools makes, given the environment (`variable` returns a variable's
// value, nullptr when unset) and the processors the process may run on.
inline std::vector<CLibraryPoolSetting> CLibraryPoolSettings(
    const std::function<const char*(const char*)>& variable, int processors) {
    const char* tunables = variable("GLIBC_TUNABLES");
    // Set from outside: by the C library's variable (an empty one sets nothing) or its tunable.
    auto given = [&](const char* name, std::string_view tunable) {
        const char* value = variable(name);
        return (value != nullptr && *value != '\0') || TunableSet(tunables, tunable);
    };
    std::vector<CLibraryPoolSetting> settings;
    if (!given("MALLOC_ARENA_MAX", "glibc.malloc.arena_max"))
        settings.push_back({M_ARENA_MAX, std::clamp(processors, 4, 8)});
    if (!given("MALLOC_MMAP_THRESHOLD_", "glibc.malloc.mmap_threshold"))
        settings.push_back({M_MMAP_THRESHOLD, kMappedBlockBytes});
    if (!given("MALLOC_TRIM_THRESHOLD_", "glibc.malloc.trim_threshold"))
        settings.push_back({M_TRIM_THRESHOLD, kTrimTopBytes});
    return settings;
}

// Bounds the C library's pools, before any thread starts; with `numberOnly`, their number only.
inline void BoundCLibraryPools(bool numberOnly = false) {
    const auto variable = [](const char* name) -> const char* { return std::getenv(name); };
    for (const CLibraryPoolSetting& s : CLibraryPoolSettings(variable, core::UsableProcessors()))
        if (!numberOnly || s.option == M_ARENA_MAX) mallopt(s.option, s.value);
}

}  // namespace tarvolen::bench
