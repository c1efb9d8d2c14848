#!/usr/bin/env bash
# scripts/apt-install.sh against stand-in apt-get, dpkg-query and sudo that
# play another package run holding the locks: it must wait and try again
# while a lock is the reason, fail at once for any other reason, and give up
# once the lock has been held for APT_LOCK_WAIT seconds.
# Usage: apt_install.sh <project source dir>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
fail() { echo "apt_install: $*"; exit 1; }

# Nothing is installed; sudo runs its command.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# apt-get: logs each call to calls; the first $UPDATE_LOCKED updates and the
# first $INSTALL_LOCKED installs fail as apt does when another run holds its
# lock; with BROKEN=1 every call fails for another reason.
cat >"$work/bin/apt-get" <<'SH'
#!/usr/bin/env bash
for a in "$@"; do case $a in update|install) verb=$a ;; esac; done
echo "$verb" >>"$FAKE_DIR/calls"
[ "${BROKEN:-0}" = 1 ] && { echo "E: Unable to locate package nonesuch" >&2; exit 100; }
n=$(grep -c "^$verb$" "$FAKE_DIR/calls")
case $verb in
  update) locked=${UPDATE_LOCKED:-0}
          msg="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" ;;
  install) locked=${INSTALL_LOCKED:-0}
           msg="E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (apt-get)" ;;
esac
((n > locked)) || { echo "$msg" >&2; exit 100; }
exit 0
SH
chmod +x "$work/bin/"*

# run NAME EXPECTED_STATUS EXPECTED_CALLS [VAR=VALUE...]: one case.
run() {
  local name=$1 want_rc=$2 want_calls=$3 rc=0
  shift 3
  rm -f "$work/calls"
  env PATH="$work/bin:$PATH" FAKE_DIR="$work" APT_LOCK_POLL=0.05 "$@" \
    "$root/scripts/apt-install.sh" pkg-a pkg-b >"$work/out" 2>&1 || rc=$?
  local calls
  calls=$(tr '\n' ' ' <"$work/calls")
  [[ $rc == "$want_rc" ]] || fail "$name: status $rc, expected $want_rc; output: $(cat "$work/out")"
  [[ $want_calls == "*" || $calls == "$want_calls" ]] || fail "$name: calls '$calls', expected '$want_calls'"
}

run "lists lock free" 0 "update install "
run "lists lock held twice" 0 "update update update install " UPDATE_LOCKED=2
run "dpkg lock held once" 0 "update install install " INSTALL_LOCKED=1
run "another failure is not waited for" 100 "update " BROKEN=1
# A lock never given back: tried again until APT_LOCK_WAIT runs out, then
# the lock failure is reported. The wait is counted in whole seconds, so 3
# leaves at least 2 for a second try, however slow the machine.
run "a lock held for good" 100 "*" UPDATE_LOCKED=1000000 APT_LOCK_WAIT=3
(($(grep -c . "$work/calls") >= 2)) || fail "a lock held for good: not tried again"
# With APT_LOCK_WAIT=0 the first lock failure is final.
run "no wait allowed" 100 "update " UPDATE_LOCKED=1 APT_LOCK_WAIT=0
grep -q 'Could not get lock' "$work/out" || fail "the lock failure is not shown: $(cat "$work/out")"
echo "apt_install: all cases pass"
