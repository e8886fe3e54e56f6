#!/usr/bin/env bash
# Cost of showing a 1 MB bulletin with paging off (screen rows 0): the menu
# screen BULLETIN.ANS is 1 MiB of real ANSI art, then 1 MiB of plain text
# (lines of 78 printable characters, as bench/output.cpp sends), shown as the caller enters
# the menu under /NOASK; key input is empty, so the call ends at the menu
# prompt. Instructions by callgrind and write calls by strace, each less a
# run with an empty menu screen, per byte shown, beside the same bytes
# through a plain read and write loop.
#   bench/display.sh               uses build/kvnotes (BUILD_DIR to change)
set -euo pipefail
source "$(dirname "$0")/../scripts/bbs-tree.sh"
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 1; }
command -v strace >/dev/null || { echo "strace is needed: apt-get install strace" >&2; exit 1; }
kv_door

size=$((1024 * 1024))
art="$kv_root/tests/fixtures/ansi/burps/bs-ansilove.ans"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The art without its end-of-file mark and metadata record, repeated.
body="$tmp/art.body"
if [ -r "$art" ]; then
  n=$(grep -abo $'\x1a' "$art" | head -1 | cut -d: -f1 || true)
  head -c "${n:-$(stat -c %s "$art")}" "$art" >"$body"
else
  for i in $(seq 1 40); do printf '\e[1;3%dmLine %d of a bulletin in colour\e[0m\r\n' $((i % 7 + 1)) "$i"; done >"$body"
fi

prose="$tmp/text.body"
awk 'BEGIN { for (n = 0; n < 13444; n++) { for (i = 0; i < 78; i++) printf "%c", 32 + (n + i) % 95; printf "\r\n" } }' >"$prose"

measure() {   # $1: label, $2: bytes of menu screen, $3: what it repeats
  local dir="$tmp/$1"
  kv_tree "$dir" 0
  : >"$dir/bbs/BULLETIN.ANS"
  while [ "$(stat -c %s "$dir/bbs/BULLETIN.ANS")" -lt "$2" ]; do cat "${3:-$body}" >>"$dir/bbs/BULLETIN.ANS"; done
  truncate -s "$2" "$dir/bbs/BULLETIN.ANS"
  (cd "$dir/bbs" && SBBSNODE="$dir/node1/" valgrind --tool=callgrind --log-file="$dir/valgrind.log" \
    --callgrind-out-file="$dir/cg.out" "$door" /NOASK </dev/null 2>"$dir/door.err")
  (cd "$dir/bbs" && SBBSNODE="$dir/node1/" strace -f -e trace=write -o "$dir/strace.log" \
    "$door" /NOASK </dev/null 2>/dev/null)
  eval "${1}_ir=$(kv_total "$dir/cg.out")"
  eval "${1}_writes=$(grep -c '^[0-9]* *write(2,' "$dir/strace.log" || true)"
  eval "${1}_out=$(stat -c %s "$dir/door.err")"
}

measure base 0
measure big "$size"
[ "$big_out" -gt "$size" ] || { echo "the door did not show the bulletin ($big_out bytes out)" >&2; exit 1; }
measure text "$size" "$prose"
[ "$text_out" -gt "$size" ] || { echo "the door did not show the text ($text_out bytes out)" >&2; exit 1; }

# The same bytes through a plain loop of 4096-byte reads and writes.
plainloop() {   # $1: file, $2: callgrind output
  valgrind --tool=callgrind --log-file=/dev/null --callgrind-out-file="$2" \
    dd if="$1" of=/dev/null bs=4096 status=none
}
plainloop "$tmp/big/bbs/BULLETIN.ANS" "$tmp/dd.big"
plainloop "$tmp/base/bbs/BULLETIN.ANS" "$tmp/dd.base"

echo "showing a 1 MiB ANSI bulletin, paging off ($door)"
echo "  instructions: $big_ir in all, $base_ir with an empty screen"
echo "  instructions per byte shown: $(kv_mean "$big_ir" "$base_ir" "$size") (aim: at most 3.91, as at d79f8cb; 4.16 at d03ad6b)"
echo "  the same for 1 MiB of plain text: $(kv_mean "$text_ir" "$base_ir" "$size") (aim: at most 6.12, as at d79f8cb; 6.75 at d03ad6b)"
echo "  the same bytes by a plain 4096-byte read and write loop (dd): $(kv_mean "$(kv_total "$tmp/dd.big")" "$(kv_total "$tmp/dd.base")" "$size") per byte"
echo "  write calls to the door output: $big_writes in all, $base_writes with an empty screen"
echo "  bytes per write call: $(kv_mean "$((big_out - base_out))" 0 "$((big_writes - base_writes))")"
