#!/usr/bin/env bash
# The benchmark of record: exact instruction counts on the device's
# instruction set (32-bit big-endian MIPS) under qemu-mips with the project's
# counting plugin (bench/mips/mipscount.c, built and checked by
# bench/mips/build-plugin.sh). Builds the drivers of bench/mips/ (every
# target named mipsbench_*) for Debian's glibc and for uClibc-ng, runs each
# under the plugin and prints, per build, a table of instructions, loads,
# stores and unaligned accesses per byte or per operation, with the platform
# allocator's calls per operation (bench/README.md, "On the device").
#
# Usage: scripts/bench-mips.sh [options]
#   --smoke              small inputs (16 and 64 KiB): proves the run, quickly
#   --libc LIST          glibc, uclibc or "glibc uclibc" (default both)
#   --build-types LIST   build types to measure, default RelWithDebInfo (the
#                        project's default); "Os" stands for a firmware's plain
#                        -Os in the C and C++ flags (CFLAGS/CXXFLAGS, which
#                        CMake puts into CMAKE_C_FLAGS/CMAKE_CXX_FLAGS) with no
#                        build type flags. With more than one, a last table
#                        per C library gives each type's counts of ours
#                        against the first type's; a count more than 15 %
#                        above it fails the run.
#   --sizes              also build the shipped libraries of each build, print
#                        their stripped sizes and run the size tests (budgets of
#                        cmake/SizeBudgets.cmake)
#   --out DIR            build folders and raw counts (default build-mips-bench)
# MAIL_JOBS sets the parallel jobs of the builds (default: all processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=
libcs="glibc uclibc"
types=RelWithDebInfo
sizes=
out=$root/build-mips-bench
jobs=${MAIL_JOBS:-$(nproc)}
while (($#)); do
  case $1 in
    --smoke) smoke=smoke ;;
    --libc) libcs=$2; shift ;;
    --build-types) types=$2; shift ;;
    --sizes) sizes=1 ;;
    --out) out=$2; shift ;;
    *) echo "usage: scripts/bench-mips.sh [--smoke] [--libc LIST] [--build-types LIST] [--sizes] [--out DIR]" >&2; exit 2 ;;
  esac
  shift
done
read -r -a types <<<"$types"
default_type=${types[0]}

"$root/scripts/mips-deps.sh" >&2
plugin=$("$root/bench/mips/build-plugin.sh" | tail -n1)
mkdir -p "$out"

# configure LIBC TYPE DIR: a build folder of the drivers (and the libraries).
configure() {
  local libc=$1 type=$2 dir=$3 args=(-DMAIL_BUILD_GTEST=OFF) flags=
  case $libc in
    glibc)
      local prefix
      prefix=$("$root/scripts/mips-prefix.sh" | tail -n1)
      args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips.cmake" -DMAIL_MIPS_PREFIX="$prefix") ;;
    uclibc)
      local sysroot
      sysroot=$("$root/scripts/uclibc-sysroot.sh" | tail -n1)
      args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mips-uclibc.cmake" -DMAIL_UCLIBC_SYSROOT="$sysroot") ;;
  esac
  if [ "$type" = Os ]; then
    args+=(-DCMAKE_BUILD_TYPE=None)
    flags=-Os
  else
    args+=(-DCMAKE_BUILD_TYPE="$type")
  fi
  mkdir -p "$dir"
  rm -f "$dir/CMakeCache.txt"
  CFLAGS=$flags CXXFLAGS=$flags cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; exit 1; }
}

# The driver targets of a configured folder: every mipsbench_* executable.
drivers() {
  cmake --build "$1" --target help | sed -n 's/^\(mipsbench_[A-Za-z0-9_]*\): .*/\1/p' | sort -u
}

# report LINES COUNTS TITLE: the table of one run (awk: the k-th region line
# of the driver belongs to the plugin's "region k").
report() {
  awk -F'\t' -v title="$3" -v figures="$4" -f "$root/bench/mips/report.awk" "$2" "$1"
}

failed=0
for libc in $libcs; do
  for type in "${types[@]}"; do
    dir=$out/$libc-$type
    configure "$libc" "$type" "$dir"
    mapfile -t targets < <(drivers "$dir")
    ((${#targets[@]})) || { echo "bench-mips: no mipsbench_* target in $dir" >&2; exit 1; }
    build_targets=("${targets[@]}")
    [ -z "$sizes" ] || build_targets+=(maillib maildparse luaxml luatextdb tulcsock tiinterpreter)
    cmake --build "$dir" --parallel "$jobs" --target "${build_targets[@]}" >"$dir/build.log" 2>&1 ||
      { cat "$dir/build.log" >&2; exit 1; }
    case $libc in
      glibc) emulator=$dir/qemu-mips-run; label="glibc" ;;
      uclibc) emulator=$dir/qemu-mips-uclibc-run; label="uClibc-ng" ;;
    esac
    for t in "${targets[@]}"; do
      exe=$(find "$dir" -name "$t" -type f -perm -u+x ! -path '*/CMakeFiles/*' -print -quit)
      raw=$dir/$t.${smoke:-full}
      "$emulator" -plugin "$plugin,out=$raw.counts" "$exe" "$root" $smoke >"$raw.lines" ||
        { echo "bench-mips: $t failed on $label ($type)" >&2; exit 1; }
      report "$raw.lines" "$raw.counts" "$t, $label, $type${smoke:+ (smoke: 16 and 64 KiB)}" "$raw.figures"
    done
    for t in "${targets[@]}"; do cat "$dir/$t.${smoke:-full}.figures"; done >"$dir/figures.${smoke:-full}"
    if [ -n "$sizes" ]; then
      printf '\n#### Stripped sizes, %s, %s\n\n' "$label" "$type"
      "$root/scripts/mips-sizes.sh" "$dir"
      ctest --test-dir "$dir" -L size --output-on-failure >"$dir/size-tests.log" 2>&1 ||
        { cat "$dir/size-tests.log" >&2; echo "bench-mips: a library passes its size budget ($label, $type)" >&2; failed=1; }
    fi
  done
done

# Each build type against the first, per C library: the count of each row of ours.
compare() { # compare LIBC LABEL
  printf '\n### Instructions per build type, %s (change against %s)\n\n' "$2" "$default_type"
  local header="| task | who |" rule="|---|---|" files=() type
  for type in "${types[@]}"; do header+=" $type |"; rule+="---:|"; files+=("$out/$1-$type/figures.${smoke:-full}"); done
  echo "$header"; echo "$rule"
  awk -F'\t' -f "$root/bench/mips/compare.awk" "${files[@]}"
}
if ((${#types[@]} > 1)); then
  for libc in $libcs; do
    label=glibc; [ "$libc" = uclibc ] && label=uClibc-ng
    compare "$libc" "$label" || { echo "bench-mips: a build type counts more than 15 % above $default_type ($label)" >&2; failed=1; }
  done
fi
exit "$failed"
