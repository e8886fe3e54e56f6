#!/usr/bin/env bash
# Builds the door and runs every test: unit tests against the fake platform
# and end-to-end tests of the real binary. Arguments go to ctest.
#   scripts/test.sh                 release build in build/, all tests
#   scripts/test.sh -L unit         the unit tests only (labels: unit, e2e,
#                                   soak, fuzz, gluster, tmux, realplatform,
#                                   build)
#   scripts/test.sh -R 'e2e\.Menu'  the tests whose names match
#   BUILD_DIR=x CMAKE_ARGS=... scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Installs only what is missing; with everything present it changes nothing.
bash scripts/deps.sh test
build=${BUILD_DIR:-build}
# Every test is built: a missing test library fails the configure here
# instead of leaving its tests out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=ON -DKV_TESTS_REQUIRED=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
# A configure that left a kind of test out (a library it did not find, a
# glob that matched nothing) must not pass as green: every label that
# should have tests has some. The libc check is not built with the
# sanitizers; the GlusterFS test runs only as root.
labels="e2e soak unit fuzz realplatform tmux"
grep -q '^KV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" || labels="$labels build"
[ "$(id -u)" -eq 0 ] && labels="$labels gluster"
for label in $labels; do
  n=$(ctest --test-dir "$build" -N -L "^$label\$" | sed -n 's/^Total Tests: //p')
  if [ "${n:-0}" -eq 0 ]; then
    echo "$0: no tests labelled $label in $build" >&2
    exit 1
  fi
done
ctest --test-dir "$build" --output-on-failure "$@"
