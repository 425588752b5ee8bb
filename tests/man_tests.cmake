# Checks that the man page PAGE renders without a single warning:
#   cmake -DPAGE=man/cmdprint.1 -P tests/man_tests.cmake
# Without groff the check is skipped (the test matches "groff is missing").
if(NOT PAGE)
  message(FATAL_ERROR "usage: cmake -DPAGE=file.1 -P man_tests.cmake")
endif()
find_program(GROFF groff)
if(NOT GROFF)
  message("groff is missing: the man page check is skipped (apt-get install groff)")
  return()
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${status}):\n${out}${err}")
endif()
# man(1) formats the page the way a reader sees it, with its own
# preprocessors and the width of a terminal.
find_program(MAN man)
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MAN_KEEP_FORMATTING=0
                          ${MAN} --warnings=w -l ${PAGE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR out STREQUAL "")
    message(FATAL_ERROR "man -l ${PAGE} (status ${status}):\n${err}")
  endif()
endif()
