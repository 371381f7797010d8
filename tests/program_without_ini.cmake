# Runs the program in an empty program folder: without tarvolen.ini it must
# stop with a non-zero exit code, its log ending in the missing-file error and
# "Exit program.".
#   -DPROGRAM=<tarvolen executable> -DWORKDIR=<folder, emptied first>
if(NOT PROGRAM OR NOT WORKDIR)
  message(FATAL_ERROR "PROGRAM and WORKDIR are required")
endif()
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")

execute_process(
  # Without a display the program cannot wait at its status window: it ends.
  COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
          "${PROGRAM}" --home "${WORKDIR}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 60)
if(rc EQUAL 0)
  message(FATAL_ERROR "tarvolen exited with 0 without tarvolen.ini\n${out}\n${err}")
endif()
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "tarvolen did not end normally: ${rc}\n${out}\n${err}")
endif()

set(log "${WORKDIR}/LogTarvolen.txt")
if(NOT EXISTS "${log}")
  message(FATAL_ERROR "no LogTarvolen.txt in ${WORKDIR}\n${out}\n${err}")
endif()
file(READ "${log}" content)
# Compared as hex: file(READ) in text form drops the carriage returns.
file(READ "${log}" hex HEX)
# The log must end in exactly these two lines, each after its time stamp.
string(ASCII 13 cr)
string(HEX " ERROR: Cannot find the file \"${WORKDIR}/tarvolen.ini\"${cr}\n" line1)
string(HEX " Exit program.${cr}\n" line2)
set(ts "[235][0-9a-d]")  # hex of one of 0-9, "-", "T", ":" (CMake regexes allow few groups)
string(REPEAT "${ts}" 19 ts)
if(NOT hex MATCHES "${ts}${line1}${ts}${line2}$")
  message(FATAL_ERROR "unexpected end of the log:\n${content}")
endif()
file(REMOVE_RECURSE "${WORKDIR}")
