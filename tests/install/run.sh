#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what is there, then builds
# and runs C programs against it: through pkg-config and through
# find_package(maillib) with CMAKE_PREFIX_PATH. A consumer that calls only
# mailhdr_* (linked --as-needed, so it does not name libtulcsock) and both Lua
# modules (with only package.cpath set) run without LD_LIBRARY_PATH, before
# and after the prefix is moved. From the moved prefix also the installed
# mailshow runs, and the stand-in text interpreter reads its texts there.
# Usage: run.sh <build dir> <source dir of this test> <examples dir>
# Cross builds: MAIL_TOOLCHAIN_FILE (the toolchain file), MAIL_EMULATOR (runs a
# target program), CC (the target's C compiler), MAIL_MIPS_PREFIX (the MIPS
# Lua 5.1 and Mini-XML).
set -euo pipefail
unset LD_LIBRARY_PATH
build=$1 src=$2 examples=$3
toolchain=${MAIL_TOOLCHAIN_FILE:-}
emulator=${MAIL_EMULATOR:-}
cc=${CC:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libmaillib.so.2' -print -quit)")
rel=${libdir#"$prefix"/}
for f in "$rel/libmaillib.so" "$rel/libmaillib.so.2" "$rel/libmaildparse.so.1" "$rel/libtulcsock.so.2" \
         "$rel/libtiinterpreter.so" include/maillib.h include/maildparse.h include/mail_time_bits.h \
         include/tulcsock.h include/tiinterpreter.h "$rel/pkgconfig/maillib.pc" "$rel/pkgconfig/maildparse.pc" \
         "$rel/cmake/maillib/maillibConfig.cmake" bin/mailshow share/man/man1/mailshow.1 \
         share/tiinterpreter/texts.tdb "$rel/maillib/charset_indexes.bin"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
luadir=$(dirname "$(find "$prefix" -path '*/lua/5.1/libluaxml.so' -print -quit)")
[ -e "$luadir/libluatextdb.so" ] || { echo "the Lua modules are not installed"; exit 1; }
luarel=${luadir#"$prefix"/}

# Each installed library and module finds what it needs from its own folder.
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for f in libmaillib.so.2 libmaildparse.so.1 libtulcsock.so.2 libtiinterpreter.so; do
  [ "$(runpath "$libdir/$f")" = '$ORIGIN' ] || { echo "$f: RUNPATH '$(runpath "$libdir/$f")'"; exit 1; }
done
for f in libluaxml.so libluatextdb.so; do
  [ "$(runpath "$luadir/$f")" = '$ORIGIN/../..' ] || { echo "$f: RUNPATH '$(runpath "$luadir/$f")'"; exit 1; }
done

# The Lua interpreters that load the installed modules.
if [ -n "${MAIL_MIPS_PREFIX:-}" ]; then
  interpreters=("$MAIL_MIPS_PREFIX/bin/lua5.1")
  # Mini-XML staged into the library folder, as a firmware image has it in
  # /usr/lib beside the mail libraries.
  cp -P "$MAIL_MIPS_PREFIX"/lib/libmxml.so.1* "$libdir/"
else
  interpreters=(lua5.1)
  if command -v luajit >/dev/null; then interpreters+=(luajit); fi
fi
# require_modules <module folder>: both modules load with only package.cpath
# set, and each works.
require_modules() {
  local lua
  for lua in "${interpreters[@]}"; do
    $emulator $lua -e "package.cpath = '$1/?.so'" -e '
      require "libluaxml"
      require "libluatextdb"
      assert(xml.parse("<a x=\"1\"/>")[1].attrs.x == "1", "xml.parse")
      assert(textdb.get_text("MAIL_INBOX") == "Posteingang", "textdb.get_text")
      print("lua: both modules from " .. package.cpath)'
  done
}
require_modules "$luadir"

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
"$cc" -std=c99 -Wall -Werror "$src/consumer.c" $(pkg-config --cflags --libs maillib maildparse) -o "$work/consumer-pc"
LD_LIBRARY_PATH=$libdir $emulator "$work/consumer-pc"

# find_package, by CMAKE_PREFIX_PATH alone (under the toolchain file when cross)
cmake -S "$src" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir $emulator "$work/consumer/consumer"
# Without LD_LIBRARY_PATH: the program's RUNPATH names the prefix's library
# folder, and libmaillib finds libtulcsock beside it.
$emulator "$work/consumer/mailhdr_only"

# The stand-in text interpreter, linked against the prefix.
"$cc" -std=c99 -Wall -Werror "$src/texts.c" -I"$prefix/include" -L"$libdir" -ltiinterpreter -ltulcsock \
  -o "$work/texts"

# Move the prefix: what was installed must not depend on where it was put.
moved=$work/moved
mv "$prefix" "$moved"
cmake -S "$src" -B "$work/consumer-moved" -DCMAKE_PREFIX_PATH="$moved" \
  ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/consumer-moved" >/dev/null
$emulator "$work/consumer-moved/mailhdr_only"
require_modules "$moved/$luarel"
out=$($emulator "$moved/bin/mailshow" "$examples/utf8_base64.eml")
case $out in *"Zweite Zeile."*) echo "mailshow: runs from the moved prefix" ;;
  *) echo "mailshow from the moved prefix printed: $out"; exit 1 ;; esac
# The texts of the moved prefix are the ones read: change them there.
printf '[de]\nMAIL_INBOX=from the prefix\n' >"$moved/share/tiinterpreter/texts.tdb"
LD_LIBRARY_PATH=$moved/$rel $emulator "$work/texts" MAIL_INBOX "from the prefix"
