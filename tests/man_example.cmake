# Checks that the EXAMPLE of the man page PAGE shows what the program prints:
#   cmake -DPAGE=man/cmdprint.1 -DEXAMPLES=examples -DWORK=scratch-folder
#         -Dcmdprint=path -Dcmdmigr=path [-DRUNNER=wine] -DVERSION=1.0
#         -P tests/man_example.cmake
# The page marks its example in roff comments:
#   .\" example run: PROGRAM ARGS...         the command, run in a copy of EXAMPLES
#   .\" example begin: WHAT [from line N]    WHAT is stdout or a file the run writes
#   ... the lines shown ...
#   .\" example end
# What the program wrote is compared as the page shows it: carriage
# returns, form feeds and 0x1A bytes removed, blanks at line ends dropped,
# and the lines before line N left out. The page's .TH carries VERSION too.
cmake_minimum_required(VERSION 3.20)
foreach(var PAGE EXAMPLES WORK VERSION cmdprint cmdmigr)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_example.cmake: -D${var}= is missing")
  endif()
endforeach()

file(READ ${PAGE} page)
string(ASCII 12 formfeed)
string(ASCII 26 eof)

if(NOT page MATCHES "(^|\n)\\.TH [^\n]*\"cmdtools ${VERSION}\"")
  message(FATAL_ERROR "${PAGE}: .TH does not name cmdtools ${VERSION}, the version of the project")
endif()

# The run.
if(NOT page MATCHES "\n\\.\\\\\" example run: ([^\n]*)\n")
  message(FATAL_ERROR "${PAGE}: no '.\\\" example run:' line")
endif()
separate_arguments(command UNIX_COMMAND "${CMAKE_MATCH_1}")
list(POP_FRONT command program)
list(JOIN command " " shownargs)
if(NOT DEFINED ${program})
  message(FATAL_ERROR "${PAGE}: the example runs ${program}, which is not one of the programs")
endif()
file(REMOVE_RECURSE ${WORK})
file(COPY ${EXAMPLES}/ DESTINATION ${WORK})
# Standard input holds nothing: an example that asks for a name fails.
file(WRITE ${WORK}/.empty "")
execute_process(COMMAND ${RUNNER} ${${program}} ${command} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE stdout INPUT_FILE ${WORK}/.empty)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${program} ${shownargs}: exit status ${status}:\n${stdout}")
endif()

# Text as the page shows it.
function(shown var text)
  foreach(byte "\r" "${formfeed}" "${eof}")
    string(REPLACE "${byte}" "" text "${text}")
  endforeach()
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# The roff source of a line of an example as it renders: only the escapes
# that plain text needs are expected.
function(rendered var text)
  string(REPLACE "\\-" "-" text "${text}")
  string(REPLACE "\\(dq" "\"" text "${text}")
  string(REPLACE "\\(aq" "'" text "${text}")
  string(REPLACE "\\&" "" text "${text}")
  string(REPLACE "\\e" "\\\\" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

set(rest "${page}")
set(blocks 0)
while(rest MATCHES "\n\\.\\\\\" example begin: ([^ \n]+)( from line ([0-9]+))?\n")
  set(what ${CMAKE_MATCH_1})
  set(from ${CMAKE_MATCH_3})
  if(NOT from)
    set(from 1)
  endif()
  string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
  string(LENGTH "${CMAKE_MATCH_0}" len)
  math(EXPR at "${at} + ${len}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" ".\\\" example end\n" end)
  if(end LESS 0)
    message(FATAL_ERROR "${PAGE}: the example of ${what} has no end marker")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block)
  string(SUBSTRING "${rest}" ${end} -1 rest)
  if(block MATCHES "(^|\n)[.']")
    message(FATAL_ERROR "${PAGE}: a request inside the example of ${what}:\n${block}")
  endif()
  string(REGEX REPLACE "\\\\[-&e]|\\\\\\((dq|aq)" "" unknown "${block}")
  rendered(block "${block}")
  if(unknown MATCHES "\\\\")
    message(FATAL_ERROR "${PAGE}: an escape this check does not know in the example of ${what}:\n${unknown}")
  endif()
  # A bare "-" may be set as a hyphen, which is not the program's byte.
  if(unknown MATCHES "-")
    message(FATAL_ERROR "${PAGE}: a \"-\" in the example of ${what} that is not written \\-")
  endif()

  if(what STREQUAL "stdout")
    set(text "${stdout}")
  elseif(EXISTS ${WORK}/${what})
    file(READ ${WORK}/${what} text)
  else()
    message(FATAL_ERROR "${program} ${shownargs} wrote no ${what}")
  endif()
  shown(text "${text}")
  while(from GREATER 1)
    string(FIND "${text}" "\n" nl)
    if(nl LESS 0)
      message(FATAL_ERROR "${what} is shorter than the page says")
    endif()
    math(EXPR nl "${nl} + 1")
    string(SUBSTRING "${text}" ${nl} -1 text)
    math(EXPR from "${from} - 1")
  endwhile()
  if(NOT block STREQUAL text)
    file(WRITE ${WORK}/page-${what} "${block}")
    file(WRITE ${WORK}/program-${what} "${text}")
    message(FATAL_ERROR "${PAGE}: the example of ${what} is not what "
                        "${program} ${shownargs} writes; compare\n  ${WORK}/page-${what}\n  "
                        "${WORK}/program-${what}")
  endif()
  math(EXPR blocks "${blocks} + 1")
endwhile()
if(blocks EQUAL 0)
  message(FATAL_ERROR "${PAGE}: no '.\\\" example begin:' block")
endif()
message("${PAGE}: ${blocks} example block(s) match ${program} ${shownargs}")
