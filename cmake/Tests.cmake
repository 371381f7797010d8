# One test executable per test folder, named after the source folder it tests:
# tests/core/<folder> is test_core_<folder>, a nested one such as
# tests/core/processor/orders is test_core_processor_orders; tests/app/<name>,
# tests/sim, tests/e2e and tests/bench (the benchmarks' support) likewise. Every .cpp
# directly in the folder belongs to it, so a new test file needs no edit here. Each
# GoogleTest case becomes its own CTest test. Every executable starts through a main of
# tests/support that puts the program's SQL functions on every connection first, as the
# program does.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER SUPPORT_SOURCES EXCLUDE REGEX "/tests/support/(qt|main)/")
add_library(tarvolen_testsupport STATIC ${SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(tarvolen_testsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tarvolen_testsupport PUBLIC tarvolen_core tarvolen_sim GTest::gtest GTest::gmock simdjson::simdjson)
# The source and build folders reach tests through a generated header (include
# "support/test_paths.h"), not compile definitions, so that compiler caches stay
# valid across checkouts in different folders.
file(WRITE ${CMAKE_BINARY_DIR}/generated/support/test_paths.h.in
  "#pragma once\n#define TARVOLEN_SOURCE_DIR \"@CMAKE_SOURCE_DIR@\"\n#define TARVOLEN_BINARY_DIR \"@CMAKE_BINARY_DIR@\"\n")
configure_file(${CMAKE_BINARY_DIR}/generated/support/test_paths.h.in ${CMAKE_BINARY_DIR}/generated/support/test_paths.h @ONLY)
target_include_directories(tarvolen_testsupport PUBLIC ${CMAKE_BINARY_DIR}/generated)

function(tarvolen_add_test_folder name dir kind)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  file(GLOB hdrs CONFIGURE_DEPENDS ${dir}/*.h)
  add_executable(${name} ${srcs} ${hdrs})
  target_link_libraries(${name} PRIVATE tarvolen_testsupport)
  if(kind STREQUAL "app")
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/qt/gtest_qt_main.cpp)
    target_link_libraries(${name} PRIVATE tarvolen_app Qt6::Test)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/main/gtest_main.cpp)
  endif()
  # The exchange transport and session job tests serve their own replies on a loopback port.
  if(name MATCHES "^test_core_(exchange|processor)$")
    target_link_libraries(${name} PRIVATE PkgConfig::HTTPLIB PkgConfig::STB ZLIB::ZLIB)
  endif()
  # A test's time limit only guards against a hang (the command line's, 600 s in scripts/test).
  # The order jobs' soak takes a minute and a half on a quiet machine and three times that beside
  # a busy one, so its executable's tests are given half an hour.
  set(limit)
  if(name STREQUAL "test_core_processor_orders")
    set(limit TIMEOUT 1800)
  endif()
  # Each property's value is a single word: the discovered tests' properties are written out as
  # one flat list, which would split a list value (ENVIRONMENT "A=1;B=2") into stray words.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen ENVIRONMENT_MODIFICATION LC_ALL=set:C.UTF-8 ${limit}
    DISCOVERY_TIMEOUT 60)
endfunction()

file(GLOB_RECURSE core_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/core/*)
foreach(d IN LISTS core_dirs)
  if(IS_DIRECTORY ${d})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests/core ${d})
    string(REPLACE "/" "_" n ${rel})
    tarvolen_add_test_folder(test_core_${n} ${d} core)
  endif()
endforeach()
file(GLOB app_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/app/*)
foreach(d IN LISTS app_dirs)
  if(IS_DIRECTORY ${d})
    get_filename_component(n ${d} NAME)
    tarvolen_add_test_folder(test_app_${n} ${d} app)
  endif()
endforeach()
tarvolen_add_test_folder(test_sim ${CMAKE_SOURCE_DIR}/tests/sim sim)
# What the benchmarks' support decides by itself (bench/support), found from the checkout's root.
tarvolen_add_test_folder(test_bench ${CMAKE_SOURCE_DIR}/tests/bench bench)
target_include_directories(test_bench PRIVATE ${CMAKE_SOURCE_DIR})
tarvolen_add_test_folder(test_e2e ${CMAKE_SOURCE_DIR}/tests/e2e e2e)


add_test(NAME program_without_ini COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tarvolen> -DWORKDIR=${CMAKE_BINARY_DIR}/test-home-noini -P ${CMAKE_SOURCE_DIR}/tests/program_without_ini.cmake)
# scripts/run reads only what this run's helpers wrote, stops what it started when the pipe its
# output goes to loses its reader, and ends its stop within its bounds.
foreach(part answers pipe stop vital interrupt)
  add_test(NAME run_script_${part} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/run_script.sh ${part}
           ${CMAKE_SOURCE_DIR}/scripts/run ${CMAKE_BINARY_DIR}/run-script-${part}-test)
endforeach()
# The layer check of scripts/check-layers (scripts/test runs it before the tests)
# catches an include against the layer order.
add_test(NAME check_layers_catches_back_includes COMMAND ${CMAKE_COMMAND} -DSCRIPT=${CMAKE_SOURCE_DIR}/scripts/check-layers
         -DSOURCE=${CMAKE_SOURCE_DIR} -DWORKDIR=${CMAKE_BINARY_DIR}/check-layers-test -P ${CMAKE_SOURCE_DIR}/tests/check_layers.cmake)

# The build's settings file: written when missing, never over the user's own.
add_test(NAME settings_file_kept_across_builds COMMAND ${CMAKE_COMMAND} -DSCRIPT=${CMAKE_SOURCE_DIR}/cmake/copy_if_missing.cmake
  -DTEMPLATE=${CMAKE_SOURCE_DIR}/resources/tarvolen.ini -DWORKDIR=${CMAKE_BINARY_DIR}/test-settings-file
  -P ${CMAKE_SOURCE_DIR}/tests/settings_file_kept.cmake)

# scripts/check-format names a badly formatted file; a warning fails the build that
# scripts/test makes (also one in an object an earlier build compiled).
add_test(NAME check_format_catches_unformatted_files COMMAND ${CMAKE_COMMAND} -DSCRIPT=${CMAKE_SOURCE_DIR}/scripts/check-format
  -DSOURCE=${CMAKE_SOURCE_DIR} -DWORKDIR=${CMAKE_BINARY_DIR}/check-format-test -P ${CMAKE_SOURCE_DIR}/tests/check_format.cmake)
add_test(NAME planted_warning_fails_the_test_build COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
  -DWORKDIR=${CMAKE_BINARY_DIR}/planted-warning-test -DGENERATOR=${CMAKE_GENERATOR}
  -P ${CMAKE_SOURCE_DIR}/tests/warnings_fail_build.cmake)
