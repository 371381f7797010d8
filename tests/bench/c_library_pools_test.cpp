// The C library's memory pools as the benchmarks bound them where that allocator serves.
#include "bench/support/c_library_pools.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <map>
#include <string>
#include <vector>

namespace tarvolen::bench {
namespace {

// Their number bounded by the processors, the blocks mapped on their own and what a pool's top
// keeps bounded, each unless set from outside, by the C library's variable or its tunable.
TEST(CLibraryPools, BoundedUnlessSetFromOutside) {
    using Settings = std::vector<CLibraryPoolSetting>;
    using Environment = std::map<std::string, std::string>;
    const CLibraryPoolSetting mapped{M_MMAP_THRESHOLD, kMappedBlockBytes},
        top{M_TRIM_THRESHOLD, kTrimTopBytes};
    const struct {
        Environment environment;
        int processors;
        Settings expected;
    } cases[] = {
        {{}, 8, {{M_ARENA_MAX, 8}, mapped, top}},
        {{}, 2, {{M_ARENA_MAX, 4}, mapped, top}},
        {{}, 6, {{M_ARENA_MAX, 6}, mapped, top}},
        {{}, 64, {{M_ARENA_MAX, 8}, mapped, top}},
        {{{"MALLOC_ARENA_MAX", "2"}}, 8, {mapped, top}},
        {{{"MALLOC_ARENA_MAX", ""}},
         8,
         {{M_ARENA_MAX, 8}, mapped, top}},  // sets nothing in the C library either
        {{{"MALLOC_MMAP_THRESHOLD_", "1048576"}}, 8, {{M_ARENA_MAX, 8}, top}},
        {{{"MALLOC_TRIM_THRESHOLD_", "2097152"}}, 8, {{M_ARENA_MAX, 8}, mapped}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max=2"}}, 8, {mapped, top}},
        {{{"GLIBC_TUNABLES",
           "glibc.pthread.rseq=0:glibc.malloc.mmap_threshold=1048576:glibc.malloc.tcache_count=0"}},
         8,
         {{M_ARENA_MAX, 8}, top}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=0:glibc.malloc.arena_max=3"}}, 8, {mapped}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_test=2:glibc.malloc.top_pad=0"}},
         8,
         {{M_ARENA_MAX, 8}, mapped, top}},
        {{{"GLIBC_TUNABLES", "glibc.malloc.arena_max"}},
         8,
         {{M_ARENA_MAX, 8}, mapped, top}},  // no value: not set
        {{{"GLIBC_TUNABLES", ""}}, 8, {{M_ARENA_MAX, 8}, mapped, top}},
        {{{"MALLOC_ARENA_MAX", "4"}, {"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=65536"}}, 8, {top}},
    };
    for (const auto& c : cases) {
        const auto variable = [&c](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        std::string environment;
        for (const auto& [name, value] : c.environment) environment += name + "=" + value + " ";
        EXPECT_EQ(CLibraryPoolSettings(variable, c.processors), c.expected) << environment << c.processors;
    }
}

}  // namespace
}  // namespace tarvolen::bench
