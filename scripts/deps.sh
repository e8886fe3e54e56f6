#!/usr/bin/env bash
# Installs the Debian packages the build needs (with "test", what the tests
# and the package check need; with "picture", what scripts/picture.sh needs).
# Does nothing for packages already present.
set -euo pipefail

pkgs=(cmake g++ make)
if [ "${1:-}" = "test" ]; then
  pkgs+=(libgtest-dev pkg-config libvterm-dev tmux clang libclang-rt-14-dev glusterfs-server glusterfs-client
         dpkg-dev file lintian man-db faketime libfaketime)
fi
# The README picture (scripts/picture.sh).
if [ "${1:-}" = "picture" ]; then
  pkgs+=(ansilove)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq || true
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
  echo "Please install: ${missing[*]}" >&2
  exit 1
fi
