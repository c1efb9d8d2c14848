#!/usr/bin/env bash
# Builds the instruction-counting plugin of qemu's user-mode emulator
# (bench/mips/mipscount.c) and checks that it counts exactly: the known
# program bench/mips/check_loop.S must give the counts written in it.
# Prints the plugin's path on its last line.
#
# The plugin needs one header, qemu-plugin.h, of the emulator's own version.
# Debian ships it only in qemu's source package, so the .orig tarball is
# fetched through the same private apt configuration as the other Debian
# sources (scripts/mips-sources.sh) and only that header is kept, in
# <cache>/qemu-plugin/<version>/.
# Usage: bench/mips/build-plugin.sh [OUT_DIR]   (default <cache>/mipscount;
#        <cache> is MAIL_MIPS_CACHE or ~/.cache/mailsystem-mips)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/mips
src_cache=${MAIL_MIPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mailsystem-mips}
out=${1:-$src_cache/mipscount}
log() { echo "mipscount: $*" >&2; }

"$root/scripts/apt-install.sh" qemu-user gcc binutils-mips-linux-gnu dpkg-dev xz-utils ca-certificates >&2
mkdir -p "$src_cache" "$out"
exec 9>"$src_cache/.plugin-lock"
flock 9

# The emulator's source version (a binary rebuild, +bN, has the same source).
version=$(dpkg-query -W -f='${Version}' qemu-user | sed 's/+b[0-9]*$//')
hdr_dir=$src_cache/qemu-plugin/${version//:/_}
if [ ! -f "$hdr_dir/qemu-plugin.h" ]; then
  . "$root/scripts/mips-sources.sh"
  write_deb_src
  mkdir -p "$src_cache/logs" "$hdr_dir/fetch"
  log "fetching qemu=$version's source tarball for qemu-plugin.h"
  apt-get "${apt_opts[@]}" -qq update >"$src_cache/logs/apt-qemu.log" 2>&1 ||
    { cat "$src_cache/logs/apt-qemu.log" >&2; exit 1; }
  (cd "$hdr_dir/fetch" && apt-get "${apt_opts[@]}" -qq --download-only --tar-only source "qemu=$version") \
    >>"$src_cache/logs/apt-qemu.log" 2>&1 || { cat "$src_cache/logs/apt-qemu.log" >&2; exit 1; }
  orig=$(find "$hdr_dir/fetch" -name 'qemu_*.orig.tar.*' -print -quit)
  [ -n "$orig" ] || { log "no .orig tarball of qemu=$version"; exit 1; }
  tar xf "$orig" -C "$hdr_dir/fetch" --wildcards '*/include/qemu/qemu-plugin.h'
  find "$hdr_dir/fetch" -path '*/include/qemu/qemu-plugin.h' -exec mv {} "$hdr_dir/" \;
  rm -rf "$hdr_dir/fetch"
  [ -f "$hdr_dir/qemu-plugin.h" ] || { log "no qemu-plugin.h in $orig"; exit 1; }
fi

gcc -O2 -shared -fPIC -Wall -Wextra -Werror -I"$hdr_dir" "$here/mipscount.c" -o "$out/libmipscount.so.new"
mv "$out/libmipscount.so.new" "$out/libmipscount.so"

# The check: the region of check_loop.S, whose figures are worked out there.
mips-linux-gnu-as -o "$out/check_loop.o" "$here/check_loop.S"
mips-linux-gnu-ld -o "$out/check_loop" "$out/check_loop.o"
expected="region 0 insn=8312 loads=1200 stores=1200 load_bytes=2900 store_bytes=2900 unaligned=400 muldiv=100 calls=1 branches=1601"
got=$(qemu-mips -plugin "$out/libmipscount.so,out=/dev/stdout" "$out/check_loop" | grep '^region')
if [ "$got" != "$expected" ]; then
  log "the plugin miscounts the check program:"
  log "  expected: $expected"
  log "  got:      $got"
  exit 1
fi
echo "$out/libmipscount.so"
