#!/usr/bin/env bash
# No pipeline of the tree's scripts ends in a reader that may stop before its
# input does (grep -q, -l, -m, head, ...): the writer then dies of SIGPIPE
# when the reader stops first, and under pipefail that random outcome is the
# pipeline's status. Capture the output first (out=$(cmd); grep -q x <<<"$out")
# or let the writer stop itself (find -print -quit).
# Usage: early_readers.sh <project source dir>
set -euo pipefail
root=$1
self=tests/scripts/early_readers.sh
cd "$root"
files=()
while IFS= read -r -d '' f; do
  f=${f#./}
  [[ $f == "$self" ]] || files+=("$f")
done < <(find . \( -path ./.git -o -path './build*' \) -prune -o -type f \
              \( -name '*.sh' -o -name '*.cmake' -o -name CMakeLists.txt -o -path ./.ci/run \) -print0)
((${#files[@]} > 20)) || { echo "early_readers: only ${#files[@]} scripts found under $root"; exit 1; }
# Continued lines are joined first, so that a pipeline broken over lines is
# seen whole; a reader stops early when it is grep with -q, -l, -L, -m (or
# their long forms), head, or sed/awk told to quit.
found=$(awk '
  FNR == 1 { line = ""; start = 1 }
  {
    if (line == "") start = FNR
    line = line $0
    if (line ~ /(\||\\)[ \t]*$/) { sub(/\\[ \t]*$/, "", line); next }
    if (line !~ /^[ \t]*#/ && line ~ /(^|[^|])\|[ \t]*(grep[ \t]([^|]*[ \t])?(-[a-zA-Z]*[qlLm]|--(quiet|silent|max-count|files-with))|head([ \t]|$|\))|sed[ \t][^|]*[0-9]q|awk[ \t][^|]*exit)/)
      printf "%s:%d: %s\n", FILENAME, start, line
    line = ""
  }' "${files[@]}")
[ -z "$found" ] || { echo "pipelines into a reader that may stop early:"; echo "$found"; exit 1; }
echo "early_readers: ${#files[@]} scripts, no pipeline into an early reader"
