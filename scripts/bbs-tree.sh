#!/usr/bin/env bash
# Lays out a throwaway one-node BBS tree for a door run outside the demo:
#
#   scripts/bbs-tree.sh DIR BULLETINS [ROWS]
#
# DIR/bbs gets a copy of the bulletins (e.g. the sample bulletins installed
# under share/kvnotes); DIR/node1 holds the drop file for one ANSI caller,
# user 1, with ROWS lines on screen (default 24); DIR/ctrl and DIR/data hold
# the host's node record and user names. Start the door in DIR/bbs with
# SBBSNODE=DIR/node1/.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 DIR BULLETINS [ROWS]" >&2; exit 2; }
dir=$1
src=$2
rows=${3:-24}
[ -d "$src" ] || { echo "$0: no bulletins in $src" >&2; exit 2; }

mkdir -p "$dir/node1" "$dir/ctrl" "$dir/data/user" "$dir/data/MSGS" "$dir/bbs"
cp -pR "$src/." "$dir/bbs/"

# XTRN.DAT, one value per line (CR LF): caller, directories, nodes, time
# left, terminal, rows, level, user number, port, the host's door programs.
name="Demo Caller"
printf '%s\r\n' \
  "$name" "$name" "The Sysop" "Chat Guest" \
  "$dir/ctrl/" "$dir/data/" \
  1 1 3600 Y "$rows" 0 50 "" "12/31/99" M 1 "" 0 0 0 0 N N \
  "" "" "" "" "" "" \
  0 2 "Korvel Bulletins" "Star Traders" \
  "" "" "" "" 0 >"$dir/node1/XTRN.DAT"

# One 15-byte node record: in use (3), in a door (8), user 1, the rest 0.
printf '\003\000\010\001\000\000\000\000\000\000\000\000\000\000\000' >"$dir/ctrl/NODE.DAB"

# NAME.DAT: 25 characters a name, ETX filler, CR LF.
{
  printf '%s' "$name"
  head -c $((25 - ${#name})) /dev/zero | tr '\0' '\003'
  printf '\r\n'
} >"$dir/data/user/NAME.DAT"
