#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs a C program
# against it twice: through pkg-config and through find_package(maillib).
# Usage: run.sh <build dir> <source dir of this test>
set -euo pipefail
build=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libmaillib.so.2' | head -n 1)")
for f in "$libdir/libmaillib.so" "$libdir/libmaillib.so.2" "$libdir/libmaildparse.so.1" "$prefix/include/maillib.h" \
         "$prefix/include/maildparse.h" "$libdir/pkgconfig/maillib.pc"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
if lua=$(find "$prefix" -path '*/lua/5.1/libluaxml.so' | head -n 1) && [ -n "$lua" ]; then
  echo "lua module: ${lua#"$prefix"/}"
fi

# The libraries find each other through the loader's path, as on the device.
export LD_LIBRARY_PATH=$libdir

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -Wall -Werror "$src/consumer.c" $(pkg-config --cflags --libs maillib maildparse) -o "$work/consumer-pc"
"$work/consumer-pc"

# find_package
cmake -S "$src" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
