#!/usr/bin/env bash
# The device build: installs the cross tools, cross-builds the dependencies,
# builds the whole project for 32-bit big-endian MIPS into build-mips/ and runs
# every test there under qemu-mips (C++ tests, the plain-C ABI test, the Lua
# module tests under the MIPS lua5.1 interpreter). Before the tests it prints
# the stripped sizes of the MIPS libraries (scripts/mips-sizes.sh), also kept
# in build-mips/mips-sizes.md.
# Usage: scripts/test-mips.sh [extra cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAIL_MIPS_BUILD:-$root/build-mips}
jobs=$(nproc)

"$root/scripts/mips-deps.sh"
prefix=$("$root/scripts/mips-prefix.sh" | tail -n1)

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips.cmake" \
  -DMAIL_MIPS_PREFIX="$prefix" "$@" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

# The stripped sizes of each shared library: what a firmware image pays.
"$root/scripts/mips-sizes.sh" "$build" >"$build/mips-sizes.md"
echo "Stripped sizes of the MIPS libraries:"
cat "$build/mips-sizes.md"

# ctest last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
