#!/bin/sh
# Stand-in for the mail daemon in the launcher tests. It records, next to
# itself, how it was started: its process, session and group, its parent, its
# blocked and ignored signals, its arguments (argument zero does not reach a
# script; the test's execl wrapper records that one), and where each of its
# open descriptors leads. The record appears whole (written aside, then
# renamed) so that the test never reads half of it; last, one line is added to
# "starts", so that a test can wait for several daemons to have finished.
dir=${0%/*}
# The signal lines first, read by the shell itself: a child of the shell would
# show its own mask, not the one the daemon was started with.
signals=
while IFS= read -r line; do
    case $line in
    SigBlk:* | SigIgn:*) signals="$signals
${line%%:*} ${line##*[[:space:]]}" ;;
    esac
done </proc/$$/status
# /proc/PID/stat: "pid (name) state ppid pgrp session ..."
read -r stat </proc/$$/stat
set -- "$@" -- ${stat##*) }
record="pid $$
ppid $PPID$signals"
argc=0
while [ "$1" != -- ]; do
    record="$record
arg $1"
    argc=$((argc + 1))
    shift
done
record="$record
argc $argc
pgrp $4
sid $5"
for fd in /proc/$$/fd/*; do
    record="$record
fd ${fd##*/} $(readlink "$fd")"
done
printf '%s\n' "$record" >"$dir/record.$$" && mv "$dir/record.$$" "$dir/record"
echo $$ >>"$dir/starts"
