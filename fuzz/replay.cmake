# The fuzz targets without libFuzzer: each target's entry point linked with a
# plain C driver (replay_main.c) that replays the seed corpus and the
# regression inputs, with the target's own invariant and allocator checks.
# Built by the C driver with no C++ runtime, so that the replays also run
# where there is none (the uClibc-ng build); the libFuzzer build has its own.
if(NOT MAIL_BUILD_TESTS OR MAIL_FUZZ)
  return()
endif()

set(replay_dir ${CMAKE_CURRENT_SOURCE_DIR})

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
  set(inputs ${replay_dir}/corpus/${name})
  if(EXISTS ${replay_dir}/regressions/${name})
    list(APPEND inputs ${replay_dir}/regressions/${name})
  endif()
  add_test(NAME fuzz.replay.${name} COMMAND ${target} ${inputs})
  set_tests_properties(fuzz.replay.${name} PROPERTIES LABELS fuzz)
endfunction()

foreach(name IN LISTS MAIL_FUZZ_MAILLIB_TARGETS)
  mail_fuzz_replay(${name})
  maillib_link_units(replay_${name} mailhdr)
endforeach()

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
    target_include_directories(replay_xml PRIVATE ${MAIL_REPLAY_LUA_INCLUDE})
  else()
    message(STATUS "fuzz: no Lua 5.1 library or Mini-XML to link, the xml replay is left out")
  endif()
endif()
