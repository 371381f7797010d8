#pragma once
// Runs the Google Benchmark benchmarks of a program with the command line every benchmark
// takes (bench_args.h): "--smoke" times each benchmark for a moment only; Google Benchmark's
// own --benchmark_... flags work as ever; anything else is refused with the usage line and exit
// status 2. A benchmark that reports an error makes the exit status 1.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tarvolen::bench {

inline int RunGoogleBenchmarks(int argc, char** argv) {
    static std::string shortRun = "--benchmark_min_time=0.001";
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(std::strcmp(argv[i], "--smoke") == 0 ? shortRun.data() : argv[i]);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (n > 1) {
        std::fprintf(stderr,
                     "usage: %s [--smoke] [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS] "
                     "[--benchmark_repetitions=N] [other --benchmark_... flags]\nnot understood: %s\n",
                     argc > 0 ? argv[0] : "bench", args[1]);
        return 2;
    }
    // The console's report, noting whether any benchmark failed.
    class Reporter : public benchmark::ConsoleReporter {
      public:
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& r : runs)
                if (r.error_occurred) failed = true;
            ConsoleReporter::ReportRuns(runs);
        }
        bool failed = false;
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}

}  // namespace tarvolen::bench
