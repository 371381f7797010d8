# The format check passes on a copy whose files are formatted as the checked-in
# .clang-format says, and fails, naming the file, once a badly formatted one is planted.
#   -DSCRIPT=<scripts/check-format> -DSOURCE=<source root> -DWORKDIR=<folder, emptied first>
if(NOT SCRIPT OR NOT SOURCE OR NOT WORKDIR)
  message(FATAL_ERROR "SCRIPT, SOURCE and WORKDIR are required")
endif()
find_program(BASH bash REQUIRED)

function(run_check expect_rc out_var)
  execute_process(COMMAND "${BASH}" "${SCRIPT}" "${WORKDIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "check-format: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/src/core/base" "${WORKDIR}/tests")
file(COPY "${SOURCE}/.clang-format" DESTINATION "${WORKDIR}")
file(WRITE "${WORKDIR}/src/core/base/good.h" "#pragma once\n\nnamespace tarvolen {\n\nint answer(int x);\n\n}  // namespace tarvolen\n")
file(WRITE "${WORKDIR}/tests/good_test.cpp" "int answer(int x) {\n    return x + 1;\n}\n")
run_check(0 out)

file(WRITE "${WORKDIR}/src/core/base/planted.cpp" "int   answer( int x ){return x+1 ;}\n")
run_check(1 out)
if(NOT out STREQUAL "src/core/base/planted.cpp: not formatted as .clang-format says\n")
  message(FATAL_ERROR "check-format did not name only the planted file:\n${out}")
endif()
file(REMOVE_RECURSE "${WORKDIR}")
