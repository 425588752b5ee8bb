# Installs the build BUILD under PREFIX and checks what lands there:
#   cmake -DBUILD=build -DPREFIX=/tmp/x -DMANDIR=share/man [-DEXE=.exe]
#         [-DRUNNER=wine] -P tests/install_tests.cmake
# The installed cmdmigr is run too, through RUNNER when one is given; a
# cross build without one passes RUN=OFF.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${out}${err}")
endif()
foreach(file bin/cmdprint${EXE} bin/cmdmigr${EXE} ${MANDIR}/man1/cmdprint.1
             ${MANDIR}/man1/cmdmigr.1)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The installed program runs on its own, away from the build folder.
if(NOT RUN STREQUAL "OFF")
  execute_process(COMMAND ${RUNNER} ${PREFIX}/bin/cmdmigr${EXE} WORKING_DIRECTORY ${PREFIX}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 1 OR NOT out MATCHES "Command line format is: cmdmigr old_filename new_filename")
    message(FATAL_ERROR "installed cmdmigr without arguments: status ${status}, output:\n${out}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
