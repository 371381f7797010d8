# The compiler warnings of every target, included before any target is made (also by
# the test that plants a warning). With TARVOLEN_WERROR on, which scripts/test sets,
# a warning fails the build; the developer's own builds only show them.
option(TARVOLEN_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TARVOLEN_WERROR)
  add_compile_options(-Werror)
endif()
