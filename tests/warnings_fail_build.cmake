# A planted warning fails a build with the project's warning settings and
# TARVOLEN_WERROR on (as scripts/test builds), and only shows without it.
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

function(build_with werror expect_ok)
  set(dir "${WORKDIR}/build-${werror}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORKDIR}/project" -B "${dir}" -G "${GENERATOR}" -DTARVOLEN_WERROR=${werror}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the planted project failed:\n${out}${err}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${dir}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT "${out}${err}" MATCHES "unused variable")
    message(FATAL_ERROR "the planted warning was not reported (TARVOLEN_WERROR=${werror}):\n${out}${err}")
  endif()
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "without TARVOLEN_WERROR a warning must not fail the build:\n${out}${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "with TARVOLEN_WERROR a warning must fail the build:\n${out}${err}")
  endif()
endfunction()

build_with(ON FALSE)
build_with(OFF TRUE)
file(REMOVE_RECURSE "${WORKDIR}")
