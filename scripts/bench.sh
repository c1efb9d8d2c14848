#!/usr/bin/env bash
# Builds the benchmarks (bench/) and runs each of them.
#
#   scripts/bench.sh [--smoke] [build-dir] [benchmark flags...]
#
# Without --smoke every benchmark runs 7 repetitions, interleaved in random
# order (so that a change in the machine's load falls on ours and on the peer
# alike), and reports mean, median and spread; the programs that compare with
# a peer end with a table of ratios (ours / peer, from the medians). --smoke runs each benchmark for a
# single iteration, to prove in CI that they still build and run. A build dir
# that is not configured yet is configured as a Release build without tests
# (default: build-bench); an existing one is used as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
smoke=0
if [[ ${1:-} == --smoke ]]; then
  smoke=1
  shift
fi
dir=${1:-$root/build-bench}
[[ $# -gt 0 ]] && shift
if [[ ! -f $dir/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAIL_BUILD_TESTS=OFF >/dev/null
fi
programs=(bench_peers bench_xml bench_display bench_html bench_mime_body)
available=()
# The whole list is read first: a reader that stops at its match would end the
# build tool by SIGPIPE, which pipefail reports as a failure.
targets=$(cmake --build "$dir" --target help)
for p in "${programs[@]}"; do
  if grep -q "^$p:" <<<"$targets"; then
    available+=("$p")
  else
    echo "bench.sh: $p is not configured in $dir (a missing dependency), left out" >&2
  fi
done
[[ ${#available[@]} -gt 0 ]] || { echo "bench.sh: no benchmark to run" >&2; exit 1; }
cmake --build "$dir" --target "${available[@]}" --parallel "$(nproc)"
if [[ $smoke == 1 ]]; then
  flags=(--benchmark_min_time=0)
else
  flags=(--benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
         --benchmark_report_aggregates_only=true)
fi
for p in "${available[@]}"; do
  echo "== $p"
  "$dir/bench/$p" "${flags[@]}" "$@"
done
