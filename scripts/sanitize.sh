#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (-fno-sanitize-recover: the first finding fails its test) and runs the whole
# test suite there, the replays of the fuzz corpora included, in two builds:
#   native  build-asan/    the host's word width (64 bits on x86-64)
#   32      build-asan32/  the mail library's word forced to 32 bits
#                          (-DMAIL_WORD_BITS=32): the device's word paths,
#                          which the native build never runs
# Usage: scripts/sanitize.sh [--word-bits LIST] [extra ctest arguments...]
#   --word-bits LIST   the builds to run, "native", "32" or "native 32"
#                      (the default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
widths="native 32"
if [ "${1:-}" = --word-bits ]; then
  widths=$2
  shift 2
fi
"$root/scripts/deps.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for width in $widths; do
  case $width in
    native) build=$root/build-asan args=() ;;
    32) build=$root/build-asan32 args=(-DMAIL_WORD_BITS=32) ;;
    *) echo "usage: scripts/sanitize.sh [--word-bits \"native 32\"] [ctest arguments...]" >&2; exit 2 ;;
  esac
  echo "sanitize.sh: word width $width, in $build"
  "$root/scripts/build.sh" "$build" -DMAIL_SANITIZE=ON "${args[@]}"
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@"
done
