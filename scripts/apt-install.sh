#!/usr/bin/env bash
# Installs the Debian packages named that are not installed yet; does nothing
# when they all are. Usage: scripts/apt-install.sh PACKAGE...
#
# When another apt or dpkg run holds the package lock, waits for it (up to
# APT_LOCK_WAIT seconds, default 300) instead of failing: dpkg's locks through
# apt's own DPkg::Lock::Timeout, and the package lists' lock, which
# `apt-get update` does not wait for, by trying again every few seconds.
set -euo pipefail
lock_wait=${APT_LOCK_WAIT:-300}
missing=()
for p in "$@"; do
  if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) != 'install ok installed' ]]; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# apt_get ARG...: apt-get ARG..., tried again while a lock held by another
# run is the reason it failed; any other failure is reported at once.
apt_get() {
  local start=$SECONDS said= rc
  while :; do
    rc=0
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$log" || rc=$?
    if ((rc == 0)); then
      cat "$log" >&2
      return 0
    fi
    if ! grep -qE '^E: (Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock)' "$log" ||
       ((SECONDS - start >= lock_wait)); then
      cat "$log" >&2
      return "$rc"
    fi
    [ -n "$said" ] || { echo "apt-install: another package run holds the lock; waiting for it" >&2; said=1; }
    sleep "${APT_LOCK_POLL:-5}"
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
