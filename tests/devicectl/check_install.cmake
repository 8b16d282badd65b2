# cmake -DBUILD=<build dir> -DSCRATCH=<dir> -P check_install.cmake
# The install lays out devicectl beside the window's program and its bash completion where
# bash-completion looks for it.
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${SCRATCH}/usr
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "install failed: ${err}")
endif()
foreach(path usr/bin/devicectl usr/bin/DeviceTool usr/share/bash-completion/completions/devicectl)
  if(NOT EXISTS ${SCRATCH}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "devicectl and its completion installed")
