# Runs the built client for a few frames: its shared libraries load at
# start and resolve against each other. Also checks that the engine library
# keeps its context in the static thread-local block (initial-exec), which
# only works for libraries loaded with the program, never opened later.
#   cmake -DCLIENT=path -DENGINE=path -DREADELF=path -DWORK=folder -P CheckProgramLinks.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${CLIENT}" --frames 3 --fps 1000 --data-dir "${WORK}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "client exited with ${rc}\n${out}\n${err}")
endif()
if(NOT out MATCHES "quit after 3 frames")
  message(FATAL_ERROR "client did not run its frames:\n${out}\n${err}")
endif()
if(READELF)
  execute_process(COMMAND "${READELF}" -d "${ENGINE}" RESULT_VARIABLE rc OUTPUT_VARIABLE dyn)
  if(NOT rc EQUAL 0 OR NOT dyn MATCHES "STATIC_TLS")
    message(FATAL_ERROR "the engine library does not use the initial-exec thread-local model")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
