#pragma once
// The window-free beginning of the program's start: where the program folder
// is, the log, the check of tarvolen.ini and the general settings.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvolen::core::startup {

struct ProgramArguments {
    std::optional<std::filesystem::path> home;  // --home DIR
    std::string error;                          // non-empty: the command line is wrong
};
// Reads the program's own options; anything else (Qt's options) is left alone.
ProgramArguments parseProgramArguments(int argc, const char* const* argv);

// The program folder: `home` (--home), else `envHome` ($TARVOLEN_HOME, when set and
// not empty), else the folder of `executable`. Made absolute.
std::filesystem::path resolveProgramFolder(const std::optional<std::filesystem::path>& home,
                                           const char* envHome, const std::filesystem::path& executable);

// The running executable's path (argv0 when the system cannot tell).
std::filesystem::path executablePath(const char* argv0);

// Bounds the C library's memory pools, before any thread starts. The program's allocations are
// served by jemalloc (core/base/mapped_blocks.h), which gives its free pages back by itself, so these
// bounds hold only where the C library's allocator serves: a benchmark's process that puts it back
// in front to weigh it (bench/support/memory_candidates.h), where they stand for the program's
// handling before jemalloc. There, by default, every thread that allocates at the same moment as
// another may get a pool of its own (up to eight per core), and each keeps the memory it freed:
// with the job processor's dozens of threads, a service that ran a day on a year of history held
// twice the memory it used. One pool per processor the program may run on, four at least and eight
// at most, keeps most of that down at no measurable cost to the job throughput, and lets the work
// the Trades window spreads over every processor allocate without waiting on a pool another thread
// holds (four pools on eight processors slowed its search of a year by a third).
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
void BoundMemoryPools();

inline constexpr int kMappedBlockBytes = 32 << 20;  // the most the C library allows (64-bit)
inline constexpr int kTrimTopBytes = 4 << 20;

// One setting BoundMemoryPools makes (mallopt(option, value)).
struct MemoryPoolSetting {
    int option = 0;
    int value = 0;
    bool operator==(const MemoryPoolSetting&) const = default;
};
// The settings BoundMemoryPools makes, given the environment (`variable` returns a variable's
// value, nullptr when unset) and the processors the program may run on.
std::vector<MemoryPoolSetting> MemoryPoolSettings(const std::function<const char*(const char*)>& variable,
                                                  int processors);

struct EarlyStartup {
    bool proceed = false;  // true: go on with the rest of start-up
    int exitCode = 0;      // the program's exit code when it does not go on
    std::string message;   // the critical message when the log could not be created
};
// Start-up up to the first window: sets the program folder, creates its log
// (every run starts an empty LogTarvolen.txt), stops when tarvolen.ini is missing
// ("ERROR: Cannot find the file ..." and "Exit program."), sets the progress total,
// reads and logs the general settings (secrets masked) and sets the error-trapping
// and log filter switches, and takes `data_source`.
// A log that cannot be created is reported on stderr (there is no log to write to).
// `onLogOpened` runs once the log is created and, when tarvolen.ini exists, its
// `log_only_errors` filter is on, before any other line (the desktop program
// loads its status window there, which writes the banner through the filter).
EarlyStartup startBeforeWindows(const std::filesystem::path& programFolder,
                                const std::function<void()>& onLogOpened = {});

}  // namespace tarvolen::core::startup
