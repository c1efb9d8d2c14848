#!/usr/bin/env bash
# Counts xml.parse on the device: runs mipsbench_xml of a MIPS build under
# qemu-mips with a counting plugin (regions marked by close(-4242) and
# close(-4243), one "region N insn=..." line per region in the plugin's
# output) and prints, per shape and side, the marginal instructions per byte
# between the two document sizes, then each side's ratio to Mini-XML's floor:
#     xml<TAB><shape><TAB><what><TAB><instructions per byte>
#     xml<TAB><shape><TAB><what>/mxml_floor<TAB><ratio>
# Usage: bench/mips/xml/run.sh <MIPS build folder> <plugin .so> [smoke]
# The build folder's qemu-mips-run (written by the toolchain file) names
# the guest root.
set -euo pipefail
build=${1:?usage: run.sh <MIPS build folder> <plugin .so> [smoke]}
plugin=${2:?usage: run.sh <MIPS build folder> <plugin .so> [smoke]}
shift 2
driver=$build/bench/mips/xml/mipsbench_xml
[ -x "$driver" ] || { echo "run.sh: no $driver (a MIPS build with the xml module)" >&2; exit 1; }
emulators=("$build"/qemu-mips-*)
emulator=${emulators[0]}
[ -e "$emulator" ] || { echo "run.sh: no qemu-mips-* emulator script in $build" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$emulator" -plugin "$plugin,out=$tmp/counts" "$driver" "$@" >"$tmp/regions"
grep '^note' "$tmp/regions" | cut -f2- | sed 's/^/# /' || true
# Pair the driver's i-th region line with the plugin's region i.
grep '^region ' "$tmp/counts" | sed -E 's/^region ([0-9]+) insn=([0-9]+).*/\1\t\2/' >"$tmp/insn"
grep '^region' "$tmp/regions" | paste - "$tmp/insn" | awk -F'\t' '
  {
    # region task who unit bytes index insn
    key = $2 "\t" $3
    if (!(key in n)) { order[++keys] = key; n[key] = 0 }
    i = ++n[key]; bytes[key, i] = $5; insn[key, i] = $7
  }
  END {
    for (k = 1; k <= keys; k++) {
      key = order[k]
      if (n[key] < 2) continue
      per = (insn[key, 2] - insn[key, 1]) / (bytes[key, 2] - bytes[key, 1])
      split(key, p, "\t"); shape = p[1]; sub(/^xml_/, "", shape)
      value[shape, p[2]] = per
      if (!(shape in seen)) { seen[shape] = 1; shapes[++ns] = shape }
      whos[p[2]] = 1
      printf "xml\t%s\t%s\t%.2f\n", shape, p[2], per
    }
    for (s = 1; s <= ns; s++) {
      floor = value[shapes[s], "mxml_floor"]
      if (floor <= 0) continue
      for (w in whos)
        if (w != "mxml_floor" && ((shapes[s], w) in value))
          printf "xml\t%s\t%s/mxml_floor\t%.2f\n", shapes[s], w, value[shapes[s], w] / floor
    }
  }'
