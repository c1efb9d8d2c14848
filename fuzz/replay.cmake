# The fuzz targets without libFuzzer: each target's entry point linked with a
# plain C driver (replay_main.c) that replays the seed corpus and the
# regression inputs, with the target's own invariant and allocator checks.
# Built by the C driver with no C++ runtime, so that the replays also run
# where there is none (the uClibc-ng build); the libFuzzer build has its own.
#
# Each replay also writes the canonical dump of what its target computed
# (replay_dump.h) into fuzz/dump/ of the build. Every target replays, besides
# its own corpus, the sample mails and replies of examples/ (the fixtures of
# the end-to-end tests), so that whole mails pass through every part, and the
# inputs of replay_inputs/.
#
# Comparison with another build: configure with
#   -DMAIL_REPLAY_REFERENCE=<build folder holding fuzz/replay_* of the same
#    source tree> -DMAIL_REPLAY_COMPARISON=<name>
#   [-DMAIL_REPLAY_REFERENCE_EMULATOR=<program that runs its binaries>]
# and CTest runs the reference's drivers over the same inputs (fuzz.reference.*)
# and compares the two dumps byte for byte, input by input (fuzz.compare),
# apart from the inputs that replay_differences.txt lists for <name>.
# scripts/test-mips.sh and scripts/test-uclibc.sh build their references.
if(NOT MAIL_BUILD_TESTS OR MAIL_FUZZ)
  return()
endif()

set(replay_dir ${CMAKE_CURRENT_SOURCE_DIR})
set(replay_dump_dir ${CMAKE_CURRENT_BINARY_DIR}/dump)
file(MAKE_DIRECTORY ${replay_dump_dir} ${replay_dump_dir}/reference)
# The display texts are in German time, given as a POSIX TZ string that both
# C libraries read alike (uClibc-ng reads no zoneinfo files).
set(replay_tz "TZ=CET-1CEST,M3.5.0,M10.5.0/3")
# The inputs name themselves in the dump by their path below the source tree.
# replay_inputs/ holds times at the edges of a 32-bit time_t, where C
# libraries and time_t widths part.
file(GLOB replay_shared_inputs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
     ${PROJECT_SOURCE_DIR}/examples/*.eml ${PROJECT_SOURCE_DIR}/examples/*.reply
     ${PROJECT_SOURCE_DIR}/fuzz/replay_inputs/*)

set(MAIL_REPLAY_REFERENCE "" CACHE PATH "Build folder whose replay drivers give the reference dump")
set(MAIL_REPLAY_COMPARISON "" CACHE STRING "Name of the comparison with the reference (replay_differences.txt)")
set(MAIL_REPLAY_REFERENCE_EMULATOR "" CACHE FILEPATH "Program that runs the reference's binaries, if any")
set(replay_names)

# mail_fuzz_replay(<name> <libs...>): replay_<name> from fuzz_<name>.cpp.
function(mail_fuzz_replay name)
  set(target replay_${name})
  add_executable(${target} ${replay_dir}/fuzz_${name}.cpp ${replay_dir}/replay_main.c)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE ${MAIL_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics>)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C C_STANDARD 99 C_EXTENSIONS OFF)
  target_include_directories(${target} PRIVATE ${replay_dir} ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${target} PRIVATE ${ARGN})
  set(inputs fuzz/corpus/${name})
  if(EXISTS ${replay_dir}/regressions/${name})
    list(APPEND inputs fuzz/regressions/${name})
  endif()
  list(APPEND inputs ${replay_shared_inputs})
  add_test(NAME fuzz.replay.${name} COMMAND ${target} --dump ${replay_dump_dir}/${name}.dump ${inputs}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(fuzz.replay.${name} PROPERTIES LABELS fuzz ENVIRONMENT "${replay_tz}"
                       FIXTURES_SETUP fuzz.dump.${name})
  if(MAIL_REPLAY_REFERENCE)
    add_test(NAME fuzz.reference.${name}
             COMMAND ${MAIL_REPLAY_REFERENCE_EMULATOR} ${MAIL_REPLAY_REFERENCE}/fuzz/${target}
                     --dump ${replay_dump_dir}/reference/${name}.dump ${inputs}
             WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(fuzz.reference.${name} PROPERTIES LABELS fuzz ENVIRONMENT "${replay_tz}"
                         FIXTURES_SETUP fuzz.dump.${name})
  endif()
  set(replay_names ${replay_names} ${name} PARENT_SCOPE)
endfunction()

foreach(name IN LISTS MAIL_FUZZ_MAILLIB_TARGETS)
  mail_fuzz_replay(${name})
  maillib_link_units(replay_${name} mailhdr)
  maillib_charset_indexes_beside(replay_${name})
endforeach()
target_compile_definitions(replay_charset_loader PRIVATE CHARSET_INDEXES_FILE="${maillib_indexes}")

if(TARGET maildparse_a)
  mail_fuzz_replay(maild maildparse_a)
endif()

if(TARGET luaxml_obj)
  # The module's objects in a program that embeds Lua 5.1 itself.
  find_library(MAIL_REPLAY_LUA_LIBRARY NAMES lua5.1)
  find_library(MAIL_REPLAY_MXML_LIBRARY NAMES mxml)
  find_path(MAIL_REPLAY_LUA_INCLUDE lua.hpp PATH_SUFFIXES lua5.1)
  # With the reference build of the module beside it, as fuzz_xml links it.
  set(replay_xml_reference)
  if(TARGET luaxml_retain_all_obj)
    set(replay_xml_reference $<TARGET_OBJECTS:luaxml_retain_all_obj>)
  endif()
  if(MAIL_REPLAY_LUA_LIBRARY AND MAIL_REPLAY_MXML_LIBRARY AND MAIL_REPLAY_LUA_INCLUDE)
    mail_fuzz_replay(xml $<TARGET_OBJECTS:luaxml_obj> ${replay_xml_reference} ${MAIL_REPLAY_LUA_LIBRARY}
                     ${MAIL_REPLAY_MXML_LIBRARY} tulcsock)
    # The entry point checks xml.parse; this file writes its tables to the dump.
    target_sources(replay_xml PRIVATE ${replay_dir}/replay_xml_dump.cpp)
    target_include_directories(replay_xml PRIVATE ${MAIL_REPLAY_LUA_INCLUDE})
  else()
    message(STATUS "fuzz: no Lua 5.1 library or Mini-XML to link, the xml replay is left out")
  endif()
endif()

if(MAIL_REPLAY_REFERENCE)
  if(NOT MAIL_REPLAY_COMPARISON)
    message(FATAL_ERROR "MAIL_REPLAY_REFERENCE needs MAIL_REPLAY_COMPARISON, the name of the comparison")
  endif()
  list(TRANSFORM replay_names PREPEND fuzz.dump. OUTPUT_VARIABLE replay_fixtures)
  list(JOIN replay_names "," replay_name_list)
  add_test(NAME fuzz.compare
           COMMAND ${CMAKE_COMMAND} -DDUMPS=${replay_dump_dir} -DNAMES=${replay_name_list}
                   -DCOMPARISON=${MAIL_REPLAY_COMPARISON} -DDIFFERENCES=${replay_dir}/replay_differences.txt
                   -P ${replay_dir}/replay_compare.cmake)
  set_tests_properties(fuzz.compare PROPERTIES LABELS fuzz FIXTURES_REQUIRED "${replay_fixtures}")
endif()

# Every replay driver, for a build that serves another one as its reference.
list(TRANSFORM replay_names PREPEND replay_ OUTPUT_VARIABLE replay_targets)
add_custom_target(replays DEPENDS ${replay_targets})
