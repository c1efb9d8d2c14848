# Cross build for the device: 32-bit big-endian MIPS, Debian's mips-linux-gnu
# cross compilers, tests run under qemu's user-mode emulator.
#
#   cmake -S . -B build-mips -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mips.cmake \
#         -DMAIL_MIPS_PREFIX=<folder made by scripts/mips-prefix.sh>
#
# MAIL_MIPS_PREFIX holds the dependencies cross-built for MIPS (GoogleTest,
# Lua 5.1, Mini-XML). It goes into CMAKE_FIND_ROOT_PATH, so that find_package,
# find_library, find_path and pkg-config find the MIPS builds and never the
# host's. Debian's cross C library lives in /usr/mips-linux-gnu/{include,lib},
# which the cross compiler finds by itself: no CMAKE_SYSROOT.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(MAIL_MIPS_TRIPLET mips-linux-gnu)
set(MAIL_MIPS_LIBC_ROOT /usr/${MAIL_MIPS_TRIPLET})

if(NOT MAIL_MIPS_PREFIX)
  if(DEFINED ENV{MAIL_MIPS_PREFIX})
    set(MAIL_MIPS_PREFIX "$ENV{MAIL_MIPS_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(MAIL_MIPS_PREFIX "$ENV{XDG_CACHE_HOME}/mailsystem-mips/prefix")
  else()
    set(MAIL_MIPS_PREFIX "$ENV{HOME}/.cache/mailsystem-mips/prefix")
  endif()
endif()
set(MAIL_MIPS_PREFIX "${MAIL_MIPS_PREFIX}" CACHE PATH "Dependencies cross-built for MIPS")
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MAIL_MIPS_PREFIX)

set(CMAKE_C_COMPILER ${MAIL_MIPS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MAIL_MIPS_TRIPLET}-g++)

include(${CMAKE_CURRENT_LIST_DIR}/MipsCross.cmake)
mail_mips_emulator(qemu-mips-run ${MAIL_MIPS_LIBC_ROOT} "on Debian's glibc")
mail_mips_find_roots(${MAIL_MIPS_PREFIX} ${MAIL_MIPS_LIBC_ROOT})

# pkg-config reads only the MIPS prefix's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${MAIL_MIPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The Lua tests run the MIPS interpreter of the prefix, through the emulator
# (lua/CMakeLists.txt takes one command line per interpreter). LuaJIT has no
# MIPS build here, and LuaExpat, the peer of the xml comparison, exists only
# for the host: Debian's mirror serves no source of lua-expat and expat to
# cross-build, so that comparison runs in the host build only.
set(MAIL_LUA_INTERPRETERS
    "${MAIL_MIPS_EMULATOR} ${MAIL_MIPS_PREFIX}/bin/lua5.1"
    CACHE STRING "Lua 5.1 interpreters that run the Lua tests")
set(MAIL_LUA_EXPAT_COMPARE OFF CACHE BOOL "Compare xml.parse with LuaExpat (host only)")
