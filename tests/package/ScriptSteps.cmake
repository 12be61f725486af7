# What the package scripts share: the variables a script needs, and a step
# that runs a program and stops the script, with its output, when it fails
# (its output is left in step_output).
function(require_variables)
  foreach(required ${ARGN})
    if(NOT DEFINED ${required})
      message(FATAL_ERROR "${required} is not set")
    endif()
  endforeach()
endfunction()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()
