# Runs the tool on the sample disc: cmake -DTOOL=... -DSAMPLE_DISC=... -DDISC_DIR=...
# -DOUT_DIR=... -P run_demo.cmake
execute_process(COMMAND ${SAMPLE_DISC} ${DISC_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
file(WRITE ${OUT_DIR}/../demo-answer.txt "q\n")
set(ENV{QUARRENFOLD_DRIVE_Q} ${DISC_DIR})
execute_process(COMMAND ${TOOL}
                INPUT_FILE ${OUT_DIR}/../demo-answer.txt
                WORKING_DIRECTORY ${OUT_DIR}
                RESULT_VARIABLE status)
message(STATUS "exit status ${status}; pictures in ${OUT_DIR}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the tool failed on the sample disc")
endif()
