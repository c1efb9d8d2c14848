#!/usr/bin/env bash
# The device build: installs the cross tools, cross-builds the dependencies,
# builds the whole project for 32-bit big-endian MIPS into build-mips/ and runs
# every test there under qemu-mips (C++ tests, the plain-C ABI test, the Lua
# module tests under the MIPS lua5.1 interpreter). Before the tests it prints
# the stripped sizes of the MIPS libraries (scripts/mips-sizes.sh), also kept
# in build-mips/mips-sizes.md.
# The fuzz replays' dumps are compared with those of a native build of the
# replay drivers (build-mips-replay-native), which this script builds first:
# the test fuzz.compare shows that 32-bit MIPS computes what x86-64 does, but
# for the inputs fuzz/replay_differences.txt lists (dates beyond 2038).
# Usage: scripts/test-mips.sh [extra cmake options...]
#        MAIL_JOBS sets the build and test parallelism (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAIL_MIPS_BUILD:-$root/build-mips}
jobs=${MAIL_JOBS:-$(nproc)}

"$root/scripts/mips-deps.sh"
"$root/scripts/deps.sh"
prefix=$("$root/scripts/mips-prefix.sh" | tail -n1)

# The reference: the replay drivers built for the host from the same tree.
reference=$build-replay-native
mkdir -p "$reference"
cmake -S "$root" -B "$reference" -G Ninja -DMAIL_BUILD_GTEST=OFF >"$reference/configure.log" 2>&1 ||
  { cat "$reference/configure.log" >&2; exit 1; }
cmake --build "$reference" --parallel "$jobs" --target replays

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips.cmake" \
  -DMAIL_MIPS_PREFIX="$prefix" \
  -DMAIL_REPLAY_REFERENCE="$reference" -DMAIL_REPLAY_COMPARISON=mips-glibc:native \
  "$@" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

# The stripped sizes of each shared library: what a firmware image pays.
"$root/scripts/mips-sizes.sh" "$build" >"$build/mips-sizes.md"
echo "Stripped sizes of the MIPS libraries:"
cat "$build/mips-sizes.md"

# ctest last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
