#!/usr/bin/env bash
# Peak memory of a door showing menu screens of growing size: 0 bytes,
# 32,767, 32,768, 1 MiB, and a sparse file of 4 GiB + 10 whose first
# 64 KiB are text (the rest reads as zero bytes, so the text ends there).
# Paging is off and key input is empty, so the call ends at the menu
# prompt. Peak resident memory (GNU time's maximum resident set) of each
# run, and its growth over the empty screen: it stays flat, as the file is
# read and shown one block at a time.
#   bench/display_memory.sh        uses build/kvnotes (BUILD_DIR to change)
set -euo pipefail
source "$(dirname "$0")/../scripts/bbs-tree.sh"
[ -x /usr/bin/time ] || { echo "GNU time is needed: apt-get install time" >&2; exit 1; }
kv_door

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
line=$'\e[1;32mLine of a bulletin in colour, long enough to fill a row.....\e[0m\r\n'

fill() {   # $1: file, $2: bytes of text
  : >"$1"
  while [ "$(stat -c %s "$1")" -lt "$2" ]; do printf '%s' "$line$line$line$line$line$line$line$line" >>"$1"; done
  truncate -s "$2" "$1"
}

peak() {   # $1: label, $2: text bytes, $3: file size (sparse beyond the text)
  local dir="$tmp/$1"
  kv_tree "$dir" 0
  fill "$dir/bbs/BULLETIN.ANS" "$2"
  truncate -s "$3" "$dir/bbs/BULLETIN.ANS"
  (cd "$dir/bbs" && SBBSNODE="$dir/node1/" /usr/bin/time -f %M -o "$dir/rss" "$door" /NOASK </dev/null \
    2>"$dir/door.err" >/dev/null)
  local out
  out=$(stat -c %s "$dir/door.err")
  [ "$out" -ge "$2" ] || { echo "$1: the door did not show the screen ($out bytes out)" >&2; exit 1; }
  eval "${1}_kb=$(cat "$dir/rss")"
}

peak empty 0 0
peak b32767 32767 32767
peak b32768 32768 32768
peak mib 1048576 1048576
peak huge 65536 $((4 * 1024 * 1024 * 1024 + 10))

echo "peak resident memory showing a menu screen, paging off ($door)"
for v in "empty:0 bytes" "b32767:32,767 bytes" "b32768:32,768 bytes" "mib:1 MiB" "huge:4 GiB + 10, sparse"; do
  k=${v%%:*}; eval kb=\$${k}_kb
  printf '  %-24s %6d KB  (%+d KB over the empty screen)\n' "${v#*:}" "$kb" "$((kb - empty_kb))"
done
