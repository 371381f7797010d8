# The layer check passes on the source tree and fails, naming file and line, on a
# copy of src/core with one planted back-include, and on one with a Qt include.
#   -DSCRIPT=<scripts/check-layers> -DSOURCE=<source root> -DWORKDIR=<folder, emptied first>
if(NOT SCRIPT OR NOT SOURCE OR NOT WORKDIR)
  message(FATAL_ERROR "SCRIPT, SOURCE and WORKDIR are required")
endif()
find_program(PYTHON3 python3 REQUIRED)

function(run_check root expect_rc out_var)
  execute_process(COMMAND "${PYTHON3}" "${SCRIPT}" "${root}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "check-layers on ${root}: exit ${rc}, expected ${expect_rc}\n${out}${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

run_check("${SOURCE}" 0 out)

# A planted copy: the database layer reaching up into the engine, on line 3 of a
# file whose first two lines are harmless.
function(plant name line2 line3 expected)
  set(tree "${WORKDIR}/${name}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${tree}/src")
  file(COPY "${SOURCE}/src/core" DESTINATION "${tree}/src")
  file(WRITE "${tree}/src/core/db/planted.cpp" "#include \"core/db/connection.h\"\n${line2}\n${line3}\n")
  run_check("${tree}" 1 out)
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "check-layers did not name the planted include (${expected}):\n${out}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  list(LENGTH lines n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "check-layers named more than the planted include:\n${out}")
  endif()
endfunction()

plant(back "#include \"core/base/log.h\"" "#include \"core/engine/throttle.h\""
      "^src/core/db/planted\\.cpp:3: db includes core/engine/throttle\\.h")
plant(qt "#include <string>" "#include <QString>" "^src/core/db/planted\\.cpp:3: core includes Qt")
file(REMOVE_RECURSE "${WORKDIR}")
