# cmake -DPROGRAM=<DeviceTool> -DEXPECTED=<line> -P check_version.cmake
# Fails unless `PROGRAM --version` and `PROGRAM -v` each print exactly EXPECTED and exit with 0,
# with nothing that could give them a display.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
foreach(option --version -v)
  execute_process(COMMAND ${PROGRAM} ${option}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${option}: exit status '${status}', stderr: ${err}")
  endif()
  if(NOT out STREQUAL "${EXPECTED}\n")
    message(FATAL_ERROR "${option}: printed '${out}', expected '${EXPECTED}'")
  endif()
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "${option}: stderr not empty: ${err}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: ${EXPECTED}")
