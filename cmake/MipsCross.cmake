# What both MIPS toolchain files (Debian's glibc, the device's uClibc-ng) set
# up alike: the emulator that runs the MIPS programs, and where find_* look.

# mail_mips_emulator(<script name> <guest root> <what it runs on>)
# Test programs, test discovery (gtest_discover_tests) and CTest run the MIPS
# binaries through the emulator, with <guest root> as the guest's root for
# the dynamic loader and its libraries. The emulator is one host script
# (qemu-mips -L <root> "$@") rather than a command list, so that it stays whole
# wherever a CMake file hands ${CMAKE_CROSSCOMPILING_EMULATOR} on as one value
# (-DEMULATOR=... of a test script, an environment setting). Sets
# MAIL_MIPS_EMULATOR.
macro(mail_mips_emulator name root what)
  find_program(MAIL_QEMU_MIPS qemu-mips REQUIRED)
  set(MAIL_MIPS_EMULATOR ${CMAKE_BINARY_DIR}/${name})
  file(WRITE ${MAIL_MIPS_EMULATOR}
    "#!/bin/sh\n# Runs a MIPS program ${what} under qemu's user-mode emulator.\n"
    "exec ${MAIL_QEMU_MIPS} -L ${root} \"$@\"\n")
  file(CHMOD ${MAIL_MIPS_EMULATOR} FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MAIL_MIPS_EMULATOR})
endmacro()

# mail_mips_find_roots(<roots...>)
# find_package, find_library and find_path look only below the roots (never
# in the host's folders); programs are the host's. A folder of
# CMAKE_PREFIX_PATH (the way a firmware project names an installed package,
# find_package(maillib)) holds MIPS files too: it is a root of its own, or the
# ONLY modes would look for it inside the other roots.
macro(mail_mips_find_roots)
  set(CMAKE_FIND_ROOT_PATH ${ARGN})
  if(DEFINED ENV{CMAKE_PREFIX_PATH})
    string(REPLACE ":" ";" _mail_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
    list(APPEND CMAKE_FIND_ROOT_PATH ${_mail_env_prefixes})
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()
