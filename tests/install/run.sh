#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what is there, then builds
# and runs C programs against it: through pkg-config and through
# find_package(maillib) with CMAKE_PREFIX_PATH. Then moves the prefix and runs
# the installed mailshow without LD_LIBRARY_PATH, and reads the stand-in text
# interpreter's texts from the moved prefix.
# Usage: run.sh <build dir> <source dir of this test> <examples dir>
# Cross builds: MAIL_TOOLCHAIN_FILE (the toolchain file), MAIL_EMULATOR (runs a
# target program), CC (the target's C compiler).
set -euo pipefail
build=$1 src=$2 examples=$3
toolchain=${MAIL_TOOLCHAIN_FILE:-}
emulator=${MAIL_EMULATOR:-}
cc=${CC:-cc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libmaillib.so.2' | head -n 1)")
rel=${libdir#"$prefix"/}
for f in "$rel/libmaillib.so" "$rel/libmaillib.so.2" "$rel/libmaildparse.so.1" "$rel/libtulcsock.so.2" \
         "$rel/libtiinterpreter.so" include/maillib.h include/maildparse.h include/mail_time_bits.h \
         include/tulcsock.h include/tiinterpreter.h "$rel/pkgconfig/maillib.pc" "$rel/pkgconfig/maildparse.pc" \
         "$rel/cmake/maillib/maillibConfig.cmake" bin/mailshow share/man/man1/mailshow.1 \
         share/tiinterpreter/texts.tdb; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
if lua=$(find "$prefix" -path '*/lua/5.1/libluaxml.so' | head -n 1) && [ -n "$lua" ]; then
  echo "lua module: ${lua#"$prefix"/}"
fi

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
"$cc" -std=c99 -Wall -Werror "$src/consumer.c" $(pkg-config --cflags --libs maillib maildparse) -o "$work/consumer-pc"
LD_LIBRARY_PATH=$libdir $emulator "$work/consumer-pc"

# find_package, by CMAKE_PREFIX_PATH alone (under the toolchain file when cross)
cmake -S "$src" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir $emulator "$work/consumer/consumer"

# The stand-in text interpreter, linked against the prefix.
"$cc" -std=c99 -Wall -Werror "$src/texts.c" -I"$prefix/include" -L"$libdir" -ltiinterpreter -ltulcsock \
  -o "$work/texts"

# Move the prefix: what was installed must not depend on where it was put.
moved=$work/moved
mv "$prefix" "$moved"
unset LD_LIBRARY_PATH
out=$($emulator "$moved/bin/mailshow" "$examples/utf8_base64.eml")
case $out in *"Zweite Zeile."*) echo "mailshow: runs from the moved prefix" ;;
  *) echo "mailshow from the moved prefix printed: $out"; exit 1 ;; esac
# The texts of the moved prefix are the ones read: change them there.
printf '[de]\nMAIL_INBOX=from the prefix\n' >"$moved/share/tiinterpreter/texts.tdb"
LD_LIBRARY_PATH=$moved/$rel $emulator "$work/texts" MAIL_INBOX "from the prefix"
