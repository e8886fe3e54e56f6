#!/usr/bin/env bash
# Throwaway BBS trees for door runs outside the tests' own harness: the
# package check, the README picture, the same-bytes comparison and the
# benchmarks. Run it to lay out a one-node tree with bulletins:
#
#   scripts/bbs-tree.sh DIR BULLETINS [ROWS]
#
# DIR/bbs gets a copy of the bulletins (e.g. the sample bulletins installed
# under share/kvnotes); DIR/node1 holds the drop file for one ANSI caller,
# user 1 "Demo Caller", with ROWS lines on screen (default 24); DIR/ctrl
# and DIR/data hold the host's node record and user names. Start the door
# in DIR/bbs with SBBSNODE=DIR/node1/.
#
# Or source it for its functions:
#   kv_xtrn FILE       writes XTRN.DAT from scripts/xtrn.layout, the one
#                      layout the C++ trees use too, with the values in
#                      XTRN_NAME, XTRN_REAL_NAME, XTRN_SYSOP,
#                      XTRN_CONTROL_DIR, XTRN_DATA_DIR, XTRN_NODE_COUNT,
#                      XTRN_NODE_NUMBER, XTRN_SECONDS_LEFT, XTRN_ANSI,
#                      XTRN_ROWS, XTRN_LEVEL, XTRN_USER, XTRN_COM_PORT,
#                      XTRN_CARRIER, XTRN_EXEMPTIONS, XTRN_RESTRICTIONS
#                      and XTRN_PROGRAMS (names, one a line)
#   kv_tree DIR ROWS [USER NAME NODES]
#                      node1/XTRN.DAT for user USER NAME (default the
#                      benchmarks' KV_USER 5000 KV_NAME "Bench Caller") on an ANSI colour terminal
#                      with ROWS rows, node 1 of NODES (default 4), in use
#                      in ctrl/NODE.DAB, the name in data/user/NAME.DAT,
#                      and an empty bbs/ working directory
#   kv_door            sets $door to the binary (BUILD_DIR, default build/)
#   kv_mean A B N      (A - B) / N with two decimals
#   kv_total FILE      total instructions of a callgrind output file

kv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The benchmarks' caller.
KV_USER=5000
KV_NAME="Bench Caller"

kv_xtrn() {
  XTRN_PROGRAM_COUNT=$(printf '%s' "${XTRN_PROGRAMS:-}" | grep -c . || true) \
    awk -v programs="${XTRN_PROGRAMS:-}" '
      /^#/ { next }
      $0 == "$PROGRAMS" {
        printf "%s\r\n", ENVIRON["XTRN_PROGRAM_COUNT"]
        if (programs != "") { n = split(programs, p, "\n"); for (i = 1; i <= n; i++) printf "%s\r\n", p[i] }
        next
      }
      /^\$/ { v = "XTRN_" substr($0, 2); printf "%s\r\n", ENVIRON[v]; next }
      { printf "%s\r\n", $0 }
    ' "$kv_root/scripts/xtrn.layout" >"$1"
}

kv_tree() {
  local dir=$1 rows=$2 user=${3:-$KV_USER} name=${4:-$KV_NAME} nodes=${5:-4}
  mkdir -p "$dir/node1" "$dir/ctrl" "$dir/data/user" "$dir/data/MSGS" "$dir/bbs"
  XTRN_NAME=$name XTRN_REAL_NAME=$name XTRN_SYSOP="The Sysop" \
    XTRN_CONTROL_DIR="$dir/ctrl/" XTRN_DATA_DIR="$dir/data/" XTRN_NODE_COUNT=$nodes XTRN_NODE_NUMBER=1 \
    XTRN_SECONDS_LEFT=3600 XTRN_ANSI=Y XTRN_ROWS=$rows XTRN_LEVEL=50 XTRN_USER=$user XTRN_COM_PORT=0 \
    XTRN_CARRIER=0 XTRN_PROGRAMS=${XTRN_PROGRAMS:-} kv_xtrn "$dir/node1/XTRN.DAT"
  # 15-byte node records; node 1 in use (3), in a door (8), the caller's.
  {
    printf "$(printf '\\%03o\\000\\%03o\\%03o\\%03o' 3 8 $((user & 255)) $((user >> 8)))"
    head -c 10 /dev/zero
    head -c $((15 * (nodes - 1))) /dev/zero
  } >"$dir/ctrl/NODE.DAB"
  # NAME.DAT: 25 characters a name, ETX filler, CR LF.
  { printf '%s' "$name"; head -c $((25 - ${#name})) /dev/zero | tr '\0' '\003'; printf '\r\n'; } \
    >"$dir/data/user/NAME.DAT"
}

kv_door() {
  local build=${BUILD_DIR:-$kv_root/build}
  door="$build/kvnotes"
  if [ ! -x "$door" ]; then
    echo "building $door ..." >&2
    cmake -S "$kv_root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j --target kvnotes >/dev/null
  fi
}

kv_mean() {
  awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.2f", (a - b) / n }'
}

kv_total() {
  awk '/^(summary|totals):/ { print $2; exit }' "$1"
}

# Run, not sourced: the one-node tree with bulletins.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ $# -ge 2 ] || { echo "usage: $0 DIR BULLETINS [ROWS]" >&2; exit 2; }
  [ -d "$2" ] || { echo "$0: no bulletins in $2" >&2; exit 2; }
  XTRN_PROGRAMS=$'Korvel Bulletins\nStar Traders' kv_tree "$1" "${3:-24}" 1 "Demo Caller" 1
  cp -pR "$2/." "$1/bbs/"
fi
