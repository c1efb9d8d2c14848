# The table of one driver run of scripts/bench-mips.sh (bench/README.md, "On
# the device"). Reads the plugin's lines (the first file: "region N insn=...
# loads=..."), then the driver's (the second: region, metric and note lines;
# its k-th region line is the plugin's region k). Prints a Markdown table
# with title `title`, and writes "task<TAB>who<TAB>unit<TAB>instructions"
# per row to the file `figures`.
#   awk -F'\t' -v title=T -v figures=F -f report.awk COUNTS LINES
FILENAME == ARGV[1] {
  split($0, f, " ")
  if (f[1] != "region") next
  for (i = 3; i in f; i++) { split(f[i], kv, "="); c[f[2], kv[1]] = kv[2] }
  next
}
$1 == "region" {
  key = $2 SUBSEP $3
  if (!(key in seen)) { seen[key] = 1; order[++nk] = key }
  n = ++nr[key]; unit[key] = $4; amt[key, n] = $5
  for (m = 1; m <= 4; m++) val[key, n, m] = c[k, metrics[m]] + 0
  k++
  next
}
$1 == "metric" {
  key = $2 SUBSEP $3
  if ($4 == "alloc_calls") alloc[key] = $5
  else if (key in seen || $3 == "ours") extra[key] = extra[key] sprintf(" %s=%s", $4, $5)
  else { if (!(key in mseen)) { mseen[key] = 1; morder[++nm] = key }; mtext[key] = mtext[key] sprintf(" %s=%s", $4, $5) }
  next
}
$1 == "note" { notes[++nn] = $2 }
function median(key, m,   n, i, j, t, v) {
  n = nr[key]
  for (i = 1; i <= n; i++) v[i] = val[key, i, m] / amt[key, i]
  for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  return v[int((n + 1) / 2)]
}
function figure(key, m,   lo, hi, i) {
  if (unit[key] == "op") return median(key, m)
  lo = hi = 1
  for (i = 2; i <= nr[key]; i++) { if (amt[key, i] < amt[key, lo]) lo = i; if (amt[key, i] > amt[key, hi]) hi = i }
  if (lo == hi) return val[key, lo, m] / amt[key, lo]
  return (val[key, hi, m] - val[key, lo, m]) / (amt[key, hi] - amt[key, lo])
}
BEGIN { metrics[1] = "insn"; metrics[2] = "loads"; metrics[3] = "stores"; metrics[4] = "unaligned"; k = 0 }
END {
  printf "\n### %s\n\n", title
  print "| task | who | per | instructions | loads | stores | unaligned | allocations per op | notes |"
  print "|---|---|---|---:|---:|---:|---:|---:|---|"
  for (i = 1; i <= nk; i++) {
    key = order[i]; split(key, kw, SUBSEP)
    fmt = unit[key] == "op" ? "%.0f" : "%.2f"
    printf "| %s | %s | %s", kw[1], kw[2], unit[key] == "op" ? "op" : "byte"
    for (m = 1; m <= 4; m++) printf(" | " fmt, figure(key, m))
    printf " | %s | %s |\n", (key in alloc) ? alloc[key] : "", substr(extra[key], 2)
    printf "%s\t%s\t%s\t%.4f\n", kw[1], kw[2], unit[key], figure(key, 1) > figures
  }
  for (i = 1; i <= nm; i++) { key = morder[i]; split(key, kw, SUBSEP); printf "\n- %s, %s:%s", kw[1], kw[2], mtext[key] }
  if (nm) print ""
  for (i = 1; i <= nn; i++) printf "\n- %s", notes[i]
  if (nn) print ""
}
