# run(COMMAND...): runs it, stops the script with its output if it fails,
# shows its output, and leaves stdout and stderr together in ${output}.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  message(STATUS "${out}${err}")
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()
