# cmake -DGROFF=... -DPAGE=x.1 -DOUT=x.txt -P man-to-text.cmake
# A manual page as plain text for Windows, in its Windows edition: no
# overstriking or escapes, lines ended by CR LF.
execute_process(COMMAND ${GROFF} -t -man -rwindows=1 -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff failed on ${PAGE}: ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
