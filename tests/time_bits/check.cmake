# Compiles probe.c the way a caller of the installed headers would, and
# expects it to compile with the libraries' time_t width and to fail, saying
# why, with any other.
# -DCC=<C compiler> -DCXX=<C++ compiler> [-DCFLAGS=<flags> -DCXXFLAGS=<flags>
# of the build, e.g. a toolchain's header search] -DINCLUDES=<dirs> -DFORCED=<dir with a
# mail_time_bits.h recording the other width> [-DOTHER_FLAGS=<flags giving
# this target's compiler the other width>] -DPROBE=<probe.c>
cmake_minimum_required(VERSION 3.25)
set(includes)
foreach(d IN LISTS INCLUDES)
  list(APPEND includes -I${d})
endforeach()

# compile(<name> <expect: pass|fail> <compiler and flags...>): a failure must
# say why, in the #error of glibc callers and in the size check that every C
# library meets (the static assertion of C++, the array of negative size of C).
function(compile name expect)
  execute_process(COMMAND ${ARGN} -fsyntax-only ${includes} ${PROBE}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(expect STREQUAL "pass" AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}: the caller does not compile:\n${err}")
  elseif(expect STREQUAL "fail")
    if(rc EQUAL 0)
      message(FATAL_ERROR "${name}: a caller with another time_t width compiles")
    endif()
    string(REGEX MATCH "static assertion failed[^\n]*time_t width mismatch|mail_time_t_width_mismatch_libraries_have_"
           said "${err}")
    if(NOT said)
      message(FATAL_ERROR "${name}: fails without saying why:\n${err}")
    endif()
  endif()
  if(expect STREQUAL "pass")
    message(STATUS "${name}: compiles")
  else()
    message(STATUS "${name}: refused, saying why")
  endif()
endfunction()

separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
separate_arguments(cxxflags UNIX_COMMAND "${CXXFLAGS}")
set(c ${CC} ${cflags} -std=c99 -Wall -Wextra -Wpedantic -Werror)
set(cxx ${CXX} ${cxxflags} -x c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror)
compile("C99, the libraries' width" pass ${c})
compile("C++, the libraries' width" pass ${cxx})
if(OTHER_FLAGS)
  compile("C99 with ${OTHER_FLAGS}" fail ${c} ${OTHER_FLAGS})
  compile("C++ with ${OTHER_FLAGS}" fail ${cxx} ${OTHER_FLAGS})
endif()
# The header as it would be where the libraries had the other width: the
# check itself, on any target (also where no flag changes the width).
set(includes -I${FORCED} ${includes})
compile("C99 against the other recorded width" fail ${c})
compile("C++ against the other recorded width" fail ${cxx})
compile("gnu99 against the other recorded width" fail ${CC} ${cflags} -std=gnu99)
