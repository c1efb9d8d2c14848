#!/usr/bin/env bash
# Installs the Debian packages that the MIPS cross build and its test run
# need: the mips-linux-gnu cross compilers and binutils, qemu's user-mode
# emulator, and what fetches and builds the dependencies from Debian's source
# packages. Does nothing when they are all there. Usage: scripts/mips-deps.sh
set -euo pipefail
packages=(
  gcc-mips-linux-gnu g++-mips-linux-gnu binutils-mips-linux-gnu
  libc6-dev-mips-cross libstdc++-12-dev-mips-cross
  qemu-user
  cmake ninja-build make pkg-config
  dpkg-dev patch xz-utils ca-certificates
  googletest tzdata lua-unit
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "mips-deps: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
