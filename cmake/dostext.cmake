# Writes IN as a plain text file OUT with CR LF line ends, for Windows
# readers; with MAN=ON, IN is a man page and OUT the page as man shows it:
#   cmake -DIN=man/cmdprint.1 -DOUT=cmdprint.txt -DMAN=ON -P cmake/dostext.cmake
if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DIN=file -DOUT=file [-DMAN=ON] -P dostext.cmake")
endif()
if(MAN)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(FATAL_ERROR "groff is missing: install the package groff-base (apt-get install groff-base)")
  endif()
  # 78 columns, no bold or underline by overstriking, ASCII hyphens and
  # quotes: text that any editor shows as it is.
  execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n -ww ${IN}
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff -man ${IN} (status ${status}):\n${err}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
