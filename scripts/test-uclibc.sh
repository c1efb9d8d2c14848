#!/usr/bin/env bash
# The device build on the device's C library: installs the cross tools,
# builds the uClibc-ng sysroot with Lua 5.1 and Mini-XML (cached,
# scripts/uclibc-sysroot.sh), builds the whole project against it with
# cmake/toolchain-mips-uclibc.cmake into build-uclibc/ and runs under
# qemu-mips every test that needs no C++ runtime: the plain-C ABI and
# behaviour tests, mailshow on examples/, the Lua tests under the sysroot's
# lua5.1, the fuzz inputs replayed by the plain driver, the export, NEEDED and
# size checks. GoogleTest is not built: it needs the C++ runtime.
# Before the tests it prints the stripped sizes, also kept in
# build-uclibc/mips-sizes.md.
# The fuzz replays' dumps are compared with those of the replay drivers built
# on Debian's glibc for MIPS (build-uclibc-replay-mips-glibc), which this
# script builds first: the test fuzz.compare shows that the device's C
# library gives every result glibc gives, but for the inputs
# fuzz/replay_differences.txt lists (uClibc-ng's localtime fault).
# Usage: scripts/test-uclibc.sh [extra cmake options...]
#        MAIL_UCLIBC_BUILD overrides the build folder, MAIL_UCLIBC_SYSROOT the
#        sysroot (then nothing is built into the cache); MAIL_JOBS sets the
#        build and test parallelism (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAIL_UCLIBC_BUILD:-$root/build-uclibc}
jobs=${MAIL_JOBS:-$(nproc)}

"$root/scripts/mips-deps.sh"
if [ -n "${MAIL_UCLIBC_SYSROOT:-}" ]; then
  sysroot=$MAIL_UCLIBC_SYSROOT
else
  sysroot=$("$root/scripts/uclibc-sysroot.sh" | tail -n1)
fi
prefix=$("$root/scripts/mips-prefix.sh" | tail -n1)

# The reference: the replay drivers built on glibc for MIPS from the same tree.
reference=$build-replay-mips-glibc
mkdir -p "$reference"
cmake -S "$root" -B "$reference" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips.cmake" \
  -DMAIL_MIPS_PREFIX="$prefix" -DMAIL_BUILD_GTEST=OFF >"$reference/configure.log" 2>&1 ||
  { cat "$reference/configure.log" >&2; exit 1; }
cmake --build "$reference" --parallel "$jobs" --target replays

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips-uclibc.cmake" \
  -DMAIL_UCLIBC_SYSROOT="$sysroot" \
  -DMAIL_REPLAY_REFERENCE="$reference" -DMAIL_REPLAY_COMPARISON=mips-uclibc:mips-glibc \
  -DMAIL_REPLAY_REFERENCE_EMULATOR="$reference/qemu-mips-run" \
  "$@" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

"$root/scripts/mips-sizes.sh" "$build" >"$build/mips-sizes.md"
echo "Stripped sizes of the MIPS libraries on uClibc-ng:"
cat "$build/mips-sizes.md"

# ctest last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
