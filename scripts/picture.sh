#!/usr/bin/env bash
# Makes the README picture from a real run of the door on the sample
# bulletins: a caller answers Yes, waits at the bulletin menu, picks the
# ANSI picture (bulletin 5) and reaches its pause prompt. The door's bytes go
# through the end-to-end tests' terminal emulator (the build's vtshot,
# scripts/vtshot.cpp on libvterm), which snapshots the screen at the menu
# prompt and at the pause; ansilove draws the two screens in the PC font.
#
#   scripts/picture.sh [OUT.png]     default docs/screens.png
#   BUILD_DIR=x scripts/picture.sh   take the door from x (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-docs/screens.png}
build=${BUILD_DIR:-build}

bash scripts/deps.sh test
bash scripts/deps.sh picture
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target kvnotes vtshot >/dev/null
bin=$(cd "$build" && pwd)/kvnotes
vtshot=$(cd "$build" && pwd)/vtshot

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash scripts/bbs-tree.sh "$work" demo 24

# The keys come after the RIP probe's half second, each once the door has
# had time to draw; the snapshots are taken from the bytes, not the clock.
(cd "$work/bbs" &&
  { sleep 1.5; printf Y; sleep 1; printf '5\r'; sleep 1; printf ' '; sleep 1; printf Q; sleep 1; } |
  SBBSNODE="$work/node1/" "$bin" 2>"$work/capture.bin")

"$vtshot" "$work/capture.bin" "uit]: " "[Hit a key] " >"$work/screens.ans"
ansilove -q -o "$out" "$work/screens.ans"
echo "Wrote $out"
