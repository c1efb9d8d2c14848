#!/usr/bin/env bash
# Bytes that a shared library's code and read-only data can grow before its
# file takes one more 4 KiB page of flash. Usage: scripts/page-room.sh FILE
#
# Read from the file's load segments (readelf, of any target). A read-only
# segment followed by one that starts on a page (the separate code segments
# of x86-64) or by the RELRO part (which must end on a page) has padding
# before that one: growth fills the padding first, and past it the file grows
# by a whole page at once. A read-only segment followed by a segment placed
# right after it (no RELRO) grows the file byte for byte: its room is its
# padding and the rest of the file's last page.
set -euo pipefail
file=${1:?usage: scripts/page-room.sh FILE}
page=4096
size=$(stat -c %s "$file")
headers=$(readelf -lW "$file")
awk -v page="$page" -v size="$size" '
  function num(x,   v, i) { # readelf prints 0x hexadecimal numbers
    v = 0
    x = tolower(substr(x, 3))
    for (i = 1; i <= length(x); i++) v = v * 16 + index("0123456789abcdef", substr(x, i, 1)) - 1
    return v
  }
  $1 == "LOAD" { n++; off[n] = num($2); filesz[n] = num($5); flags[n] = substr($0, index($0, $7)) }
  $1 == "GNU_RELRO" { relro = num($2) }
  END {
    if (n == 0) { print "page-room: no load segment in the file" > "/dev/stderr"; exit 1 }
    tail = (page - size % page) % page
    room = -1
    for (i = 1; i < n; i++) {
      if (flags[i] ~ /W/) continue
      gap = off[i + 1] - off[i] - filesz[i]
      r = (off[i + 1] % page == 0 || off[i + 1] == relro) ? gap : gap + tail
      if (room < 0 || r < room) room = r
    }
    print room < 0 ? tail : room
  }' <<<"$headers"
