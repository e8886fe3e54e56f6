#!/usr/bin/env bash
# Runs the same whole calls through two door binaries and compares what
# each sent and wrote, byte for byte:
#
#   scripts/same-bytes.sh OLD_BIN NEW_BIN
#
# Every call runs in a fresh tree from scripts/bbs-tree.sh with the demo's
# bulletins, in the same directory for both binaries, on a frozen wall
# clock (libfaketime), with its keys on standard input: the RIP probe's
# answer first, the caller's keys a moment later. Compared with cmp: the
# door output, standard output, the exit status and every file left in the
# tree. Prints one line per call; the status is 1 when any call differs.
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 OLD_BIN NEW_BIN" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
command -v faketime >/dev/null || { echo "$0: needs faketime" >&2; exit 2; }

work=$(mktemp -d /tmp/same-bytes.XXXXXX)
[ -n "${SAME_BYTES_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
tree=$work/tree
# Long enough for the probe's half second and a busy machine.
key_delay=${SAME_BYTES_KEY_DELAY:-1.5}

# xtrn LINE VALUE: sets a line (from 1) of the tree's XTRN.DAT.
xtrn() {
  awk -v n="$1" -v v="$2" 'NR == n { printf "%s\r\n", v; next } { print }' \
    "$tree/node1/XTRN.DAT" >"$tree/x" && mv "$tree/x" "$tree/node1/XTRN.DAT"
}

# Three nodes: node 2 holds user 1 in a door, node 3 waits for a call.
three_nodes() {
  xtrn 7 3
  printf '\003\000\010\001\000\000\000\000\000\000\000\000\000\000\000' >>"$tree/ctrl/NODE.DAB"
  printf '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >>"$tree/ctrl/NODE.DAB"
}

# The caller left the bulletins on 1 March 2026, after every bulletin but
# the one touched again: nothing else is new.
read_mark() {
  { printf 'Demo Caller'; head -c 14 /dev/zero; printf '\200\201\243\151'; } >"$tree/bbs/KVNOTES.USR"
  [ $# -eq 0 ] || touch -d '2026-04-01 00:00:00' "$tree/bbs/$1"
}

door32() {
  rm -f "$tree/node1/XTRN.DAT" "$tree/ctrl/NODE.DAB" "$tree/data/user/NAME.DAT"
  printf '%s\r\n' 0 0 38400 "Other BBS 2.0" 7 "Demo Q. Caller" "Demo Caller" 50 60 "$1" 1 \
    >"$tree/node1/DOOR32.SYS"
}

# scenario NAME ROWS SETUP RIP_ANSWER KEYS [DOOR ARGS...]
# SETUP is a command run in the fresh tree before the call (: for none);
# KEYS and RIP_ANSWER are printf formats.
scenario() {
  local name=$1 rows=$2 setup=$3 rip=$4 keys=$5
  shift 5
  local side
  for side in old new; do
    local bin=$old
    [ $side = new ] && bin=$new
    rm -rf "$tree"
    bash "$root/scripts/bbs-tree.sh" "$tree" "$root/demo" "$rows" >/dev/null
    rm -f "$tree/bbs/run.sh" "$tree/bbs/playnode.cpp"
    find "$tree/bbs" -exec touch -h -d '2026-01-01 00:00:00' {} +
    eval "$setup"
    (
      cd "$tree/bbs" &&
        { printf "$rip"; sleep "$key_delay"; printf "$keys"; sleep 0.3; } |
        SBBSNODE=$tree/node1/ FAKETIME_DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 \
          timeout 60 faketime -f '2026-06-01 12:00:00' "$bin" "$@" \
          >"$work/$side.stdout" 2>"$work/$side.door"
      echo $? >"$work/$side.status"
    )
    (cd "$tree" && find . -type f | LC_ALL=C sort) >"$work/$side.files"
    rm -rf "$work/$side.tree"
    cp -pR "$tree" "$work/$side.tree"
  done
  local what=""
  local part
  for part in door stdout status files; do
    cmp -s "$work/old.$part" "$work/new.$part" || what="$what $part"
  done
  if cmp -s "$work/old.files" "$work/new.files"; then
    local f
    while IFS= read -r f; do
      cmp -s "$work/old.tree/$f" "$work/new.tree/$f" || what="$what ${f#./}"
    done <"$work/old.files"
  fi
  local bytes
  bytes=$(cat "$work/new.door" "$work/new.stdout" | wc -c)
  if [ -z "$what" ]; then
    printf 'same       %-28s %7d bytes, status %s\n' "$name" "$bytes" "$(cat "$work/new.status")"
  else
    printf 'DIFFERENT  %-28s in:%s\n' "$name" "$what"
    failed=1
  fi
}

failed=0
# Page keys generous enough for every pause on the way.
pages='          '
scenario ansi-read-all-new   24 : '' "Y${pages}N${pages}${pages}${pages}Q"
scenario ansi-numbers-list   24 : '' "Y1\r${pages}5\r${pages}6\r${pages}L42\r9\rQ"
scenario mono-short-screen   10 "xtrn 10 M" '' "Y${pages}3\r${pages}${pages}${pages}4\r${pages}Q"
scenario plain-read-all      24 "xtrn 10 N" '' "YN${pages}${pages}${pages}${pages}Q"
scenario plain-no-greeting   24 "xtrn 10 N" '' "N"
scenario rip-terminal        24 : 'RIPSCRIP015400\r' "Y2\r${pages}5\r${pages}Q"
scenario utf8-ansi           24 : '' "Y5\r${pages}${pages}4\r${pages}Q" /UTF8
scenario utf8-plain          24 "xtrn 10 N" '' "Y2\r${pages}Q" /UTF8
scenario noask-force         24 : '' "Q1\r${pages}Q" /NOASK /FORCE
scenario new-nothing-new     24 read_mark '' "" /NEW
scenario new-with-new        24 : '' "NQ" /new
scenario nothing-new-menu    24 read_mark '' "YNQ"
scenario one-new-force       24 "read_mark NEWS.ASC" '' "Q4\r${pages}Q" /FORCE
scenario hot-keys-nodes      24 three_nodes '' "Y\x15 \x10""2\rhello there\r\x10""3\r\x1b[Dab\x08\x08c\x1b[C\r\x15\rQ"
scenario hot-keys-single     24 : '' "Y\x15\x10Q"
scenario door32-ansi         24 "door32 1" '' "Y\x15${pages}Q"
scenario door32-plain        24 "door32 0" '' "Y3\r${pages}${pages}Q"
scenario door32-rip          24 "door32 3" '' "Y1\r${pages}Q"
scenario ended-input         24 : '' "Y1\r"
scenario no-drop-file        24 "rm $tree/node1/XTRN.DAT" '' ""
scenario usage               24 : '' "" '/?'
exit $failed
