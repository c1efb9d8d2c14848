#!/usr/bin/env bash
# MAIL_INSTALL_STAND_INS=OFF, for an SDK that has the device's own closed
# libraries. The "SDK" is a prefix holding only the utility library and its
# header (the stand-in's, taken from the normal build's install). Configures
# and builds the installed parts of the project with the option against that
# SDK, installs them, checks that no stand-in is among them, and builds and
# runs consumers against the prefix and the SDK: through find_package(maillib)
# and through pkg-config, once for an SDK without a .pc file of its own
# (maillib.pc names the folders of tulcsock.h and libtulcsock) and once for an
# SDK with one (maillib.pc requires it).
# Usage: no_stand_ins.sh <build dir> <source dir of this test> <project source dir>
set -euo pipefail
build=$1 src=$2 root=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sdk=$work/sdk

# The "SDK": the device's utility library and its header, nothing else.
cmake --install "$build" --prefix "$work/full" >/dev/null
mkdir -p "$sdk/lib" "$sdk/include"
cp -P "$(dirname "$(find "$work/full" -name 'libtulcsock.so.2')")"/libtulcsock.so* "$sdk/lib/"
cp "$work/full/include/tulcsock.h" "$sdk/include/"

off=$work/build-off
cmake -S "$root" -B "$off" -G Ninja -DMAIL_BUILD_TESTS=OFF -DMAIL_INSTALL_STAND_INS=OFF \
  -DCMAKE_PREFIX_PATH="$sdk" >/dev/null
cmake --build "$off" --target maillib maildparse tulcsock tiinterpreter mailshow luaxml luatextdb >/dev/null
cmake --install "$off" --prefix "$work/mail" >/dev/null
stand_ins=$(find "$work/mail" -name 'libtulcsock*' -o -name 'libtiinterpreter*' -o -name tulcsock.h \
            -o -name tiinterpreter.h -o -name texts.tdb)
[ -z "$stand_ins" ] || { echo "installed although MAIL_INSTALL_STAND_INS is OFF:"; echo "$stand_ins"; exit 1; }
[ -e "$work/mail/include/maillib.h" ] || { echo "maillib.h not installed"; exit 1; }
libdir=$(dirname "$(find "$work/mail" -name 'libmaillib.so.2')")

# uses_sdk <program>: runs it, and checks that it loads the SDK's libtulcsock.
uses_sdk() {
  local loaded
  LD_LIBRARY_PATH=$libdir:$sdk/lib "$1"
  # ldd's whole output first: grep -q in a pipeline would stop at its match
  # and end ldd by SIGPIPE, which pipefail reports as this test's failure.
  loaded=$(LD_LIBRARY_PATH=$libdir:$sdk/lib ldd "$1")
  grep -q "$sdk/lib/libtulcsock.so.2" <<<"$loaded" ||
    { echo "$1 does not use the SDK's libtulcsock"; exit 1; }
}

cmake -S "$src" -B "$work/consumer" "-DCMAKE_PREFIX_PATH=$work/mail;$sdk" >/dev/null
cmake --build "$work/consumer" >/dev/null
uses_sdk "$work/consumer/consumer"

# pkg_consumer <name> <pkg-config path>: consumer.c built with the flags that
# pkg-config gives for both packages.
pkg_consumer() {
  local flags
  flags=$(PKG_CONFIG_PATH=$2 pkg-config --cflags --libs maillib maildparse)
  echo "pkg-config ($1): $flags"
  cc -std=c99 -Wall -Werror "$src/consumer.c" $flags -o "$work/consumer-$1"
  uses_sdk "$work/consumer-$1"
}

# An SDK without a .pc file: the folders found when the project was configured.
grep -q "^Cflags:.* -I$sdk/include" "$libdir/pkgconfig/maillib.pc" ||
  { echo "maillib.pc does not name the SDK's include folder:"; cat "$libdir/pkgconfig/maillib.pc"; exit 1; }
pkg_consumer folders "$libdir/pkgconfig"

# An SDK with its own tulcsock.pc: maillib.pc and maildparse.pc require it.
mkdir -p "$sdk/lib/pkgconfig"
cat >"$sdk/lib/pkgconfig/tulcsock.pc" <<PC
prefix=$sdk
Name: tulcsock
Description: the device's utility library (fake SDK)
Version: 2.0
Libs: -L\${prefix}/lib -ltulcsock
Cflags: -I\${prefix}/include
PC
PKG_CONFIG_PATH=$sdk/lib/pkgconfig cmake -S "$root" -B "$off" >/dev/null
cmake --install "$off" --prefix "$work/mail-pc" >/dev/null
for pc in maillib maildparse; do
  grep -q "^Requires: tulcsock$" "$work/mail-pc/${libdir#"$work/mail/"}/pkgconfig/$pc.pc" ||
    { echo "$pc.pc does not require the SDK's tulcsock.pc"; exit 1; }
done
libdir=$work/mail-pc/${libdir#"$work/mail/"}
pkg_consumer requires "$libdir/pkgconfig:$sdk/lib/pkgconfig"
