# Strips a copy of -DLIB and prints its size and the bytes its code and
# read-only data can still grow before the file takes one more 4 KiB page
# (scripts/page-room.sh); with -DBUDGET, fails when the copy has more bytes.
# -DNAME=<file name> -DSTRIP=<strip> -DOUT=<folder for the copy> -DPAGE_ROOM=<page-room.sh>
# [-DBUDGET=<bytes>] [-DNOTE=<what the figures stand for>]
file(MAKE_DIRECTORY "${OUT}")
set(copy "${OUT}/${NAME}")
execute_process(COMMAND "${STRIP}" -o "${copy}" "${LIB}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${STRIP} failed on ${LIB}")
endif()
file(SIZE "${copy}" size)
execute_process(COMMAND "${PAGE_ROOM}" "${copy}" RESULT_VARIABLE rc OUTPUT_VARIABLE room
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT room MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${PAGE_ROOM} failed on ${copy}: ${room}")
endif()
if(DEFINED BUDGET)
  set(figures "${size} bytes stripped (budget ${BUDGET}), ${room} bytes left before its next 4 KiB page")
else()
  set(figures "${size} bytes stripped, ${room} bytes left before its next 4 KiB page")
endif()
if(DEFINED NOTE)
  string(APPEND figures " (${NOTE})")
endif()
if(DEFINED BUDGET AND size GREATER BUDGET)
  math(EXPR over "${size} - ${BUDGET}")
  message(FATAL_ERROR "${NAME}: ${size} bytes stripped, ${over} over its budget of ${BUDGET}")
endif()
message(STATUS "${NAME}: ${figures}")
