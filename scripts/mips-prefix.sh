#!/usr/bin/env bash
# Cross-builds the dependencies of the MIPS build into a cache folder:
#   GoogleTest  from the source Debian's googletest package ships (/usr/src/googletest)
#   Lua 5.1     (library, headers, interpreter) from Debian's lua5.1 source package
#   Mini-XML    from Debian's mxml source package
# Debian has no big-endian MIPS port, so the source packages are fetched with
# `apt-get source` through a private apt configuration (deb-src entries that
# mirror the machine's deb entries); the machine's own apt lists stay as they
# are. Nothing of the sources lands in the repo.
#
# Idempotent: each dependency is rebuilt only when its stamp (recipe and source
# version) differs. Prints the prefix on its last line.
# Usage: scripts/mips-prefix.sh        (MAIL_MIPS_CACHE overrides the folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${MAIL_MIPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mailsystem-mips}
prefix=$cache/prefix
triplet=mips-linux-gnu
jobs=$(nproc)
mkdir -p "$cache" "$prefix"/{bin,lib/pkgconfig,include,.stamps}

# One run at a time per cache folder.
exec 9>"$cache/.lock"
flock 9

log() { echo "mips-prefix: $*" >&2; }

# stamp_ok NAME CONTENT: true when NAME was built from CONTENT before.
stamp_ok() { [ -f "$prefix/.stamps/$1" ] && [ "$(cat "$prefix/.stamps/$1")" = "$2" ]; }
stamp_set() { printf '%s' "$2" >"$prefix/.stamps/$1"; }

# Fetching Debian sources, the Lua 5.1 and Mini-XML recipes.
src_cache=$cache
destdir=
cc=$triplet-gcc
ar=$triplet-ar
. "$root/scripts/mips-sources.sh"

# --- GoogleTest --------------------------------------------------------------
build_gtest() {
  local ver key
  ver=$(dpkg-query -W -f='${Version}' googletest)
  key="gtest 1 $ver"
  stamp_ok gtest "$key" && return
  log "building GoogleTest $ver"
  rm -rf "$cache/build/googletest"
  cmake -S /usr/src/googletest -B "$cache/build/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips.cmake" \
    -DMAIL_MIPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$cache/build/googletest" --parallel "$jobs" >/dev/null
  cmake --install "$cache/build/googletest" >/dev/null
  stamp_set gtest "$key"
}

# --- The Lua interpreter as a host command -------------------------------------
# A host script that runs the MIPS interpreter under the emulator, for tests
# that take an interpreter command.
write_lua_wrapper() {
  mkdir -p "$prefix/host"
  cat >"$prefix/host/lua5.1" <<W
#!/bin/sh
# Runs the MIPS Lua 5.1 interpreter of this prefix under qemu-mips.
exec qemu-mips -L /usr/$triplet "$prefix/bin/lua5.1" "\$@"
W
  chmod 755 "$prefix/host/lua5.1"
}

fetch_sources lua5.1 mxml
build_gtest
build_lua
build_mxml
write_lua_wrapper
echo "$prefix"
