#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# they are all there. Usage: scripts/deps.sh [extra packages...]
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  tzdata valgrind clang libclang-rt-14-dev
  lua5.1 liblua5.1-0-dev luajit libmxml-dev lua-expat lua-unit
  libgmime-3.0-dev
  librust-encoding-rs-dev
  "$@"
)
exec "$(dirname "$0")/apt-install.sh" "${packages[@]}"
