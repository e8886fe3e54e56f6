#!/usr/bin/env bash
# Builds the door alone, installs it into a scratch prefix, builds the
# Debian package and has lintian judge it, unpacks the package into a
# scratch root and renders its manual page. The installed and the unpacked
# binary each print their usage and run one whole call on a throwaway BBS
# tree made from the sample bulletins they came with.
#
#   scripts/package-check.sh             door build in build-pkg/
#   BUILD_DIR=x CMAKE_ARGS=... scripts/package-check.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh test
build=${BUILD_DIR:-build-pkg}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package-check: $*" >&2; exit 1; }

# The usage text, then a caller who answers Yes, sees the menu and quits:
# the door ends with 0 and leaves the caller's read mark.
runcall() {
  local bin=$1 samples=$2 tree=$3 rc=0
  "$bin" '/?' 2>"$tree.usage" || rc=$?
  [ "$rc" -eq 0 ] || fail "$bin /? ended with $rc"
  grep -q 'Usage: KVNOTES \[options\]' "$tree.usage" || fail "$bin /? printed no usage"
  bash scripts/bbs-tree.sh "$tree" "$samples"
  # The keys wait out the RIP probe's half second.
  (cd "$tree/bbs" &&
    { sleep 1.5; printf Y; sleep 0.5; printf Q; sleep 0.5; } |
    SBBSNODE="$tree/node1/" "$bin" 2>"$tree/call.out") || rc=$?
  [ "$rc" -eq 0 ] || fail "the call with $bin ended with $rc"
  grep -q 'New Bulletins: .*1, 2, 3, 4, 5, 6' "$tree/call.out" || fail "$bin showed no menu line"
  if [ "$(head -c 11 "$tree/bbs/KVNOTES.USR" 2>/dev/null)" != "Demo Caller" ] ||
     [ "$(wc -c <"$tree/bbs/KVNOTES.USR")" -ne 29 ]; then
    fail "$bin left no read mark"
  fi
  echo "   $bin: usage and a whole call, read mark written"
}

echo "== door build, no tests"
# The package carries the static door: it starts without the dynamic loader.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_EXTRAS=OFF -DKV_STATIC=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

echo "== install into a scratch prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/kvnotes share/man/man1/kvnotes.1.gz share/kvnotes/KVNOTES.LST share/kvnotes/BULLETIN.ANS \
         share/kvnotes/art/BURPS.ANS share/doc/kvnotes/copyright; do
  [ -e "$work/prefix/$f" ] || fail "the install has no $f"
done
runcall "$work/prefix/bin/kvnotes" "$work/prefix/share/kvnotes" "$work/installed"

echo "== Debian package"
(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kvnotes_*.deb)
dpkg-deb -f "$deb" Package Version Architecture Depends
version=$(dpkg-deb -f "$deb" Version)
banner=$("$work/prefix/bin/kvnotes" '/?' 2>&1 >/dev/null | tr -d '\r' | sed -n 's/^Korvel Bulletins v\([^/ ]*\)\/.*/\1/p')
[ "$banner" = "$version" ] || fail "the package is version $version, the door's banner says ${banner:-nothing}"
echo "   package version $version, as the door's banner says"
echo "== lintian $(basename "$deb")"
lintian --fail-on error "$deb" || fail "lintian found errors"
echo "   lintian: no errors"

echo "== unpacked package"
dpkg-deb -x "$deb" "$work/root"
runcall "$work/root/usr/bin/kvnotes" "$work/root/usr/share/kvnotes" "$work/unpacked"

echo "== manual page"
page="$work/root/usr/share/man/man1/kvnotes.1.gz"
warn=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/man.txt") || fail "man -l failed: $warn"
[ -z "$warn" ] || fail "man -l warns: $warn"
for section in SYNOPSIS OPTIONS ENVIRONMENT FILES "LIST FILE" VARIANTS "CONTROL CODES" "NODE MESSAGES" \
               "EXIT STATUS" EXAMPLES; do
  grep -q "^$section" "$work/man.txt" || fail "the manual page has no $section section"
done
sed -n '1,12p' "$work/man.txt"
echo "   ... $(wc -l <"$work/man.txt") lines rendered"
echo "package-check: install, package, lintian, unpacked binary and manual page all fine"
