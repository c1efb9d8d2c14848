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
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
