// Entry of every benchmark written with Google Benchmark: the program's composition first (every
// SQL function on every connection, as the program has it), then the benchmarks ("--smoke": one
// short round). The program's memory settings come with its core library (core/base/mapped_blocks.h).
#include "bench/support/google_bench.h"
#include "core/startup/sql_function_groups.h"

int main(int argc, char** argv) {
    tarvolen::core::startup::RegisterProgramSqlFunctions();
    return tarvolen::bench::RunGoogleBenchmarks(argc, argv);
}
