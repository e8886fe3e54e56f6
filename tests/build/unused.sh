#!/usr/bin/env bash
# The kit's services that the door never calls are the kit's interface,
# not the door's: the linker leaves them out of the binary.
#   tests/build/unused.sh DOOR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DOOR" >&2; exit 2; }
command -v nm >/dev/null || { echo "SKIP: no nm"; exit 77; }
symbols=$(nm -C "$1" 2>/dev/null) || { echo "SKIP: $1 has no symbols to look at"; exit 77; }
[ -n "$symbols" ] || { echo "SKIP: $1 is stripped"; exit 77; }
# Each is tested in the kit's unit tests; none is called from door/.
unused=(readnumber usernumber appendusermsg askno commanum centerstr hotkeystr plat_dosstamp)
found=()
for name in "${unused[@]}"; do
  grep -qE " [TtWw] ${name}(\(|$)" <<<"$symbols" && found+=("$name")
done
if [ ${#found[@]} -gt 0 ]; then
  echo "FAIL: $1 carries services the door never calls:" "${found[@]}"
  exit 1
fi
echo "ok: none of ${unused[*]} in $1"
