# Helpers shared by every library, module and test of the project.

include_guard(GLOBAL)

option(MAIL_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MAIL_BUILD_TESTS "Build the test suite" ON)
# Off where the target has no C++ runtime (the uClibc-ng build): the tests
# that need none (plain C, mailshow, Lua, exports, NEEDED) still build.
option(MAIL_BUILD_GTEST "Build the GoogleTest programs (they need the C++ runtime)" ON)

# The alignment of the libraries' load segments. The linker's default for MIPS
# is 64 KiB, and the file carries the padding: each library would take about
# 67 KB of flash for 2 to 19 KB of content. The device builds align to 4 KiB
# pages, which the device's kernel uses; a kernel with larger pages (16 or
# 64 KiB) needs this set to its page size, or it cannot map the libraries.
# Empty keeps the linker's default (the native build). RELRO stays on.
if(CMAKE_CROSSCOMPILING)
  set(mail_page_size_default 4096)
else()
  set(mail_page_size_default "")
endif()
set(MAIL_PAGE_SIZE "${mail_page_size_default}" CACHE STRING
    "Page size the shared libraries' segments are aligned to (bytes; empty: the linker's default)")

set(MAIL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wundef -Werror)

if(MAIL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The width of the mail library's scanning word (maillib_word.h): empty for
# the target's register width; 32 on a 64-bit host runs the device's 32-bit
# word paths there, under the sanitizers too (scripts/sanitize.sh). Set for
# every target, so that tests, fuzz targets and benchmarks that use the word
# helpers see the same word as the library.
set(MAIL_WORD_BITS "" CACHE STRING "Width of the mail library's scanning word: 32, 64 or empty (the target's)")
if(NOT MAIL_WORD_BITS STREQUAL "")
  if(NOT MAIL_WORD_BITS MATCHES "^(32|64)$")
    message(FATAL_ERROR "MAIL_WORD_BITS must be 32, 64 or empty, not '${MAIL_WORD_BITS}'")
  endif()
  add_compile_definitions(MAILLIB_WORD_BITS=${MAIL_WORD_BITS})
endif()

# Flags of library code: no exceptions, no RTTI, hidden visibility, warnings
# are errors. Libraries are linked by the C driver with --no-undefined, so any
# use of the C++ runtime (operator new, guarded statics, ...) fails the link.
function(mail_library_flags target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE
    ${MAIL_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility-inlines-hidden>
    -fvisibility=hidden -ffunction-sections -fdata-sections)
  # MIPS: no .pdr sections, the procedure descriptors of IRIX's old debug
  # format, which neither the loader nor a Linux debugger reads (2.7 KB of
  # the mail library's file).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
    target_compile_options(${target} PRIVATE -Wa,-mno-pdr)
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# mail_unit(<name> SOURCES <files...> [INCLUDES <dirs...>] [LIBS <targets...>])
# One source unit as an object library; libraries, tests, fuzzers and
# benchmarks link the objects.
function(mail_unit name)
  cmake_parse_arguments(U "" "" "SOURCES;INCLUDES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${U_SOURCES})
  mail_library_flags(${name})
  target_include_directories(${name} PUBLIC ${U_INCLUDES})
  if(U_LIBS)
    target_link_libraries(${name} PUBLIC ${U_LIBS})
  endif()
endfunction()

# mail_shared_library(<target> OUTPUT <name> SOVERSION <v> MAP <file>
#                     OBJECTS <object libs...> [LIBS <libs...>] [ALLOW_UNDEFINED]
#                     [NO_START_FILES])
# A shared library of the system: soname lib<name>.so.<v>, exports exactly the
# global names of the version script.
#
# NO_START_FILES (on MIPS): linked without the C driver's start files
# (crti/crtn, crtbeginS/crtendS), for a library without constructors,
# destructors or unwind tables. Those files bring only the _init and _fini
# sections, the calls that run a library's atexit handlers on unload and
# register its unwind tables, and the transactional-memory hooks: code,
# dynamic symbols and relocations before the read-only data, for nothing
# in such a library (in the mail library about 630 bytes). The loader still
# runs an init or fini array that a later change might add; code that needs
# more of them (__dso_handle, for a destructor registered with
# __cxa_atexit) no longer links, since the libraries link with
# --no-undefined.
function(mail_shared_library target)
  cmake_parse_arguments(L "ALLOW_UNDEFINED;NO_START_FILES" "OUTPUT;SOVERSION;MAP" "OBJECTS;LIBS" ${ARGN})
  set(objs)
  foreach(o IN LISTS L_OBJECTS)
    list(APPEND objs $<TARGET_OBJECTS:${o}>)
  endforeach()
  add_library(${target} SHARED ${objs})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${L_OUTPUT}
    SOVERSION ${L_SOVERSION}
    VERSION ${L_SOVERSION}
    LINKER_LANGUAGE C
    LINK_DEPENDS ${L_MAP})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${L_MAP} -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
  if(MAIL_PAGE_SIZE)
    target_link_options(${target} PRIVATE
      -Wl,-z,max-page-size=${MAIL_PAGE_SIZE} -Wl,-z,common-page-size=${MAIL_PAGE_SIZE})
  endif()
  # Input sections by alignment, the largest first: a table aligned to 256,
  # 512 or 1024 bytes (for an address built by inserting an index into it)
  # then follows one of the same or a larger alignment, or the section's
  # start, and no longer pads out the odd bytes of what the objects before
  # it left (in the mail library up to 1 020 bytes a table, in read-only
  # data that the file carries and maps).
  target_link_options(${target} PRIVATE -Wl,--sort-section=alignment -Wl,--gc-sections)
  if(L_NO_START_FILES AND CMAKE_SYSTEM_PROCESSOR MATCHES "^mips")
    target_link_options(${target} PRIVATE -nostartfiles)
  endif()
  if(NOT L_ALLOW_UNDEFINED AND NOT MAIL_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  foreach(o IN LISTS L_OBJECTS)
    get_target_property(inc ${o} INTERFACE_INCLUDE_DIRECTORIES)
    if(inc)
      target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${inc}>")
    endif()
  endforeach()
  if(L_LIBS)
    target_link_libraries(${target} PUBLIC ${L_LIBS})
  endif()
  if(MAIL_BUILD_TESTS)
    add_test(NAME ${target}.exports
      COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DMAP=${L_MAP} -DNM=${CMAKE_NM}
              -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake)
  endif()
endfunction()

# mail_needed_test(<target> <allowed library name regexes...>)
# Checks that the library's NEEDED entries are the C library and the named ones.
function(mail_needed_test target)
  if(NOT MAIL_BUILD_TESTS)
    return()
  endif()
  # A toolchain file names its C library (MAIL_LIBC_NEEDED, regexes) and the
  # symbol versions no library may ask for (MAIL_FORBIDDEN_VERSIONS, a regex).
  if(MAIL_LIBC_NEEDED)
    set(allowed ${MAIL_LIBC_NEEDED} ${ARGN})
  else()
    set(allowed "libc\\.so\\..*" "ld-linux.*" ${ARGN})
  endif()
  if(MAIL_SANITIZE)
    list(APPEND allowed "libasan\\.so.*" "libubsan\\.so.*" "libm\\.so.*" "libgcc_s\\.so.*" "libstdc\\+\\+\\.so.*")
  endif()
  string(REPLACE ";" "|" allowed_re "${allowed}")
  add_test(NAME ${target}.needed
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> "-DALLOWED=^(${allowed_re})$"
            "-DFORBIDDEN_VERSIONS=${MAIL_FORBIDDEN_VERSIONS}"
            -DREADELF=${CMAKE_READELF} -P ${PROJECT_SOURCE_DIR}/cmake/CheckNeeded.cmake)
endfunction()

# mail_gtest(<name> SOURCES <files...> [LIBS <libs...>])
# A GoogleTest program; every test in it becomes a CTest test.
function(mail_gtest name)
  if(NOT MAIL_BUILD_TESTS OR NOT MAIL_BUILD_GTEST)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_compile_options(${name} PRIVATE ${MAIL_WARNINGS})
  target_link_libraries(${name} PRIVATE mailtest_support ${T_LIBS} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# The optimisation level the build asks for: the last -O option of the C++
# flags and of the build type's flags (the last one is the one GCC obeys);
# empty when there is none.
function(mail_requested_optimisation out)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  string(REGEX MATCHALL "(^| )-O[^ ]*" levels " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  set(level "")
  if(levels)
    list(GET levels -1 level)
    string(STRIP "${level}" level)
  endif()
  set(${out} "${level}" PARENT_SCOPE)
endfunction()

# mail_pin_optimisation(HOT <sources...> [COLD <sources...>])
# A firmware builds the libraries with its own flags: -O3 (Release), -Os
# (MinSizeRel, or -Os in CMAKE_CXX_FLAGS: every pinned source is C++). The sources of a unit
# choose their level where that matters: HOT sources (the loops the device
# benchmark counts) are compiled at -O2 in every optimised build, since -Os
# calls memcpy for every small copy and gives up the word-at-a-time loops
# (two to five times the instructions per byte on MIPS), and -O3 unrolls and
# widens them (a larger library, no fewer instructions); COLD sources follow
# a size build's -Os and are held to -O2 otherwise. A build that does not
# optimise (no -O, -O0, -Og: a debugging build) keeps its flags everywhere,
# and so does every build for another processor than the device's (the
# levels are chosen by the counts on MIPS; the host's benchmarks time the
# host's own Release flags).
function(mail_pin_optimisation)
  cmake_parse_arguments(P "" "" "HOT;COLD" ${ARGN})
  mail_requested_optimisation(level)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^mips" OR level STREQUAL "" OR level MATCHES "^-O(0|g)$")
    return()
  endif()
  set_property(SOURCE ${P_HOT} APPEND PROPERTY COMPILE_OPTIONS -O2)
  if(P_COLD AND NOT level MATCHES "^-O[sz]$")
    set_property(SOURCE ${P_COLD} APPEND PROPERTY COMPILE_OPTIONS -O2)
  endif()
endfunction()
