# Shared by scripts/mips-prefix.sh (glibc) and scripts/uclibc-sysroot.sh
# (uClibc-ng): fetching Debian's source packages, and the recipes that
# cross-build Lua 5.1 and Mini-XML from them. Sourced, not run.
#
# The sourcing script sets:
#   src_cache  folder of the fetched sources (src/), private apt state (apt/), logs/
#   cache      folder of its build trees (build/)
#   prefix     the prefix of Lua and Mini-XML as the target sees it
#   destdir    where that prefix lies on this machine: empty, or a sysroot
#   triplet    the target (mips-linux-gnu)
#   cc, ar     the cross compiler and archiver (cc may carry a sysroot's flags)
#   jobs       parallel jobs
# and the functions log, stamp_ok NAME KEY and stamp_set NAME KEY.

# --- Debian source packages through a private apt configuration ------------
apt_dir=$src_cache/apt
apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
  -o "Acquire::Retries=3"
)

# deb-src entries for the machine's Debian suites: the deb822 stanzas of
# /etc/apt/sources.list.d/*.sources and the one-line entries of
# /etc/apt/sources.list whose suite is this release (or one of its -updates,
# -security suites). Other vendors' repositories are left out.
write_deb_src() {
  local codename out=$apt_dir/sources.list.d
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
  mkdir -p "$out" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v cn="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
        {
          if ($0 !~ /(^|\n)Types:[^\n]*deb/) next
          if ($0 !~ ("(^|\n)Suites:[^\n]*(^|[ \t])" cn "([- \t\n]|$)")) next
          if ($0 ~ /(^|\n)Enabled:[ \t]*no/) next
          sub(/Types:[^\n]*/, "Types: deb-src"); print
        }' "$f"
    done
  } >"$out/debian-src.sources"
  if [ -f /etc/apt/sources.list ]; then
    awk -v cn="$codename" '$1 == "deb" {
        for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i ~ /:\/\//) break
        if ($(i + 1) == cn || index($(i + 1), cn "-") == 1) { $1 = "deb-src"; print }
      }' /etc/apt/sources.list >"$out/debian-src.list"
  fi
  if ! grep -q . "$out"/debian-src.*; then
    log "no Debian deb entry for $codename in /etc/apt; cannot fetch source packages"
    exit 1
  fi
}

source_dir() { # source_dir PACKAGE: the unpacked folder, if fetched
  find "$src_cache/src" -maxdepth 1 -type d -name "$1-[0-9]*" 2>/dev/null | sort | tail -n1
}

fetch_sources() { # fetch_sources PACKAGE...: fetches those not yet unpacked
  local missing=() pkg
  for pkg in "$@"; do
    [ -n "$(source_dir "$pkg")" ] || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  write_deb_src
  mkdir -p "$src_cache/src" "$src_cache/logs"
  log "apt-get source ${missing[*]} (private apt lists in $apt_dir)"
  apt-get "${apt_opts[@]}" -qq update >"$src_cache/logs/apt.log" 2>&1 ||
    { cat "$src_cache/logs/apt.log" >&2; exit 1; }
  (cd "$src_cache/src" && apt-get "${apt_opts[@]}" -qq source "${missing[@]}") \
    >>"$src_cache/logs/apt.log" 2>&1 || { cat "$src_cache/logs/apt.log" >&2; exit 1; }
  for pkg in "${missing[@]}"; do
    [ -n "$(source_dir "$pkg")" ] || { log "no source of $pkg after apt-get source"; exit 1; }
  done
}

# The version of an unpacked source package, from its debian/changelog.
source_version() { sed -n '1s/.*(\(.*\)).*/\1/p' "$1/debian/changelog"; }

# --- Lua 5.1 -----------------------------------------------------------------
# Built the way Debian builds it: the shared liblua5.1.so.0 (and a static
# archive), the headers under include/lua5.1, and the interpreter linked
# against the shared library and exporting nothing of its own, so that C
# modules loaded with require resolve the Lua API from the interpreter.
build_lua() {
  local src ver key b cflags objs
  src=$(source_dir lua5.1)
  ver=$(source_version "$src")
  key="lua 1 $ver"
  stamp_ok lua "$key" && return
  log "building Lua $ver"
  b=$cache/build/lua5.1
  rm -rf "$b"; mkdir -p "$b"
  cat >"$b/lua5.1-deb-multiarch.h" <<H
#ifndef _LUA_DEB_MULTIARCH_
#define _LUA_DEB_MULTIARCH_
#define DEB_HOST_MULTIARCH "$triplet"
#endif
H
  # LUA_USE_LINUX without readline: the interpreter only runs scripts here.
  cflags="-O2 -g -fPIC -DLUA_USE_POSIX -DLUA_USE_DLOPEN -I$b -I$src/src"
  objs=()
  for c in "$src"/src/*.c; do
    case $(basename "$c") in lua.c|luac.c|print.c) continue ;; esac
    objs+=("$b/$(basename "${c%.c}").o")
  done
  printf '%s\n' "${objs[@]}" | sed "s|^$b/\(.*\)\.o$|\1|" |
    xargs -P "$jobs" -I{} $cc $cflags -c "$src/src/{}.c" -o "$b/{}.o"
  $cc -shared -Wl,-soname,liblua5.1.so.0 -o "$b/liblua5.1.so.0.0.0" "${objs[@]}" -lm -ldl
  rm -f "$b/liblua5.1.a"; $ar rcs "$b/liblua5.1.a" "${objs[@]}"
  $cc $cflags -c "$src/src/lua.c" -o "$b/lua.o"
  $cc -o "$b/lua5.1" "$b/lua.o" "$b/liblua5.1.so.0.0.0" \
    -Wl,-rpath,'$ORIGIN/../lib' -lm -ldl

  local p=$destdir$prefix
  mkdir -p "$p"/{bin,lib/pkgconfig,include/lua5.1}
  install -m 755 "$b/liblua5.1.so.0.0.0" "$p/lib/"
  ln -sf liblua5.1.so.0.0.0 "$p/lib/liblua5.1.so.0"
  ln -sf liblua5.1.so.0 "$p/lib/liblua5.1.so"
  install -m 644 "$b/liblua5.1.a" "$p/lib/"
  install -m 755 "$b/lua5.1" "$p/bin/"
  install -m 644 "$src"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h} "$src"/etc/lua.hpp \
    "$b/lua5.1-deb-multiarch.h" "$p/include/lua5.1/"
  { echo "prefix=$prefix"; echo "major_version=5.1"; echo "version=${ver%%-*}"
    echo "lib_name_include=lua5.1"; echo "deb_host_multiarch=$triplet"
    sed -e 's|^libdir=.*|libdir=${prefix}/lib|' \
        -e 's|^INSTALL_CMOD=.*|INSTALL_CMOD=${prefix}/lib/lua/${major_version}|' \
        "$src/debian/lua.pc.in"
  } >"$p/lib/pkgconfig/lua5.1.pc"
  ln -sf lua5.1.pc "$p/lib/pkgconfig/lua51.pc"
  ln -sf lua5.1.pc "$p/lib/pkgconfig/lua-5.1.pc"
  stamp_set lua "$key"
}

# --- Mini-XML ------------------------------------------------------------------
build_mxml() {
  local src ver key b
  src=$(source_dir mxml)
  ver=$(source_version "$src")
  key="mxml 1 $ver"
  stamp_ok mxml "$key" && return
  log "building Mini-XML $ver"
  b=$cache/build/mxml
  rm -rf "$b"; cp -a "$src" "$b"
  (
    cd "$b"
    CC="$cc" AR="$ar" ./configure --host=$triplet --prefix="$prefix" --libdir="$prefix/lib" >configure.out 2>&1 ||
      { cat configure.out >&2; exit 1; }
    # One of Debian's patches names the static archive linmxml.a among the
    # cross targets; there is no rule for that name.
    sed -i 's/linmxml\.a/libmxml.a/' Makefile
    make -j"$jobs" >make.out 2>&1 || { cat make.out >&2; exit 1; }
    make install DSTROOT="$destdir" >>make.out 2>&1 || { cat make.out >&2; exit 1; }
  )
  stamp_set mxml "$key"
}
