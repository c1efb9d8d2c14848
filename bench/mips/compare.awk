# The comparison of build types of scripts/bench-mips.sh: one figures file
# per build type (task<TAB>who<TAB>unit<TAB>instructions, from report.awk),
# the first the reference. Prints a Markdown row per task of ours with each
# type's count and its change; exits 1 when one is more than 15 % above the
# reference.
#   awk -F'\t' -f compare.awk FIGURES...
FNR == 1 { file++ }
{ key = $1 SUBSEP $2; v[file, key] = $4; if (file == 1) order[++nk] = key }
END {
  n = ARGC - 1
  bad = 0
  for (i = 1; i <= nk; i++) {
    key = order[i]; split(key, kw, SUBSEP)
    if (kw[2] != "ours") continue
    printf "| %s | %s |", kw[1], kw[2]
    for (f = 1; f <= n; f++) {
      d = v[1, key] ? 100 * (v[f, key] - v[1, key]) / v[1, key] : 0
      if (d > 15) bad = 1
      if (f == 1) printf " %.2f |", v[f, key]
      else printf " %.2f (%+.1f %%)%s |", v[f, key], d, (d > 15 ? " **over 15 %**" : "")
    }
    print ""
  }
  exit bad
}
