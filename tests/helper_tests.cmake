# The sample writer's command line: --help, bad arguments and a folder it
# cannot write to each give a usage line or one message and a status, never
# a crash; a good folder gets the shipped samples byte for byte.
#   cmake -DPROGRAM=build/tests/mkexamples -DEXAMPLES=examples -DWORK=dir
#         [-DRUNNER=wine] -P tests/helper_tests.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)

# check(NAME STATUS STDOUT STDERR ARG...): one run in WORK, its status and
# both outputs (regular expressions; line ends CR LF under wine).
function(check name want wantout wanterr)
  execute_process(COMMAND ${RUNNER} ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  if(NOT status STREQUAL want OR NOT out MATCHES "${wantout}" OR NOT err MATCHES "${wanterr}")
    message(SEND_ERROR "${name}: status ${status} (want ${want})\nstdout: [${out}]\nstderr: [${err}]")
  endif()
endfunction()

set(usage "usage: mkexamples FOLDER\n")
check("help" 0 "^${usage}Writes orders.cmd and fixed.cmd, [^\n]*\n$" "^$" --help)
check("short help" 0 "^${usage}Writes " "^$" -h)
check("no folder" 1 "^$" "^${usage}$")
check("two folders" 1 "^$" "^${usage}$" out out)
check("an option" 1 "^$" "^${usage}$" --force)
check("empty name" 1 "^$" "^${usage}$" "")
check("missing folder" 1 "^$" "^mkexamples: cannot write absent.orders\\.cmd\n$" absent)
check("good folder" 0 "^$" "^$" out)
foreach(sample orders.cmd fixed.cmd folder/plain.cmd folder/notice.cmd folder/refused.cmd folder/short.cmd
               folder/OLD.CMD folder/jobs/weekly.cmd)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/out/${sample} ${EXAMPLES}/${sample}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(SEND_ERROR "good folder: ${sample} differs from ${EXAMPLES}/${sample}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
