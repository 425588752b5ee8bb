# Installs the build BUILD under PREFIX and checks what lands there:
#   cmake -DBUILD=build -DPREFIX=/tmp/x -DMANDIR=share/man [-DEXE=.exe]
#         [-DWINDOWS=1] [-DRUNNER=wine] "-DDOCS=README.md;doc/rulings.md"
#         -P tests/install_tests.cmake
# DOCS are the documents of the sources that go with the programs: under
# share/doc/cmdtools, or on Windows as text files with CR LF line ends
# (README.md as README.txt), like the man pages there.
# The installed cmdmigr is run too, through RUNNER when one is given; a
# cross build without one passes RUN=OFF.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (status ${status}):\n${out}${err}")
endif()
if(NOT "README.md" IN_LIST DOCS OR NOT "doc/rulings.md" IN_LIST DOCS)
  message(FATAL_ERROR "DOCS (${DOCS}) must name README.md and doc/rulings.md")
endif()
set(texts)
set(docs)
foreach(doc ${DOCS})
  get_filename_component(name ${doc} NAME)
  get_filename_component(base ${doc} NAME_WE)
  list(APPEND docs share/doc/cmdtools/${name})
  list(APPEND texts ${base}.txt)
endforeach()
if(WINDOWS)
  list(APPEND texts cmdprint.txt cmdmigr.txt)
  set(files bin/cmdprint${EXE} bin/cmdmigr${EXE} ${texts})
  set(absent ${MANDIR} share/doc share/bash-completion share/zsh)
else()
  set(files bin/cmdprint bin/cmdmigr ${MANDIR}/man1/cmdprint.1 ${MANDIR}/man1/cmdmigr.1
            ${docs} share/doc/cmdtools/copyright
            share/bash-completion/completions/cmdmigr share/bash-completion/completions/cmdprint
            share/zsh/site-functions/_cmdmigr share/zsh/site-functions/_cmdprint)
  set(absent ${texts})
  set(texts)
endif()
foreach(file ${files})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file ${absent})
  if(EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "installed, but does not belong on this platform: ${file}")
  endif()
endforeach()
# Every line of a Windows text ends in CR LF, and the man pages are read as
# text: no roff requests, no overstruck letters.
# (file(READ) drops CR bytes from text: the line ends are checked on the
# bytes, one hex pair and a space each.)
foreach(file ${texts})
  file(READ ${PREFIX}/${file} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" bare " ${bytes}")
  if(bare MATCHES " 0[ad] " OR NOT bytes MATCHES "0d 0a $")
    message(FATAL_ERROR "${file}: a line end other than CR LF")
  endif()
  if(bare MATCHES " 08 ")
    message(FATAL_ERROR "${file}: a backspace (overstruck letters)")
  endif()
  file(READ ${PREFIX}/${file} text)
  if(text MATCHES "(^|\n)\\.(TH|SH|B|PP)")
    message(FATAL_ERROR "${file}: roff requests left in the text")
  endif()
endforeach()
if(WINDOWS)
  file(READ ${PREFIX}/cmdmigr.txt text)
  if(NOT text MATCHES "NAME\n +cmdmigr")
    message(FATAL_ERROR "cmdmigr.txt does not read as the man page:\n${text}")
  endif()
endif()
# The installed program runs on its own, away from the build folder.
if(NOT RUN STREQUAL "OFF")
  execute_process(COMMAND ${RUNNER} ${PREFIX}/bin/cmdmigr${EXE} WORKING_DIRECTORY ${PREFIX}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 1 OR NOT out MATCHES "Command line format is: cmdmigr old_filename new_filename")
    message(FATAL_ERROR "installed cmdmigr without arguments: status ${status}, output:\n${out}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
