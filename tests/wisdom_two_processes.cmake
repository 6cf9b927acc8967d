# Wisdom saved by one process and loaded by the next: wisdom_probe twice.
#   -DPROBE=  the program   -DFILE=  the wisdom file   -DEMULATOR=  (Wine)
file(REMOVE ${FILE})
foreach(mode save load)
  execute_process(COMMAND ${EMULATOR} ${PROBE} ${mode} ${FILE} 1000
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${mode}: ${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wisdom_probe ${mode} failed (${rc})")
  endif()
endforeach()
