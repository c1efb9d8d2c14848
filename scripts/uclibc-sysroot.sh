#!/usr/bin/env bash
# Builds a uClibc-ng sysroot for the device (32-bit big-endian MIPS, o32) into
# a cache folder, then Lua 5.1 and Mini-XML against it:
#   uClibc-ng  from the source Debian's uclibc-source package ships, with
#              uClibc-ng's MIPS defconfig plus the options of
#              scripts/uclibc-ng.config, compiled by Debian's mips-linux-gnu-gcc
#   Lua 5.1, Mini-XML  from the Debian sources that scripts/mips-prefix.sh
#              fetches (the same recipes), installed into <sysroot>/usr
# Also writes <cache>/bin/mips-uclibc-gcc, the cross compiler pointed at the
# sysroot, with which Lua and Mini-XML are built.
#
# Idempotent: each part is rebuilt only when its stamp (recipe, source version,
# configuration) differs. Prints the sysroot on its last line.
# Usage: scripts/uclibc-sysroot.sh     (MAIL_UCLIBC_CACHE overrides the folder;
#        MAIL_MIPS_CACHE the folder of the fetched Debian sources)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${MAIL_UCLIBC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mailsystem-uclibc}
src_cache=${MAIL_MIPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mailsystem-mips}
sysroot=$cache/sysroot
triplet=mips-linux-gnu
jobs=$(nproc)
tarball=$(find /usr/src -maxdepth 1 -name 'uClibc-ng-*.tar.xz' | sort -V | tail -n1)
fragment=$root/scripts/uclibc-ng.config
mkdir -p "$cache/.stamps" "$cache/bin" "$cache/logs"

exec 9>"$cache/.lock"
flock 9

log() { echo "uclibc-sysroot: $*" >&2; }
stamps=$cache/.stamps
stamp_ok() { [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]; }
stamp_set() { printf '%s' "$2" >"$stamps/$1"; }

[ -n "$tarball" ] || { log "no /usr/src/uClibc-ng-*.tar.xz: install uclibc-source"; exit 1; }

# --- uClibc-ng -----------------------------------------------------------------
# defconfig, then each option of the fragment replaces its line (or is added),
# then oldconfig settles what depends on them.
apply_fragment() { # apply_fragment CONFIG FRAGMENT
  local line name
  while IFS= read -r line; do
    case $line in
      '# '*' is not set') name=${line#'# '}; name=${name%' is not set'} ;;
      ''|'#'*) continue ;;
      *=*) name=${line%%=*} ;;
      *) log "bad line in $2: $line"; exit 1 ;;
    esac
    sed -i -e "/^$name=/d" -e "/^# $name is not set\$/d" "$1"
    printf '%s\n' "$line" >>"$1"
  done <"$2"
}

build_uclibc() {
  local key b
  key="uclibc 1 $(basename "$tarball") $(sha256sum <"$fragment" | cut -c1-16) $($triplet-gcc -dumpversion)"
  stamp_ok uclibc "$key" && [ -e "$sysroot/lib/libc.so.0" ] && return
  log "building $(basename "$tarball" .tar.xz) (log: $cache/logs/uclibc.log)"
  b=$cache/build/uclibc
  rm -rf "$b" "$sysroot"; mkdir -p "$b" "$sysroot"
  rm -f "$stamps/lua" "$stamps/mxml"
  tar -xf "$tarball" -C "$b" --strip-components=1
  # Each step checked by hand: set -e does not act inside a tested subshell.
  (
    cd "$b" || exit 1
    make ARCH=mips defconfig || exit 1
    apply_fragment .config "$fragment" || exit 1
    (yes '' || true) | make ARCH=mips oldconfig || exit 1
    # Every option of the fragment must have survived oldconfig.
    while IFS= read -r line; do
      case $line in
        '# '*' is not set') ;;
        ''|'#'*) continue ;;
      esac
      grep -qxF "$line" .config || { echo "option lost by oldconfig: $line"; exit 1; }
    done <"$fragment"
    make ARCH=mips -j"$jobs" || exit 1
    make ARCH=mips PREFIX="$sysroot" install || exit 1
  ) >"$cache/logs/uclibc.log" 2>&1 || { tail -n 40 "$cache/logs/uclibc.log" >&2; log "failed"; exit 1; }
  # The kernel's headers, which uClibc's own headers include.
  cp -a /usr/$triplet/include/{linux,asm,asm-generic} "$sysroot/usr/include/"
  # An empty loader cache of uClibc's format: without one of its own the
  # loader under qemu reads the host's /etc/ld.so.cache and calls it corrupt.
  mkdir -p "$sysroot/etc"
  printf 'ld.so-1.7.0\0\0\0\0\0\0' >"$sysroot/etc/ld.so.cache"
  stamp_set uclibc "$key"
}

# --- The cross compiler for the sysroot ---------------------------------------
# Debian's mips-linux-gnu-gcc knows only its glibc: its own include folder
# comes before the sysroot's, so the header search is given whole; start files
# and libraries come from the sysroot first (-B); executables ask for
# uClibc's loader. Debian's gcc makes PIE by default, which its crtbegin.o
# refuses: -no-pie. cmake/toolchain-mips-uclibc.cmake sets the same flags.
write_cc() {
  local gcc_include
  gcc_include=$($triplet-gcc -print-file-name=include)
  cat >"$cache/bin/mips-uclibc-gcc" <<W
#!/bin/sh
# $triplet-gcc against the uClibc-ng sysroot $sysroot.
interp=-Wl,--dynamic-linker=/lib/ld-uClibc.so.0
for a in "\$@"; do [ "\$a" = -shared ] && interp=; done
exec $triplet-gcc --sysroot="$sysroot" -nostdinc -isystem "$gcc_include" \\
  -isystem "$sysroot/usr/include" -B"$sysroot/usr/lib/" -no-pie \$interp "\$@"
W
  chmod 755 "$cache/bin/mips-uclibc-gcc"
}

build_uclibc
write_cc

# --- Lua 5.1 and Mini-XML, into <sysroot>/usr ------------------------------------
# The recipes of scripts/mips-prefix.sh, on the sources it fetched.
cc=$cache/bin/mips-uclibc-gcc
ar=$triplet-ar
prefix=/usr
destdir=$sysroot
. "$root/scripts/mips-sources.sh"
fetch_sources lua5.1 mxml
build_lua
build_mxml

# Debian's cross compiler also searches its glibc folder: a library missing
# from the sysroot (libm before uClibc-ng had one) would be taken from glibc.
# Every NEEDED entry of what was built here must be in the sysroot.
check_needed() {
  local f n bad=0
  for f in "$sysroot"/usr/bin/lua5.1 "$sysroot"/usr/lib/lib*.so.*; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    for n in $($triplet-readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$sysroot/lib/$n" ] || [ -e "$sysroot/usr/lib/$n" ] ||
        { log "$f needs $n, which the sysroot lacks"; bad=1; }
    done
  done
  return $bad
}
check_needed
echo "$sysroot"
