// Entry of every benchmark written with Google Benchmark: the program's composition
// first (every SQL function on every connection, as the program has them), then the
// benchmarks.
#include <benchmark/benchmark.h>

#include "core/startup/sql_function_groups.h"

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
