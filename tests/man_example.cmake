# Checks that the EXAMPLEs of the man page PAGE show what the program prints:
#   cmake -DPAGE=man/cmdprint.1 -DEXAMPLES=examples -DWORK=scratch-folder
#         -Dcmdprint=path -Dcmdmigr=path [-DRUNNER=wine] -DVERSION=1.0
#         -P tests/man_example.cmake
# The page marks each example in roff comments:
#   .\" example run[ status S][ posix]: PROGRAM ARGS...
#                                            the command, run in a copy of
#                                            EXAMPLES, ending with exit status
#                                            S (0 when not given); "posix": its
#                                            output shows paths with "/", so
#                                            it is not run under RUNNER
#   .\" example begin: WHAT [from line N]    WHAT is stdout or a file the run writes
#   ... the lines shown ...
#   .\" example end
# The blocks after a run line, up to the next one, belong to that run.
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

# The runs, each with the blocks up to the next run line.
set(runline "\n\\.\\\\\" example run( status ([0-9]+))?( posix)?: ([^\n]*)\n")
set(rest "${page}")
set(runs 0)
while(rest MATCHES "${runline}")
  set(want ${CMAKE_MATCH_2})
  if(NOT want)
    set(want 0)
  endif()
  set(posix "${CMAKE_MATCH_3}")
  separate_arguments(command UNIX_COMMAND "${CMAKE_MATCH_4}")
  string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
  string(LENGTH "${CMAKE_MATCH_0}" len)
  math(EXPR at "${at} + ${len}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  # The run's segment ends where the next run begins.
  if(rest MATCHES "${runline}")
    string(FIND "${rest}" "${CMAKE_MATCH_0}" next)
    string(SUBSTRING "${rest}" 0 ${next} segment)
  else()
    set(segment "${rest}")
  endif()
  list(POP_FRONT command program)
  list(JOIN command " " shownargs)
  if(NOT DEFINED ${program})
    message(FATAL_ERROR "${PAGE}: the example runs ${program}, which is not one of the programs")
  endif()
  math(EXPR runs "${runs} + 1")
  if(posix AND RUNNER)
    message("${PAGE}: ${program} ${shownargs} shows paths with /: not run under ${RUNNER}")
    continue()
  endif()
  set(work ${WORK}/run${runs})
  file(REMOVE_RECURSE ${work})
  file(COPY ${EXAMPLES}/ DESTINATION ${work})
  # Standard input holds nothing: an example that asks for a name fails.
  file(WRITE ${work}/.empty "")
  execute_process(COMMAND ${RUNNER} ${${program}} ${command} WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE status OUTPUT_VARIABLE stdout INPUT_FILE ${work}/.empty)
  if(NOT status EQUAL want)
    message(FATAL_ERROR "${program} ${shownargs}: exit status ${status}, not ${want}:\n${stdout}")
  endif()

  set(left "${segment}")
  set(blocks 0)
  while(left MATCHES "\n\\.\\\\\" example begin: ([^ \n]+)( from line ([0-9]+))?\n")
    set(what ${CMAKE_MATCH_1})
    set(from ${CMAKE_MATCH_3})
    if(NOT from)
      set(from 1)
    endif()
    string(FIND "${left}" "${CMAKE_MATCH_0}" at)
    string(LENGTH "${CMAKE_MATCH_0}" len)
    math(EXPR at "${at} + ${len}")
    string(SUBSTRING "${left}" ${at} -1 left)
    string(FIND "${left}" ".\\\" example end\n" end)
    if(end LESS 0)
      message(FATAL_ERROR "${PAGE}: the example of ${what} has no end marker")
    endif()
    string(SUBSTRING "${left}" 0 ${end} block)
    string(SUBSTRING "${left}" ${end} -1 left)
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
    elseif(EXISTS ${work}/${what})
      file(READ ${work}/${what} text)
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
      file(WRITE ${work}/page-${what} "${block}")
      file(WRITE ${work}/program-${what} "${text}")
      message(FATAL_ERROR "${PAGE}: the example of ${what} is not what "
                          "${program} ${shownargs} writes; compare\n  ${work}/page-${what}\n  "
                          "${work}/program-${what}")
    endif()
    math(EXPR blocks "${blocks} + 1")
  endwhile()
  if(blocks EQUAL 0)
    message(FATAL_ERROR "${PAGE}: no '.\\\" example begin:' block after '.\\\" example run: ${program} ${shownargs}'")
  endif()
  message("${PAGE}: ${blocks} example block(s) match ${program} ${shownargs}")
endwhile()
if(runs EQUAL 0)
  message(FATAL_ERROR "${PAGE}: no '.\\\" example run:' line")
endif()
