#!/usr/bin/env bash
# Installs the Debian packages that the MIPS cross build and its test run
# need: the mips-linux-gnu cross compilers and binutils, qemu's user-mode
# emulator, and what fetches and builds the dependencies from Debian's source
# packages, and the uClibc-ng source of the device's C library
# (scripts/uclibc-sysroot.sh). Does nothing when they are all there.
# Usage: scripts/mips-deps.sh
set -euo pipefail
packages=(
  gcc-mips-linux-gnu g++-mips-linux-gnu binutils-mips-linux-gnu
  libc6-dev-mips-cross libstdc++-12-dev-mips-cross
  qemu-user
  cmake ninja-build make pkg-config
  dpkg-dev patch xz-utils ca-certificates
  googletest tzdata lua-unit
  uclibc-source
)
exec "$(dirname "$0")/apt-install.sh" "${packages[@]}"
