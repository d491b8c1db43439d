# Runs PROGRAM and passes only when it exits with status 0 (a crash or an
# error exit fails, whatever it printed) and its output matches REGEX.
#   cmake -DPROGRAM=... -DREGEX=... -P expect_output.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT rc STREQUAL "0")
  message(FATAL_ERROR "${PROGRAM}: exit status ${rc}")
endif()
if(NOT out MATCHES "${REGEX}")
  message(FATAL_ERROR "${PROGRAM}: the output does not match ${REGEX}")
endif()
