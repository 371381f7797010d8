# The compiler warnings of every target, included before any target is made (also by
# the test that plants a warning). A build only shows them, so that ./scripts/run and
# ./scripts/test compile with the same command lines and the tests' build compiles no
# object again. The tests' build fails on them all the same: every compile goes through
# cmake/note-warnings, which keeps an object's warnings beside it, and scripts/test runs
# scripts/check-warnings after its build. With TARVOLEN_WERROR on (CI sets it) a warning
# fails the compile at once.
option(TARVOLEN_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TARVOLEN_WERROR)
  add_compile_options(-Werror)
endif()
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/note-warnings" ${CMAKE_${lang}_COMPILER_LAUNCHER})
endforeach()
