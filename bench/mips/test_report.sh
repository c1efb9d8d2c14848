#!/bin/sh
# Checks the arithmetic of the device benchmark's tables (report.awk and
# compare.awk) on made-up counts whose figures are known: the marginal count
# per byte from two sizes, the median per operation, the allocations and
# other metrics, notes, and the build-type comparison with its 15 % limit.
# Usage: test_report.sh <bench/mips folder> <scratch folder>
set -eu
here=$1
tmp=$2
mkdir -p "$tmp"
fail() { echo "test_report: $*" >&2; exit 1; }
tab=$(printf '\t')

# The plugin's lines: regions 0 to 5, and the totals it writes at exit.
cat >"$tmp/counts" <<'C'
region 0 insn=5000 loads=1000 stores=500 load_bytes=0 store_bytes=0 unaligned=10 muldiv=0 calls=0 branches=0
region 1 insn=11000 loads=1800 stores=1100 load_bytes=0 store_bytes=0 unaligned=30 muldiv=0 calls=0 branches=0
region 2 insn=30 loads=3 stores=3 load_bytes=0 store_bytes=0 unaligned=0 muldiv=0 calls=0 branches=0
region 3 insn=10 loads=1 stores=1 load_bytes=0 store_bytes=0 unaligned=0 muldiv=0 calls=0 branches=0
region 4 insn=20 loads=2 stores=2 load_bytes=0 store_bytes=0 unaligned=0 muldiv=0 calls=0 branches=0
region 5 insn=600 loads=60 stores=6 load_bytes=0 store_bytes=0 unaligned=6 muldiv=0 calls=0 branches=0
total insn=99999 loads=0 stores=0 load_bytes=0 store_bytes=0 unaligned=0 muldiv=0 calls=0 branches=0
C
# The driver's lines, in the order of its regions.
sed "s/|/$tab/g" >"$tmp/lines" <<'L'
region|decode|ours|B|1000
metric|decode|ours|alloc_calls|2
region|decode|ours|B|3000
region|show|ours|op|1
region|show|ours|op|1
metric|show|mail.eml|peak_heap|512
region|show|ours|op|1
metric|show|ours|peak_heap_max|4096
region|date|ours|op|6
note|no peer here
L
awk -F"$tab" -v title="made up" -v figures="$tmp/figures" -f "$here/report.awk" "$tmp/counts" "$tmp/lines" >"$tmp/table"
cat >"$tmp/expected" <<'E'

### made up

| task | who | per | instructions | loads | stores | unaligned | allocations per op | notes |
|---|---|---|---:|---:|---:|---:|---:|---|
| decode | ours | byte | 3.00 | 0.40 | 0.30 | 0.01 | 2 |  |
| show | ours | op | 20 | 2 | 2 | 0 |  | peak_heap_max=4096 |
| date | ours | op | 100 | 10 | 1 | 1 |  |  |

- show, mail.eml: peak_heap=512

- no peer here
E
diff -u "$tmp/expected" "$tmp/table" || fail "the table of made-up counts is wrong"
printf 'decode\tours\tB\t3.0000\nshow\tours\top\t20.0000\ndate\tours\top\t100.0000\n' >"$tmp/figures.expected"
diff -u "$tmp/figures.expected" "$tmp/figures" || fail "the figures file is wrong"

# Build types: within 15 % passes, above fails and is marked.
printf 'decode\tours\tB\t3.3000\nshow\tours\top\t22.9000\ndate\tours\top\t90.0000\n' >"$tmp/within"
printf 'decode\tours\tB\t3.3000\nshow\tours\top\t23.2000\ndate\tours\top\t90.0000\n' >"$tmp/above"
awk -F"$tab" -f "$here/compare.awk" "$tmp/figures" "$tmp/within" >"$tmp/compare" ||
  fail "a build type within 15 % failed the comparison"
grep -q '^| show | ours | 20.00 | 22.90 (+14.5 %) |$' "$tmp/compare" || fail "comparison row: $(cat "$tmp/compare")"
if awk -F"$tab" -f "$here/compare.awk" "$tmp/figures" "$tmp/above" >"$tmp/compare"; then
  fail "a build type 16 % above passed the comparison"
fi
grep -q '^| show | ours | 20.00 | 23.20 (+16.0 %) \*\*over 15 %\*\* |$' "$tmp/compare" || fail "no mark: $(cat "$tmp/compare")"
grep -q '^| date | ours | 100.00 | 90.00 (-10.0 %) |$' "$tmp/compare" || fail "a faster row: $(cat "$tmp/compare")"
echo "test_report: ok"
