#!/usr/bin/env bash
# The door needs only the C library at run time: every shared library its
# ELF header names is libc (or libm), so no C++ runtime is looked up and
# bound at each of the host's many starts.
#   tests/build/needed.sh DOOR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DOOR" >&2; exit 2; }
command -v readelf >/dev/null || { echo "SKIP: no readelf"; exit 77; }
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
bad=$(grep -vxE 'libc\.so\.[0-9]+|libm\.so\.[0-9]+' <<<"$needed" || true)
if [ -n "$bad" ]; then
  echo "FAIL: $1 needs more than libc:" $bad
  exit 1
fi
echo "ok: $1 needs" ${needed:-nothing (static)}
