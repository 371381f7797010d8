# A planted warning fails the tests' build: with TARVOLEN_WERROR on (as CI builds) the
# compile fails; without it (as ./scripts/run and then ./scripts/test build) the build
# only shows it, and scripts/check-warnings, which scripts/test runs after its build,
# fails on it, also after a build that did not compile the object again, until the
# source is mended.
#   -DSOURCE=<source root> -DWORKDIR=<folder, emptied first> -DGENERATOR=<CMake generator>
if(NOT SOURCE OR NOT WORKDIR OR NOT GENERATOR)
  message(FATAL_ERROR "SOURCE, WORKDIR and GENERATOR are required")
endif()
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/project")
file(WRITE "${WORKDIR}/project/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.25)\nproject(planted LANGUAGES CXX)\nset(CMAKE_CXX_STANDARD 20)\n"
  "include(\"${SOURCE}/cmake/Warnings.cmake\")\nadd_library(planted STATIC planted.cpp)\n")
file(WRITE "${WORKDIR}/project/planted.cpp" "int planted() {\n    int unused = 0;\n    return 1;\n}\n")

function(configure werror)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORKDIR}/project" -B "${WORKDIR}/build-${werror}" -G "${GENERATOR}"
                  -DTARVOLEN_WERROR=${werror} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the planted project failed:\n${out}${err}")
  endif()
endfunction()

# Builds; `shown` tells whether the build must report the warning, `ok` whether it must succeed.
function(build werror shown ok)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORKDIR}/build-${werror}" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(shown AND NOT "${out}${err}" MATCHES "unused variable")
    message(FATAL_ERROR "the planted warning was not reported (TARVOLEN_WERROR=${werror}):\n${out}${err}")
  endif()
  if(ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "without TARVOLEN_WERROR a warning must not fail the build:\n${out}${err}")
  elseif(NOT ok AND rc EQUAL 0)
    message(FATAL_ERROR "with TARVOLEN_WERROR a warning must fail the build:\n${out}${err}")
  endif()
endfunction()

# scripts/check-warnings on the build without TARVOLEN_WERROR; `fails` tells whether it must.
function(check fails why)
  execute_process(COMMAND "${SOURCE}/scripts/check-warnings" "${WORKDIR}/build-OFF" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(fails AND (rc EQUAL 0 OR NOT "${err}" MATCHES "planted\\.cpp.*unused variable"))
    message(FATAL_ERROR "scripts/check-warnings let the planted warning pass ${why}:\n${out}${err}")
  elseif(NOT fails AND NOT rc EQUAL 0)
    message(FATAL_ERROR "scripts/check-warnings failed ${why}:\n${out}${err}")
  endif()
endfunction()

configure(ON)
build(ON TRUE FALSE)
configure(OFF)
build(OFF TRUE TRUE)
check(TRUE "after the build that compiled it")
build(OFF FALSE TRUE)
check(TRUE "after a build that did not compile it again")
file(WRITE "${WORKDIR}/project/planted.cpp" "int planted() {\n    return 1;\n}\n")
build(OFF FALSE TRUE)
check(FALSE "once the source was mended")
file(REMOVE_RECURSE "${WORKDIR}")
