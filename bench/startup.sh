#!/usr/bin/env bash
# Start-up cost of the door, in instructions counted by callgrind: from exec
# to the RIP query leaving the door, on a board with 99 listed bulletins and
# a KVNOTES.USR of 10,000 users, the caller being user 5000 with a valid
# mark. Key input is empty, so the call ends at its first key wait, right
# after the query and its half-second wait; that tail is shown apart. Then
# a whole /NEW run that ends at once (nothing new), beside /bin/true, and
# the door's peak memory at its first prompt.
#   bench/startup.sh               uses build/kvnotes (BUILD_DIR to change)
# The package's door is linked statically; to measure that one:
#   cmake -S . -B build-static -DCMAKE_BUILD_TYPE=Release -DKV_STATIC=ON -DKV_TESTS=OFF
#   cmake --build build-static --target kvnotes && BUILD_DIR=$PWD/build-static bench/startup.sh
set -euo pipefail
source "$(dirname "$0")/../scripts/bbs-tree.sh"
command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 1; }
kv_door

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
kv_tree "$tmp" 24
cd "$tmp/bbs"
for n in $(seq -w 1 99); do
  printf 'BULL%s\r\n' "$n" >>KVNOTES.LST
  printf 'Bulletin %s\r\n' "$n" >"BULL$n.ASC"
done
touch -d @1699990000 BULL*.ASC
touch -d @1700003600 BULL03.ASC BULL12.ASC
# 10,000 records; the caller's says 1700000000 (0x6553F100, little-endian).
head -c $((10000 * 29)) /dev/zero >KVNOTES.USR
{ printf '%s' "$KV_NAME"; head -c 13 /dev/zero; printf '\x00\xf1\x53\x65'; } |
  dd of=KVNOTES.USR bs=29 seek=$((KV_USER - 1)) conv=notrunc status=none

SBBSNODE="$tmp/node1/" valgrind --tool=callgrind --log-file="$tmp/valgrind.log" \
  --callgrind-out-file="$tmp/cg.out" --dump-before='detectrip*' "$door" </dev/null 2>"$tmp/door.err"
before=$(kv_total "$tmp/cg.out.1")
after=$(kv_total "$tmp/cg.out")
grep -q $'\e\\[!_' "$tmp/door.err" || { echo "the door did not send its RIP query" >&2; exit 1; }

# The same board with nothing new for the caller: /NEW ends the call at
# once. Counted whole, beside /bin/true in the same directory.
touch -d @1699990000 BULL03.ASC BULL12.ASC
SBBSNODE="$tmp/node1/" valgrind --tool=callgrind --log-file="$tmp/valgrind.new.log" \
  --callgrind-out-file="$tmp/cg.new" "$door" /NEW </dev/null 2>"$tmp/door.new.err"
valgrind --tool=callgrind --log-file="$tmp/valgrind.true.log" --callgrind-out-file="$tmp/cg.true" /bin/true
whole=$(kv_total "$tmp/cg.new")
truecost=$(kv_total "$tmp/cg.true")
grep -q 'Korvel Bulletins' "$tmp/door.new.err" || { echo "the /NEW run did not end with its title line" >&2; exit 1; }

echo "door start-up, 99 listed bulletins, KVNOTES.USR of 10,000 users ($door)"
echo "  instructions from exec to the RIP query: $before (aim: under 1,000,000)"
echo "  instructions after it, to the end at the first key wait: $after"
echo "  a whole /NEW run with nothing new: $whole; /bin/true: $truecost" \
  "($(awk -v a="$whole" -v b="$truecost" 'BEGIN { printf "%.2f", a / b }') times; aim: within 2)"
# Peak memory (VmHWM) of a door waiting at its first prompt, with standard
# input held open; beside it a program that needs only libc and waits too.
peak() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
(sleep 3) | SBBSNODE="$tmp/node1/" "$door" 2>/dev/null &
doorpid=$!
sleep 1.5 &
sleeppid=$!
sleep 1
echo "  peak memory at the first prompt: $(peak "$doorpid") kB; a waiting sleep(1): $(peak "$sleeppid") kB"
wait
[ -n "${KV_BENCH_KEEP:-}" ] && cp "$tmp/cg.new" "$KV_BENCH_KEEP"
if [ "${KV_BENCH_DETAIL:-0}" = 1 ]; then
  callgrind_annotate "$tmp/cg.out.1" 2>/dev/null | sed -n '/file:function/,$p' | head -25
  echo "the whole /NEW run:"
  callgrind_annotate "$tmp/cg.new" 2>/dev/null | sed -n '/file:function/,$p' | head -25
fi
