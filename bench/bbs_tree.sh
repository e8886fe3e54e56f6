# Shared by the door benchmarks (sourced): finds or builds the door and lays
# out a throwaway BBS tree for one call.
#   kv_door            sets $door to the binary (BUILD_DIR, default build/)
#   kv_tree DIR ROWS   node1/XTRN.DAT for user 5000 "Bench Caller" on an ANSI
#                      colour terminal with ROWS rows, CTRL/NODE.DAB,
#                      DATA/USER/NAME.DAT, and an empty bbs/ working directory
#   kv_mean A B N      (A - B) / N with two decimals

kv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kv_door() {
  local build=${BUILD_DIR:-$kv_root/build}
  door="$build/kvnotes"
  if [ ! -x "$door" ]; then
    echo "building $door ..." >&2
    cmake -S "$kv_root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j --target kvnotes >/dev/null
  fi
}

KV_USER=5000
KV_NAME="Bench Caller"

kv_tree() {
  local dir=$1 rows=$2
  mkdir -p "$dir/node1" "$dir/CTRL" "$dir/DATA/USER" "$dir/bbs"
  printf '%s\r\n' \
    "$KV_NAME" "$KV_NAME" "The Sysop" "Chat Guest" "$dir/CTRL/" "$dir/DATA/" \
    4 1 3600 Y "$rows" 0 50 "" "12/31/99" M "$KV_USER" "" 0 0 0 0 N N \
    "" "" "" "" "" "" 0 0 "" "" "" "" 0 >"$dir/node1/XTRN.DAT"
  head -c 60 /dev/zero >"$dir/CTRL/NODE.DAB"
  { printf '%s' "$KV_NAME"; head -c 13 /dev/zero | tr '\0' '\003'; printf '\r\n'; } >"$dir/DATA/USER/NAME.DAT"
}

kv_mean() {
  awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.2f", (a - b) / n }'
}

# Total instructions of a callgrind output file.
kv_total() {
  awk '/^(summary|totals):/ { print $2; exit }' "$1"
}
