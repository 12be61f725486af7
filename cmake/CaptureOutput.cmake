# Runs PROGRAM with the arguments in ARGS (a list) and writes what it prints
# to OUTPUT, whole or not at all: into a temporary file of an unguessable name
# beside OUTPUT, then renamed over it.
#
#   cmake -DPROGRAM=... "-DARGS=a;b" -DOUTPUT=... -P CaptureOutput.cmake
foreach(required PROGRAM OUTPUT)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
string(RANDOM LENGTH 16 suffix)
set(partial "${OUTPUT}.${suffix}.part")
execute_process(COMMAND "${PROGRAM}" ${ARGS} OUTPUT_FILE "${partial}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "${PROGRAM} ${ARGS} failed (${result})")
endif()
file(RENAME "${partial}" "${OUTPUT}")
