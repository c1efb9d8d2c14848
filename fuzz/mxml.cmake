# Mini-XML built from its source folder (MAIL_FUZZ_MXML_SOURCE, an unpacked
# Debian source package, patches applied) with the fuzzer's coverage
# instrumentation and the build's sanitizers, so that fuzz_xml sees the
# parser's branches and not only the module's. Mini-XML's configure script
# writes config.h into the build folder once; the sources are compiled as
# they come, with their own warnings silenced.
set(mxml_src ${MAIL_FUZZ_MXML_SOURCE})
if(NOT EXISTS ${mxml_src}/mxml-file.c OR NOT EXISTS ${mxml_src}/configure)
  message(FATAL_ERROR "MAIL_FUZZ_MXML_SOURCE=${mxml_src} is not a Mini-XML source folder")
endif()
set(mxml_build ${CMAKE_CURRENT_BINARY_DIR}/mxml)
if(NOT EXISTS ${mxml_build}/config.h)
  file(MAKE_DIRECTORY ${mxml_build})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} sh ${mxml_src}/configure
    WORKING_DIRECTORY ${mxml_build} RESULT_VARIABLE mxml_rc OUTPUT_QUIET ERROR_VARIABLE mxml_err)
  if(NOT mxml_rc EQUAL 0 OR NOT EXISTS ${mxml_build}/config.h)
    message(FATAL_ERROR "Mini-XML's configure failed in ${mxml_build}: ${mxml_err}")
  endif()
endif()
set(mxml_units attr entity file get index node private search set string)
list(TRANSFORM mxml_units PREPEND ${mxml_src}/mxml-)
list(TRANSFORM mxml_units APPEND .c)
add_library(fuzz_mxml STATIC ${mxml_units})
target_include_directories(fuzz_mxml PRIVATE ${mxml_build} PUBLIC ${mxml_src})
target_compile_options(fuzz_mxml PRIVATE -fsanitize=fuzzer-no-link -w)
find_package(Threads REQUIRED)
target_link_libraries(fuzz_mxml PUBLIC Threads::Threads)
