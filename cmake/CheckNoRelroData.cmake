# Checks that -DLIB has no section that RELRO would make read-only after
# relocation (.init_array, .fini_array, .ctors, .dtors, .data.rel.ro*): the
# condition under which a MIPS Lua module is linked without RELRO. On MIPS the
# GOT lies outside RELRO whatever the flag says, so such a module loses no
# protection, and saves the page of file padding that RELRO costs.
# -DLIB=<file> -DREADELF=<readelf>
execute_process(COMMAND "${READELF}" -SW "${LIB}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIB}")
endif()
string(REGEX MATCHALL "\\] (\\.init_array|\\.fini_array|\\.ctors|\\.dtors|\\.data\\.rel\\.ro[^ ]*) " found "${out}")
if(found)
  message(FATAL_ERROR "${LIB} has relocated read-only data (${found}): link it with RELRO")
endif()
message(STATUS "${LIB}: nothing for RELRO to protect")
