#pragma once
// The ways of handling memory that the memory benchmarks weigh beside each other, each in
// processes of its own: the benchmark starts itself again with the candidate's name and its
// environment (an allocator put in front of the one the program links, LD_PRELOAD), and the
// process started makes the candidate's settings first thing in main (UseMemoryCandidate), before
// any thread starts.
//
//  - program: as the program handles memory (core/base/mapped_blocks.h): jemalloc, linked in,
//    with the program's settings, and the C++ code's large blocks from the program's range;
//  - jemalloc: the same allocator with the large blocks left to it (no range);
//  - range+glibc: the C library's allocator (put in front of jemalloc: bench_c_library_malloc),
//    its pools bounded as the program bounded them then (bench/support/c_library_pools.h), with
//    the range: the program's handling before it linked jemalloc, whose heaps never gave back the
//    free pages below their tops;
//  - glibc: the C library's allocator alone, its pools as many as the program allowed it then,
//    large blocks left to its heaps as well (the floor: what nothing the program adds would do);
//  - mimalloc, tcmalloc: Debian's other packaged allocators (libmimalloc2.0, libtcmalloc-minimal4)
//    in front, each with its own settings, no range; weighed where they are installed.
// BENCH_MEMORY=name[,name...] weighs only those (in that order); a smoke run weighs the program's and
// glibc only.

#include <dlfcn.h>
#include <jemalloc/jemalloc.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/c_library_pools.h"
#include "core/base/mapped_blocks.h"

extern char** environ;

namespace tarvolen::bench {

struct MemoryCandidate {
    std::string name;
    std::string what;
    bool range = false;  // the C++ code's large blocks from the program's range
    // Where the C library's allocator is put in front (mallopt reaches no other): its pools bounded
    // as the program bounded them before it linked jemalloc, or in number only.
    enum class Pools { Unset, NumberOnly, Bounded } pools = Pools::Unset;
    std::string preload;                   // a library put in front (LD_PRELOAD), or none
    std::vector<std::string> environment;  // further NAME=value
};

// The file of the library whose malloc serves this process.
inline std::string ServingAllocator() {
    Dl_info where{};
    void* (*served)(size_t) = &std::malloc;
    if (dladdr(reinterpret_cast<void*>(served), &where) == 0 || where.dli_fname == nullptr) return {};
    return where.dli_fname;
}

// What the heaps of the allocator serving this process hold, in bytes: in use (the blocks given
// out), and free but not yet given back to the system (jemalloc's pages of free blocks waiting for
// its thread, the C library's free chunks). Another allocator put in front tells nothing: zero.
struct Heaps {
    double inUse = 0, free = 0;
};
inline Heaps HeapsNow() {
    const std::string lib = ServingAllocator();
    if (lib.find("jemalloc") != std::string::npos) {
        uint64_t epoch = 1;
        size_t n = sizeof epoch;
        mallctl("epoch", &epoch, &n, &epoch, n);
        size_t allocated = 0, resident = 0, metadata = 0;
        n = sizeof(size_t);
        mallctl("stats.allocated", &allocated, &n, nullptr, 0);
        mallctl("stats.resident", &resident, &n, nullptr, 0);
        mallctl("stats.metadata", &metadata, &n, nullptr, 0);
        return {double(allocated), double(resident) - double(allocated) - double(metadata)};
    }
    if (lib.find("libc.so") != std::string::npos || lib.find("c_library_malloc") != std::string::npos) {
        const struct mallinfo2 m = mallinfo2();
        return {double(m.uordblks + m.hblkhd), double(m.fordblks)};
    }
    return {};
}

// Gives back to the system at once what the serving allocator's heaps hold free (a benchmark's own
// leftovers, before it measures the program's).
inline void GiveBackHeapsNow() {
    if (ServingAllocator().find("jemalloc") != std::string::npos)
        mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);  // MALLCTL_ARENAS_ALL: every arena
    else
        malloc_trim(0);
}

// In a process forked from another (no exec): jemalloc's thread that gives back its free pages is
// not carried over by a fork, and jemalloc leaves it off in the child; started again here, as the
// program has it.
inline void RestartAllocatorThreadAfterFork() {
    if (ServingAllocator().find("jemalloc") == std::string::npos) return;
    bool on = true;
    mallctl("background_thread", nullptr, nullptr, &on, sizeof on);
}

// The shared library beside the benchmarks that puts the C library's allocator in front.
inline std::string CLibraryMallocLibrary() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "libbench_c_library_malloc.so").string();
}

inline std::vector<MemoryCandidate> AllMemoryCandidates() {
    const std::string lib = "/usr/lib/x86_64-linux-gnu/";
    return {
        {"program", "the program's: jemalloc and the range", true, MemoryCandidate::Pools::Unset, "", {}},
        {"jemalloc",
         "jemalloc alone (the program's settings, no range)",
         false,
         MemoryCandidate::Pools::Unset,
         "",
         {}},
        {"range+glibc",
         "the range and the C library's pools (the program's before jemalloc)",
         true,
         MemoryCandidate::Pools::Bounded,
         CLibraryMallocLibrary(),
         {}},
        {"glibc",
         "the C library's own (pools bounded in number only, no range)",
         false,
         MemoryCandidate::Pools::NumberOnly,
         CLibraryMallocLibrary(),
         {}},
        {"mimalloc",
         "mimalloc 2.0 (Debian's), its own settings, no range",
         false,
         MemoryCandidate::Pools::Unset,
         lib + "libmimalloc.so.2",
         {}},
        {"tcmalloc",
         "tcmalloc (Debian's gperftools), its own settings, no range",
         false,
         MemoryCandidate::Pools::Unset,
         lib + "libtcmalloc_minimal.so.4",
         {}},
    };
}

// The candidates weighed: BENCH_MEMORY's, else every one whose library is installed (in a smoke
// run, which only shows that the benchmark still runs, the program's and the floor, glibc).
inline std::vector<MemoryCandidate> ChosenMemoryCandidates(bool smoke = false) {
    const std::vector<MemoryCandidate> all = AllMemoryCandidates();
    std::vector<MemoryCandidate> chosen;
    auto installed = [](const MemoryCandidate& c) {
        std::error_code ec;
        return c.preload.empty() || std::filesystem::exists(c.preload, ec);
    };
    if (const char* only = std::getenv("BENCH_MEMORY"); only != nullptr && *only != '\0') {
        const std::string list = only;
        for (size_t from = 0; from <= list.size();) {
            const size_t comma = std::min(list.find(',', from), list.size());
            const std::string name = list.substr(from, comma - from);
            for (const MemoryCandidate& c : all)
                if (c.name == name && installed(c)) chosen.push_back(c);
            from = comma + 1;
        }
        return chosen;
    }
    for (const MemoryCandidate& c : all)
        if (installed(c) && (!smoke || c.name == "program" || c.name == "glibc")) chosen.push_back(c);
    return chosen;
}

inline const MemoryCandidate* FindMemoryCandidate(const std::string& name) {
    static const std::vector<MemoryCandidate> all = AllMemoryCandidates();
    for (const MemoryCandidate& c : all)
        if (c.name == name) return &c;
    return nullptr;
}

// In the process started for candidate `name`, first thing in main (before any thread starts):
// the range left out where the candidate has none, the C library's pools bounded as it says.
// False for a name no candidate has.
inline bool UseMemoryCandidate(const std::string& name) {
    const MemoryCandidate* c = FindMemoryCandidate(name);
    if (c == nullptr) return false;
    if (!c->range) core::KeepLargeBlocksInHeaps();
    if (c->pools != MemoryCandidate::Pools::Unset)
        BoundCLibraryPools(/*numberOnly=*/c->pools == MemoryCandidate::Pools::NumberOnly);
    return true;
}

// This program started again with `arguments` and candidate `c`'s environment, its standard output
// read into `text` (its standard error is this one's). Whether it ended with status 0.
inline bool RunWithMemoryCandidate(const MemoryCandidate& c, std::vector<std::string> arguments,
                                   std::string& text) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
    if (!c.preload.empty()) env.push_back("LD_PRELOAD=" + c.preload);
    for (const std::string& e : c.environment) env.push_back(e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char self[] = "/proc/self/exe";
    std::vector<char*> args{self};
    for (std::string& a : arguments) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    std::fflush(stdout);
    const bool started = posix_spawn(&pid, self, &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char buf[4096];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(got));
    close(out[0]);
    int status = 1;
    if (started) waitpid(pid, &status, 0);
    return started && status == 0;
}

}  // namespace tarvolen::bench
