#!/bin/sh
# Stand-in for the mail daemon in the launcher tests. It records, next to
# itself, how it was started: its parent, its arguments (argument zero does not
# reach a script; the test's execl wrapper records that one), and where each
# of its open descriptors leads. The record appears whole (written aside, then
# renamed) so that the test never reads half of it.
dir=${0%/*}
record="ppid $PPID
argc $#"
for arg in "$@"; do
    record="$record
arg $arg"
done
for fd in /proc/$$/fd/*; do
    record="$record
fd ${fd##*/} $(readlink "$fd")"
done
printf '%s\n' "$record" >"$dir/record.tmp" && mv "$dir/record.tmp" "$dir/record"
