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
ctest --test-dir "$build" --output-on-failure "$@"
