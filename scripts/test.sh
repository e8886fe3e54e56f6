#!/usr/bin/env bash
# Builds the door and runs every test: unit tests against the fake platform
# and end-to-end tests of the real binary.
#   scripts/test.sh                 release build in build/
#   BUILD_DIR=x CMAKE_ARGS=... scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh test
build=${BUILD_DIR:-build}
# Every test is built: a missing test library fails the configure here
# instead of leaving its tests out.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=ON -DKV_TESTS_REQUIRED=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure
