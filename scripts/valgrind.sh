#!/usr/bin/env bash
# Runs the GoogleTest programs of the normal build under valgrind's memcheck:
# any invalid read or write, use of an undefined value, or leak fails the run.
# Usage: scripts/valgrind.sh [build dir, default build/] [program name regex]
# The programs run in parallel, one valgrind each; the tests that fork (the
# daemon launcher) and the Lua scripts are left to the other runs. Among the
# programs is test_xml_reload: ten times a new Lua state, require
# "libluaxml", a parse and lua_close, so that data a closed state leaves
# behind (Mini-XML's per thread, were the module unloaded) shows as a leak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
filter=${2:-.}
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$build"
log=$build/valgrind
rm -rf "$log"
mkdir -p "$log"

mapfile -t programs < <(find "$build" -type f -perm -u+x -name 'test_*' ! -name 'test_maildparse_start' \
  ! -path '*/CMakeFiles/*' | grep -E "$filter" | sort)
if ((${#programs[@]} == 0)); then
  echo "no test programs in $build"
  exit 1
fi

run_one() {
  local program=$1 log=$2 name
  name=$(basename "$program")
  if TZ=UTC valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --track-origins=yes --quiet --suppressions="$root/scripts/valgrind.supp" --log-file="$log/$name.valgrind" \
      "$program" --gtest_brief=1 >"$log/$name.out" 2>&1; then
    echo "ok   $name"
  else
    echo "FAIL $name (see $log/$name.valgrind and $log/$name.out)"
    return 1
  fi
}
export -f run_one
export root

status=0
printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$1" "$2"' _ {} "$log" | tee "$log/summary" || status=1
passed=$(grep -c '^ok' "$log/summary" || true)
failed=$(grep -c '^FAIL' "$log/summary" || true)
echo "valgrind: $passed passed, $failed failed"
exit $status
