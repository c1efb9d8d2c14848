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
# Usage: scripts/test-uclibc.sh [extra cmake options...]
#        MAIL_UCLIBC_BUILD overrides the build folder, MAIL_UCLIBC_SYSROOT the
#        sysroot (then nothing is built into the cache).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAIL_UCLIBC_BUILD:-$root/build-uclibc}
jobs=$(nproc)

"$root/scripts/mips-deps.sh"
if [ -n "${MAIL_UCLIBC_SYSROOT:-}" ]; then
  sysroot=$MAIL_UCLIBC_SYSROOT
else
  sysroot=$("$root/scripts/uclibc-sysroot.sh" | tail -n1)
fi

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips-uclibc.cmake" \
  -DMAIL_UCLIBC_SYSROOT="$sysroot" "$@" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "$jobs"

"$root/scripts/mips-sizes.sh" "$build" >"$build/mips-sizes.md"
echo "Stripped sizes of the MIPS libraries on uClibc-ng:"
cat "$build/mips-sizes.md"

# ctest last, so that its summary closes the output.
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
