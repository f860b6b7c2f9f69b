# Runs the tool on the sample disc: cmake -DTOOL=... -DSAMPLE_DISC=... -DDISC_DIR=...
# -DOUT_DIR=... -P run_demo.cmake
execute_process(COMMAND ${SAMPLE_DISC} ${DISC_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/../demo-answer.txt "q\n")
set(ENV{QUARRENFOLD_DRIVE_Q} ${DISC_DIR})
# The tool's output reaches the terminal through a pipe here: where the terminal takes UTF-8,
# the tool is asked for it, so that its Japanese prompt shows as such.
foreach(var LC_ALL LC_CTYPE LANG)
  if(NOT "$ENV{${var}}" STREQUAL "")
    string(TOUPPER "$ENV{${var}}" locale)
    if(locale MATCHES "UTF-?8")
      set(ENV{QUARRENFOLD_TEXT} utf-8)
    endif()
    break()
  endif()
endforeach()
execute_process(COMMAND ${TOOL}
                INPUT_FILE ${OUT_DIR}/../demo-answer.txt
                WORKING_DIRECTORY ${OUT_DIR}
                RESULT_VARIABLE status)
file(GLOB pictures ${OUT_DIR}/*.BMP)
list(LENGTH pictures count)
message(NOTICE "\n${count} pictures in ${OUT_DIR}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tool failed on the sample disc (exit status ${status})")
endif()
