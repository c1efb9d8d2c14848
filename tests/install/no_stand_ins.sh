#!/usr/bin/env bash
# MAIL_INSTALL_STAND_INS=OFF, for an SDK that has the device's own closed
# libraries: configures and builds the installed parts of the project with
# the option, installs them, checks that no stand-in is among them, and
# builds and runs a consumer through find_package(maillib) against that prefix
# and an "SDK" prefix holding only the utility library and its header (the
# stand-in's, taken from the normal build's install).
# Usage: no_stand_ins.sh <build dir> <source dir of this test> <project source dir>
set -euo pipefail
build=$1 src=$2 root=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
off=$work/build-off
cmake -S "$root" -B "$off" -G Ninja -DMAIL_BUILD_TESTS=OFF -DMAIL_INSTALL_STAND_INS=OFF >/dev/null
cmake --build "$off" --target maillib maildparse tulcsock tiinterpreter mailshow luaxml luatextdb >/dev/null
cmake --install "$off" --prefix "$work/mail" >/dev/null
stand_ins=$(find "$work/mail" -name 'libtulcsock*' -o -name 'libtiinterpreter*' -o -name tulcsock.h \
            -o -name tiinterpreter.h -o -name texts.tdb)
[ -z "$stand_ins" ] || { echo "installed although MAIL_INSTALL_STAND_INS is OFF:"; echo "$stand_ins"; exit 1; }
[ -e "$work/mail/include/maillib.h" ] || { echo "maillib.h not installed"; exit 1; }

# The "SDK": the device's utility library and its header, nothing else.
cmake --install "$build" --prefix "$work/full" >/dev/null
mkdir -p "$work/sdk/lib" "$work/sdk/include"
cp -P "$(dirname "$(find "$work/full" -name 'libtulcsock.so.2')")"/libtulcsock.so* "$work/sdk/lib/"
cp "$work/full/include/tulcsock.h" "$work/sdk/include/"

cmake -S "$src" -B "$work/consumer" "-DCMAKE_PREFIX_PATH=$work/mail;$work/sdk" >/dev/null
cmake --build "$work/consumer" >/dev/null
libdir=$(dirname "$(find "$work/mail" -name 'libmaillib.so.2')")
LD_LIBRARY_PATH=$libdir:$work/sdk/lib "$work/consumer/consumer"
LD_LIBRARY_PATH=$libdir:$work/sdk/lib ldd "$work/consumer/consumer" | grep -q "$work/sdk/lib/libtulcsock.so.2" ||
  { echo "the consumer does not use the SDK's libtulcsock"; exit 1; }
