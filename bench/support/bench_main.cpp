// Entry of every benchmark written with Google Benchmark: the program's memory settings and
// composition first (bounded memory pools, every SQL function on every connection, as the
// program has them), then the benchmarks ("--smoke": one short round).
#include "bench/support/google_bench.h"
#include "core/startup/program_entry.h"
#include "core/startup/sql_function_groups.h"

int main(int argc, char** argv) {
    tarvolen::core::startup::BoundMemoryPools();  // as the program does, before any thread starts
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
