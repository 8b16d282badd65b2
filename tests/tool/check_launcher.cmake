# cmake -DLAUNCHER=<devicetool-launch> -DSCRATCH=<dir> -P check_launcher.cmake
# Puts the launcher beside a stand-in DeviceTool that prints its working directory and
# arguments, starts it from "/" with HOME pointing at a scratch folder, and checks both.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/bin "${SCRATCH}/home dir")
file(COPY ${LAUNCHER} DESTINATION ${SCRATCH}/bin)
file(WRITE ${SCRATCH}/bin/DeviceTool "#!/bin/sh\npwd\nprintf '%s|' \"$@\"\necho\n")
file(CHMOD ${SCRATCH}/bin/DeviceTool PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
get_filename_component(name ${LAUNCHER} NAME)
set(ENV{HOME} "${SCRATCH}/home dir")
execute_process(COMMAND ${SCRATCH}/bin/${name} --version "two words"
  WORKING_DIRECTORY / RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
set(expected "${SCRATCH}/home dir\n--version|two words|\n")
if(NOT status STREQUAL "0" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "status '${status}', printed '${out}' (stderr '${err}'), expected '${expected}'")
endif()
