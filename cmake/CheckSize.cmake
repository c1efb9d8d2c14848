# Strips a copy of -DLIB and checks that the copy has at most -DBUDGET bytes.
# -DNAME=<file name> -DSTRIP=<strip> -DOUT=<folder for the copy>
file(MAKE_DIRECTORY "${OUT}")
set(copy "${OUT}/${NAME}")
execute_process(COMMAND "${STRIP}" -o "${copy}" "${LIB}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${STRIP} failed on ${LIB}")
endif()
file(SIZE "${copy}" size)
if(size GREATER BUDGET)
  math(EXPR over "${size} - ${BUDGET}")
  message(FATAL_ERROR "${NAME}: ${size} bytes stripped, ${over} over its budget of ${BUDGET}")
endif()
message(STATUS "${NAME}: ${size} bytes stripped (budget ${BUDGET})")
