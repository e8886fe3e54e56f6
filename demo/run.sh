#!/usr/bin/env bash
# Runs the door on the sample BBS in this folder, in your terminal, as the
# host would start it for a local caller.
#
#   demo/run.sh [door options]       e.g. demo/run.sh /NOASK
#   demo/run.sh --fresh [...]        forget what the callers have read and
#                                    lay out the node file anew
#   demo/run.sh --node 2 [...]       be the caller on node 2 (Mara Quill)
#   demo/run.sh --message 2 "text"   play the caller on node 2: leave node 1
#                                    a message, then return (no door runs)
#
# The sample BBS has seven nodes: node 1 is yours (Demo Caller), node 2
# reads messages, 3 is hidden, 4 waits for a call, 5 plays a door game and
# refuses messages, 6 downloads, 7 is offline. Ctrl-U at any prompt shows
# who is online, Ctrl-P sends a node a message. To talk between two
# terminals, run demo/run.sh in one and demo/run.sh --node 2 in another;
# a message shows up on the other side when its menu is drawn again (L).
#
# The sample's state (node directories, host files, a copy of the bulletins
# and the read marks in KVNOTES.USR) lives in $KVNOTES_DEMO_DIR, by default
# /tmp/kvnotes-demo-$UID, and is kept between runs, so bulletins count as
# new only until you have left the menu once. Touch a bulletin here to make
# it new again.
#
# The bulletins are drawn in the PC character set (CP437). On a UTF-8
# terminal the door runs with /UTF8 and translates them itself; set
# KVNOTES_DEMO_RAW=1 to get the bytes untouched (for a terminal that shows
# CP437 itself).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin="$root/build/kvnotes"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

fresh=0
node_no=1
message_from=""
message_text=""
while [ $# -gt 0 ]; do
  case "$1" in
    --fresh) fresh=1; shift ;;
    --node)
      [ $# -ge 2 ] || usage
      node_no=$2; shift 2 ;;
    --message)
      [ $# -ge 3 ] || usage
      message_from=$2; message_text=$3; shift 3 ;;
    --help|-h) usage ;;
    *) break ;;
  esac
done
for n in "$node_no" "${message_from:-1}"; do
  case "$n" in
    [1-7]) ;;
    *) echo "demo/run.sh: the sample BBS has nodes 1 to 7" >&2; exit 2 ;;
  esac
done

# Build (or bring up to date) the door first; quiet unless something fails.
[ -x "$bin" ] || echo "Building the door (first run only)..." >&2
bash "$root/scripts/deps.sh"
if ! log=$(cd "$root" && { [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release; } &&
           cmake --build build -j --target kvnotes playnode 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi

state=${KVNOTES_DEMO_DIR:-${TMPDIR:-/tmp}/kvnotes-demo-$(id -u)}
mkdir -p "$state/ctrl" "$state/data/user" "$state/bbs"

names=("Demo Caller" "Mara Quill" "Jonas Fell" "Vera Lind" "Otto Brandt" "Iris Kade" "Tom Hollow")
# The user on each node, as its node record says.
node_user=(1 2 3 7 4 5 6)

# The caller's screen height; the door pauses one line before it.
rows=$(tput lines 2>/dev/null || true)
case "$rows" in
  ''|*[!0-9]*) rows=24 ;;
esac
if [ "$rows" -lt 5 ] || [ "$rows" -gt 127 ]; then rows=24; fi

# XTRN.DAT for each node, in the layout every tree uses (scripts/xtrn.layout).
source "$root/scripts/bbs-tree.sh"
for n in 1 2 3 4 5 6 7; do
  mkdir -p "$state/node$n"
  user=${node_user[$((n - 1))]}
  name=${names[$((user - 1))]}
  XTRN_NAME=$name XTRN_REAL_NAME=$name XTRN_SYSOP="The Sysop" \
    XTRN_CONTROL_DIR="$state/ctrl/" XTRN_DATA_DIR="$state/data/" XTRN_NODE_COUNT=7 XTRN_NODE_NUMBER=$n \
    XTRN_SECONDS_LEFT=3600 XTRN_ANSI=Y XTRN_ROWS=$rows XTRN_LEVEL=50 XTRN_USER=$user XTRN_COM_PORT=0 \
    XTRN_CARRIER=0 XTRN_PROGRAMS=$'Korvel Bulletins\nStar Traders' kv_xtrn "$state/node$n/XTRN.DAT"
done

# One 15-byte node record: status, errors, activity, user, rate, flags,
# detail (little-endian), four bytes the host keeps.
record() {
  printf "$(printf '\\x%02x' "$1" "$2" "$3" $(($4 & 255)) $(($4 >> 8)) $(($5 & 255)) $(($5 >> 8)) \
    $(($6 & 255)) $(($6 >> 8)) $(($7 & 255)) $(($7 >> 8)) 0 0 0 0)"
}
# NODE.DAB is shared by every door of the sample, so it is laid out once.
nodes_size=0
[ -f "$state/ctrl/NODE.DAB" ] && nodes_size=$(wc -c <"$state/ctrl/NODE.DAB")
if [ "$fresh" = 1 ] || [ "$nodes_size" -ne 105 ]; then
  {
    record 3 0 8 1 0 0 1          # 1: Demo Caller, in this door
    record 3 0 1 2 33600 0 0      # 2: Mara Quill, reading messages
    record 4 0 2 3 9600 0 0       # 3: Jonas Fell, hidden from callers
    record 0 0 0 0 0 0 0          # 4: waiting for a call
    record 3 0 8 4 14400 16 2     # 5: Vera Lind, in a door game, no messages
    record 3 0 11 5 28800 2 810   # 6: Otto Brandt, downloading until 1:30 pm
    record 5 0 0 0 0 0 0          # 7: offline
  } >"$state/ctrl/NODE.DAB"
  rm -rf "$state/data/MSGS"
fi
mkdir -p "$state/data/MSGS"

# NAME.DAT: 25 characters a name, ETX filler, CR LF.
for name in "${names[@]}"; do
  printf '%s' "$name"
  head -c $((25 - ${#name})) /dev/zero | tr '\0' '\003'
  printf '\r\n'
done >"$state/data/user/NAME.DAT"

if [ -n "$message_from" ]; then
  SBBSNODE="$state/node$message_from/" "$root/build/playnode" 1 "$message_text" 2>/dev/null
  echo "Node $message_from left node 1 a message; it shows when the menu is drawn (L)." >&2
  exit 0
fi
node="$state/node$node_no"

# The bulletins, with their own times, so that a bulletin is new only when
# it changed here since the caller last left the menu.
if [ "$fresh" = 1 ]; then rm -f "$state/bbs/KVNOTES.USR"; fi
(cd "$here" && find . -type f ! -name run.sh ! -name .gitattributes ! -name '*.cpp' -print0 |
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
# A UTF-8 terminal gets the door's own translation; KVNOTES_DEMO_RAW=1 keeps
# the CP437 bytes as they are.
if [ "${KVNOTES_DEMO_RAW:-0}" != 1 ] && [ "$utf8" = 1 ]; then
  set -- "$@" /UTF8
fi
"$bin" "$@" || status=$?
echo "(State kept in $state; --fresh makes every bulletin new again.)" >&2
exit "$status"
