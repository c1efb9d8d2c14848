#!/usr/bin/env bash
# The main job: installs what is needed, builds, and shows the sample mails
# and daemon replies in examples/ the way the device does; then checks that
# the sample output in README.md is what this run prints.
#
#   scripts/demo.sh                  install, build, show, check the README sample
#   scripts/demo.sh --update-readme  the same, then write the README sample from this run
#   scripts/demo.sh --check-readme   only the check, with an existing build (CTest runs it)
#
# MAIL_DEMO_BUILD=<dir> is the build folder (default: build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MAIL_DEMO_BUILD:-$root/build}
mode=${1:-show}
readme=$root/README.md
begin='<!-- sample output: begin (scripts/demo.sh --update-readme writes it from a run; the test readme.sample checks it) -->'
end='<!-- sample output: end -->'

# Dates show in the device's local time, from a POSIX TZ string as on the
# device: German time.
export TZ='CET-1CEST,M3.5.0,M10.5.0/3'
cd "$root"

mailshow() { "$build/tools/mailshow" "$@"; }

# The README's sample: commands and what they print, as one fenced block.
sample() {
  echo '```'
  echo '$ mailshow examples/mixed_pdf.eml examples/plain_latin1_qp.eml'
  mailshow examples/mixed_pdf.eml examples/plain_latin1_qp.eml
  echo '$ mailshow --maild examples/maild_overview.reply'
  mailshow --maild examples/maild_overview.reply
  echo '```'
}

# The README's block between the two markers.
readme_sample() {
  awk -v b="$begin" -v e="$end" '$0 == e { on = 0 } on { print } $0 == b { on = 1 }' "$readme"
}

check_readme() {
  if ! diff -u <(readme_sample) <(sample) >"$build/readme-sample.diff"; then
    echo "README.md: the sample output differs from this run (scripts/demo.sh --update-readme rewrites it):" >&2
    cat "$build/readme-sample.diff" >&2
    return 1
  fi
  echo "README.md: the sample output is what this run prints"
}

update_readme() {
  local tmp
  grep -qxF "$begin" "$readme" && grep -qxF "$end" "$readme" ||
    { echo "README.md has no sample markers" >&2; return 1; }
  tmp=$(mktemp)
  sample >"$tmp.sample"
  awk -v b="$begin" -v e="$end" -v f="$tmp.sample" '
    $0 == b { print; while ((getline line < f) > 0) print line; skip = 1; next }
    $0 == e { skip = 0 }
    !skip { print }' "$readme" >"$tmp"
  mv "$tmp" "$readme"
  rm -f "$tmp.sample"
  echo "README.md: sample output written from this run"
}

if [ "$mode" = --check-readme ]; then
  check_readme
  exit
fi
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$build" >/dev/null
mailshow examples/*.eml
echo
mailshow --maild examples/*.reply
echo
if [ "$mode" = --update-readme ]; then
  update_readme
else
  check_readme
fi
