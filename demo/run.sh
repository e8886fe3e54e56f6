#!/usr/bin/env bash
# Runs the door on the sample BBS in this folder, in your terminal, as the
# host would start it for a local caller on node 1.
#
#   demo/run.sh [door options]     e.g. demo/run.sh /NOASK
#   demo/run.sh --fresh [...]      forget what the demo caller has read
#
# The sample's state (node directory, host files, a copy of the bulletins
# and the read marks in KVNOTES.USR) lives in $KVNOTES_DEMO_DIR, by default
# /tmp/kvnotes-demo-$UID, and is kept between runs, so bulletins count as
# new only until you have left the menu once. Touch a bulletin here to make
# it new again.
#
# The bulletins are drawn in the PC character set (CP437). On a UTF-8
# terminal the door output is translated on the way; set KVNOTES_DEMO_RAW=1
# to get the bytes untouched (for a terminal that shows CP437 itself).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin="$root/build/kvnotes"

fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi

# Build (or bring up to date) the door first; quiet unless something fails.
[ -x "$bin" ] || echo "Building the door (first run only)..." >&2
bash "$root/scripts/deps.sh"
if ! log=$(cd "$root" && { [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release; } &&
           cmake --build build -j --target kvnotes 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi

state=${KVNOTES_DEMO_DIR:-${TMPDIR:-/tmp}/kvnotes-demo-$(id -u)}
node="$state/node1"
mkdir -p "$node" "$state/ctrl" "$state/data/user" "$state/bbs"

# The caller's screen height; the door pauses one line before it.
rows=$(tput lines 2>/dev/null || true)
case "$rows" in
  ''|*[!0-9]*) rows=24 ;;
esac
if [ "$rows" -lt 5 ] || [ "$rows" -gt 127 ]; then rows=24; fi

# XTRN.DAT, one value per line as the host writes it (CR LF): caller,
# directories, nodes, time left, terminal, rows, level, user number, port.
{
  printf '%s\r\n' \
    "Demo Caller" "Demo Caller" "The Sysop" "Chat Guest" \
    "$state/ctrl/" "$state/data/" \
    1 1 3600 Y "$rows" 0 50 "" "12/31/99" M 1 "" 0 0 0 0 N N \
    "" "" "" "" "" "" \
    0 0 \
    "" "" "" "" 0
} >"$node/XTRN.DAT"

# NODE.DAB: one 15-byte record for the one node, and NAME.DAT with the
# demo caller as user 1 (25 characters, ETX filler, CR LF).
[ -f "$state/ctrl/NODE.DAB" ] || head -c 15 /dev/zero >"$state/ctrl/NODE.DAB"
{
  printf '%s' "Demo Caller"
  head -c 14 /dev/zero | tr '\0' '\003'
  printf '\r\n'
} >"$state/data/user/NAME.DAT"

# The bulletins, with their own times, so that a bulletin is new only when
# it changed here since the caller last left the menu.
if [ "$fresh" = 1 ]; then rm -f "$state/bbs/KVNOTES.USR"; fi
(cd "$here" && find . -type f ! -name run.sh ! -name .gitattributes -print0 |
  while IFS= read -r -d '' f; do
    mkdir -p "$state/bbs/$(dirname "$f")"
    cp -p "$f" "$state/bbs/$f"
  done)

cd "$state/bbs"
export SBBSNODE="$node/"

utf8=0
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *[Uu][Tt][Ff]-8*|*[Uu][Tt][Ff]8*) utf8=1 ;;
esac
status=0
if [ "${KVNOTES_DEMO_RAW:-0}" = 1 ] || [ "$utf8" = 0 ] || ! command -v perl >/dev/null; then
  "$bin" "$@" || status=$?
  echo "(State kept in $state; --fresh makes every bulletin new again.)" >&2
  exit "$status"
fi

# CP437 to UTF-8, byte by byte as it comes, so prompts show at once.
cp437='
  C7 FC E9 E2 E4 E0 E5 E7 EA EB E8 EF EE EC C4 C5 C9 E6 C6 F4 F6 F2 FB F9 FF D6 DC A2 A3 A5 20A7 192
  E1 ED F3 FA F1 D1 AA BA BF 2310 AC BD BC A1 AB BB 2591 2592 2593 2502 2524 2561 2562 2556 2555 2563
  2551 2557 255D 255C 255B 2510 2514 2534 252C 251C 2500 253C 255E 255F 255A 2554 2569 2566 2560 2550
  256C 2567 2568 2564 2565 2559 2558 2552 2553 256B 256A 2518 250C 2588 2584 258C 2590 2580 3B1 DF 393
  3C0 3A3 3C3 B5 3C4 3A6 398 3A9 3B4 221E 3C6 3B5 2229 2261 B1 2265 2264 2320 2321 F7 2248 B0 2219 B7
  221A 207F B2 25A0 A0'
{ "$bin" "$@" 2>&1 1>&3 3>&- | CP437="$cp437" perl -e '
    my @cp = map { hex } split " ", $ENV{CP437};
    my %to;
    for my $i (0 .. 127) { my $u = chr($cp[$i]); utf8::encode($u); $to{chr(128 + $i)} = $u; }
    binmode STDIN; binmode STDOUT; $| = 1;
    while (sysread(STDIN, my $buf, 65536)) { $buf =~ s/([\x80-\xff])/$to{$1}/g; syswrite(STDOUT, $buf); }
  ' >&2 3>&-; } 3>&1 || status=$?
echo "(State kept in $state; --fresh makes every bulletin new again.)" >&2
exit "$status"
