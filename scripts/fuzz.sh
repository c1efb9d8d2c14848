#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on), replays every seed corpus, then runs each
# fuzzer for a fixed time. Fails when any input crashes, leaks or breaks an
# invariant; the input is kept under build-fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [seconds per fuzzer, default 20]
# FUZZ_JOBS sets how many fuzzers run at once (default: the number of cores),
# FUZZ_BUILD the build folder (default: build-fuzz). Mini-XML is built from
# its source with the fuzzer's instrumentation: MAIL_MXML_SOURCE, else the
# Debian source package that scripts/mips-prefix.sh fetched into its cache;
# without either, fuzz_xml links the system's library, uninstrumented.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-20}}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD:-$root/build-fuzz}
work=$build/run
targets=(header date header_words transfer utf8 html body maild xml charset_loader mb_chinese mb_japanese mb_korean mb_utf7)

"$root/scripts/deps.sh" clang libclang-rt-14-dev
mxml_src=${MAIL_MXML_SOURCE:-}
if [ -z "$mxml_src" ]; then
  mips_cache=${MAIL_MIPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mailsystem-mips}
  mxml_src=$(find "$mips_cache/src" -maxdepth 1 -type d -name 'mxml-[0-9]*' 2>/dev/null | sort | tail -n1)
fi
[ -n "$mxml_src" ] || echo "fuzz.sh: no Mini-XML source found; fuzz_xml links the system's library" >&2
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DMAIL_FUZZ=ON -DMAIL_SANITIZE=ON \
  -DMAIL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAIL_FUZZ_MXML_SOURCE="$mxml_src" >/dev/null
cmake --build "$build" --target fuzzers --parallel "$(nproc)"

rm -rf "$work"
mkdir -p "$work" "$build/artifacts"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One target: the replay of its seeds, then the timed run on a scratch copy
# of the corpus (the seeds in the repository stay as they are).
run_one() {
  local name=$1 bin=$build/fuzz/fuzz_$1 seeds=$root/fuzz/corpus/$1 log=$work/$1.log
  mkdir -p "$work/corpus_$name"
  if ! "$bin" -runs=0 "$seeds" >"$log" 2>&1; then
    echo "FAIL $name: corpus replay (log: $log)"
    return 1
  fi
  if ! "$bin" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/${name}-" "$work/corpus_$name" "$seeds" >>"$log" 2>&1; then
    echo "FAIL $name: $(grep -m1 -E 'ERROR|invariant|SUMMARY' "$log" || true) (log: $log)"
    return 1
  fi
  local runs
  runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "ok   $name: ${runs:-?} executions in ${seconds}s"
  touch "$work/$name.ok"
}
export -f run_one
export build work root seconds

failed=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' || failed=1
passed=0
for t in "${targets[@]}"; do
  [ -e "$work/$t.ok" ] && passed=$((passed + 1))
done
echo "fuzz: $passed passed, $(( ${#targets[@]} - passed )) failed"
exit $failed
