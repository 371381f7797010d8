# Every .cpp directly under bench/ is one benchmark executable. A benchmark without its own
# main() gets bench/support/bench_main.cpp, which puts the program's SQL functions on every
# connection before Google Benchmark runs; one with its own main() does that itself (the local
# exchange's benchmarks do not). One named
# app_*.cpp measures windows and links the desktop program's library and the test support too
# (built only with the tests).
#
# The tests run each benchmark once, short (its "--smoke" argument, bench/support/bench_args.h),
# labelled "bench": a benchmark that no longer starts or finishes fails the tests (the figures
# are not judged; the time limit, as the tests', only guards against a hang, also on a busy
# machine). Every benchmark here joins by itself; a benchmark target made elsewhere joins
# with one line: tarvolen_bench_smoke(<target>).
find_package(benchmark QUIET)

function(tarvolen_bench_smoke target)
  if(TARVOLEN_BUILD_TESTS)
    add_test(NAME smoke.${target} COMMAND ${target} --smoke)
    set_tests_properties(smoke.${target} PROPERTIES LABELS bench TIMEOUT 600
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
file(GLOB bench_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
foreach(src IN LISTS bench_srcs)
  get_filename_component(n ${src} NAME_WE)
  if(n MATCHES "^app_" AND NOT TARGET tarvolen_testsupport)
    continue()
  endif()
  file(STRINGS ${src} own_main REGEX "^int main\\(")
  if(own_main)
    add_executable(bench_${n} ${src})
  else()
    add_executable(bench_${n} ${src} ${CMAKE_SOURCE_DIR}/bench/support/bench_main.cpp)
  endif()
  target_include_directories(bench_${n} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
  # simdjson's own target carries the definitions its classes are laid out by.
  target_link_libraries(bench_${n} PRIVATE tarvolen_core tarvolen_sim simdjson::simdjson)
  if(n MATCHES "^app_")
    target_link_libraries(bench_${n} PRIVATE tarvolen_app tarvolen_testsupport)
  endif()
  if(benchmark_FOUND)
    target_link_libraries(bench_${n} PRIVATE benchmark::benchmark)
  endif()
  tarvolen_bench_smoke(bench_${n})
endforeach()

# The C library's allocator in front of the one the program links (bench/support/memory_candidates.h):
# a shared library beside the benchmarks, put before the program's libraries by LD_PRELOAD.
add_library(bench_c_library_malloc SHARED ${CMAKE_SOURCE_DIR}/bench/support/c_library_malloc.cpp)
target_link_libraries(bench_c_library_malloc PRIVATE ${CMAKE_DL_LIBS})
foreach(src IN LISTS bench_srcs)
  get_filename_component(n ${src} NAME_WE)
  if(TARGET bench_${n})
    add_dependencies(bench_${n} bench_c_library_malloc)
  endif()
endforeach()
