# Cross build for the device on its own C library: 32-bit big-endian MIPS,
# uClibc-ng. Debian's mips-linux-gnu cross compilers with a uClibc-ng sysroot,
# tests run under qemu's user-mode emulator with that sysroot as the guest's
# root.
#
#   cmake -S . -B build-uclibc -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips-uclibc.cmake \
#         -DMAIL_UCLIBC_SYSROOT=<sysroot>
#
# MAIL_UCLIBC_SYSROOT is the folder made by scripts/uclibc-sysroot.sh (uClibc-ng
# with Lua 5.1 and Mini-XML in <sysroot>/usr), or the device SDK's sysroot for
# a firmware build. It is CMAKE_SYSROOT: find_package, find_library, find_path
# and pkg-config look only there.
#
# GoogleTest is not built (MAIL_BUILD_GTEST OFF): it needs the C++ runtime,
# which the sysroot has not. The tests that need no C++ runtime run: the
# plain-C ABI and behaviour tests, mailshow on examples/, the Lua tests under
# the sysroot's lua5.1, the fuzz inputs replayed by a plain driver, and the
# export and NEEDED checks.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)
set(MAIL_MIPS_TRIPLET mips-linux-gnu)

if(NOT MAIL_UCLIBC_SYSROOT)
  if(DEFINED ENV{MAIL_UCLIBC_SYSROOT})
    set(MAIL_UCLIBC_SYSROOT "$ENV{MAIL_UCLIBC_SYSROOT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(MAIL_UCLIBC_SYSROOT "$ENV{XDG_CACHE_HOME}/mailsystem-uclibc/sysroot")
  else()
    set(MAIL_UCLIBC_SYSROOT "$ENV{HOME}/.cache/mailsystem-uclibc/sysroot")
  endif()
endif()
set(MAIL_UCLIBC_SYSROOT "${MAIL_UCLIBC_SYSROOT}" CACHE PATH "uClibc-ng sysroot of the device (headers, libraries, Lua 5.1, Mini-XML)")
if(NOT EXISTS "${MAIL_UCLIBC_SYSROOT}/usr/include/features.h")
  message(FATAL_ERROR "MAIL_UCLIBC_SYSROOT=${MAIL_UCLIBC_SYSROOT} holds no C library headers "
                      "(build one with scripts/uclibc-sysroot.sh)")
endif()
# try_compile projects read this file again; hand them the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MAIL_UCLIBC_SYSROOT)

set(CMAKE_C_COMPILER ${MAIL_MIPS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MAIL_MIPS_TRIPLET}-g++)
set(CMAKE_SYSROOT "${MAIL_UCLIBC_SYSROOT}")

# Debian's cross compiler searches its own glibc headers before the
# sysroot's, so the header search is given whole: the compiler's own headers
# (stddef.h, stdarg.h, ...) and the sysroot's C library and kernel headers;
# for C++ also g++'s header-only library headers (<array>, <string_view>; the
# libraries use no C++ library facility that needs the runtime). In C++ the
# sysroot's C headers come first: g++'s own <stdlib.h> and <math.h> wrap
# <cstdlib> and <cmath>, which are configured for glibc and name functions
# uClibc-ng lacks (at_quick_exit, quick_exit, timespec_get), so a source's
# <stdlib.h> must be the C library's.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE _mail_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE _mail_cxx_search)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" _mail_cxx_dirs "${_mail_cxx_search}")
set(_mail_cxx_include)
foreach(d IN LISTS _mail_cxx_dirs)
  string(STRIP "${d}" d)
  string(APPEND _mail_cxx_include " -isystem ${d}")
endforeach()
set(_mail_c_include "-nostdinc -isystem ${_mail_gcc_include} -isystem ${MAIL_UCLIBC_SYSROOT}/usr/include")
set(CMAKE_C_FLAGS_INIT "${_mail_c_include}")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem ${MAIL_UCLIBC_SYSROOT}/usr/include${_mail_cxx_include} -isystem ${_mail_gcc_include}")

# Start files and libraries come from the sysroot first (-B); executables
# ask for uClibc's loader. Debian's gcc makes PIE by default, which its
# crtbegin.o refuses: -no-pie.
set(_mail_link "-B${MAIL_UCLIBC_SYSROOT}/usr/lib/")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_mail_link} -no-pie -Wl,--dynamic-linker=/lib/ld-uClibc.so.0")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_mail_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_mail_link}")

include(${CMAKE_CURRENT_LIST_DIR}/MipsCross.cmake)
mail_mips_emulator(qemu-mips-uclibc-run ${MAIL_UCLIBC_SYSROOT} "on uClibc-ng")

# --- Where find_* and pkg-config look ----------------------------------------
mail_mips_find_roots(${MAIL_UCLIBC_SYSROOT})
# pkg-config reads only the sysroot's .pc files (prefix /usr, as on the
# device) and puts the sysroot before the paths they name.
set(ENV{PKG_CONFIG_LIBDIR} "${MAIL_UCLIBC_SYSROOT}/usr/lib/pkgconfig:${MAIL_UCLIBC_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${MAIL_UCLIBC_SYSROOT}")
# -----------------------------------------------------------------------------

# The libraries may need uClibc-ng's C library and nothing of glibc.
set(MAIL_LIBC_NEEDED "libc\\.so\\.0" CACHE STRING "NEEDED entries of the C library that a library may have (regexes)")
set(MAIL_FORBIDDEN_VERSIONS "^GLIBC" CACHE STRING "Symbol versions no library may ask for (regex)")

# No GoogleTest: it needs the C++ runtime.
set(MAIL_BUILD_GTEST OFF CACHE BOOL "Build the GoogleTest programs (they need the C++ runtime)")

# The Lua tests run the sysroot's interpreter through the emulator; LuaJIT and
# LuaExpat exist only for the host.
set(MAIL_LUA_INTERPRETERS
    "${MAIL_MIPS_EMULATOR} ${MAIL_UCLIBC_SYSROOT}/usr/bin/lua5.1"
    CACHE STRING "Lua 5.1 interpreters that run the Lua tests")
set(MAIL_LUA_EXPAT_COMPARE OFF CACHE BOOL "Compare xml.parse with LuaExpat (host only)")
