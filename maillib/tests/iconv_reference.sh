#!/bin/sh
# Writes, for each charset named, glibc iconv's UTF-8 for every byte 0x00 to
# 0xFF, one line each: "CHARSET BYTE HEX" (HEX empty when iconv assigns no
# character). Cross builds compare the converter against this file, made on
# the build machine, since the target's C library has no iconv modules here.
set -eu
for cs in "$@"; do
  b=0
  while [ $b -le 255 ]; do
    hex=$(printf '%02X' $b)
    out=$(printf "\\$(printf '%03o' $b)" | iconv -f "$cs" -t UTF-8 2>/dev/null | od -An -tx1 | tr -d ' \n' || true)
    echo "$cs $hex $out"
    b=$((b + 1))
  done
done
