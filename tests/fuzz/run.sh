#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and both sanitizers in
# BUILD_DIR/fuzz, then runs each one for a bounded number of inputs from its
# seed corpus (every *_fuzz.cpp here, with its seeds in corpus/NAME/).
# Exits 1 on any crash, leak, sanitizer report or hang, or a target without
# seeds, and 77 (skipped) when clang++ or its fuzzer runtime is missing.
#   tests/fuzz/run.sh BUILD_DIR
#   FUZZ_SCALE=20 tests/fuzz/run.sh BUILD_DIR     twenty times the runs
set -uo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$1" || exit 1
out=$(cd "$1" && pwd)/fuzz
scale=${FUZZ_SCALE:-1}
case $scale in '' | *[!0-9]* | 0) echo "FUZZ_SCALE must be a positive whole number" >&2; exit 2 ;; esac

# The targets are the *_fuzz.cpp files, as CMake builds them; each needs
# its seed folder corpus/NAME. Runs per target, sized so that all of them
# take well under two minutes; a target not named here gets the default.
default_runs=10000
declare -A runs_of=(
    [loader]=8000 [door32]=8000 [doorsys]=8000 [dorinfo]=8000
    [output]=60000 [editline]=150000 [nodestatus]=12000 [messages]=20000
    [catalog]=15000 [marks]=6000 [choice]=100000 [telnet]=200000
)
targets=()
for src in "$here"/*_fuzz.cpp; do
    name=${src##*/}
    targets+=("${name%_fuzz.cpp}")
done
bad=0
for name in "${targets[@]}"; do
    if ! compgen -G "$here/corpus/$name/*" >/dev/null; then
        echo "FAIL: fuzz target $name has no seeds in tests/fuzz/corpus/$name/"
        bad=1
    fi
done
for dir in "$here"/corpus/*/; do
    name=$(basename "$dir")
    [ -f "$here/${name}_fuzz.cpp" ] || { echo "FAIL: corpus/$name/ belongs to no ${name}_fuzz.cpp"; bad=1; }
done
for name in "${!runs_of[@]}"; do
    [ -f "$here/${name}_fuzz.cpp" ] || { echo "FAIL: run.sh sizes $name, which is no target"; bad=1; }
done
[ ${#targets[@]} -gt 0 ] || { echo "FAIL: no *_fuzz.cpp in $here"; bad=1; }
[ $bad -eq 0 ] || exit 1

cxx=${FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "SKIP: $cxx not found (scripts/deps.sh installs clang)"
    exit 77
fi
mkdir -p "$out"
probe=$out/probe
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe.cpp" -o "$probe" >"$probe.log" 2>&1; then
    echo "SKIP: $cxx cannot build with -fsanitize=fuzzer,address,undefined (fuzzer runtime missing?)"
    sed 's/^/  /' "$probe.log" | head -5
    exit 77
fi

if ! cmake -S "$here" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" >"$out/configure.log" 2>&1; then
    cat "$out/configure.log"
    echo "FAIL: configuring the fuzz build"
    exit 1
fi
if ! cmake --build "$out" -j"$(nproc)" >"$out/build.log" 2>&1; then
    cat "$out/build.log"
    echo "FAIL: building the fuzz targets"
    exit 1
fi

# The targets' throwaway directories; a crash leaves its tree here.
export KV_TEST_TMPDIR=$out/tmp
rm -rf "$KV_TEST_TMPDIR"
rm -rf "$out/artifacts"
mkdir -p "$KV_TEST_TMPDIR" "$out/artifacts"
export UBSAN_OPTIONS=print_stacktrace=1
failed=0
for name in "${targets[@]}"; do
    runs=$(( ${runs_of[$name]:-$default_runs} * scale ))
    if [ ! -x "$out/fuzz_$name" ]; then
        failed=1
        echo "fuzz_$name: FAILED: the build made no fuzz_$name"
        continue
    fi
    # New inputs go to a fresh work corpus; the committed seeds stay as they are.
    work=$out/work/$name
    rm -rf "$work"
    mkdir -p "$work"
    log=$out/$name.log
    start=$SECONDS
    "$out/fuzz_$name" -runs="$runs" -timeout=10 -error_exitcode=1 -timeout_exitcode=1 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
        "$work" "$here/corpus/$name" >"$log" 2>&1
    rc=$?
    took=$((SECONDS - start))
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    if [ $rc -eq 0 ] && grep -q 'DONE' "$log"; then
        echo "fuzz_$name: ok, $runs runs in ${took}s ($cov)"
    else
        failed=1
        echo "fuzz_$name: FAILED (status $rc) after ${took}s; log $log"
        grep -E -A40 'ERROR: |check failed|runtime error' "$log" | head -60 | sed 's/^/  /'
        ls "$out/artifacts/$name-"* 2>/dev/null | sed 's/^/  reproducer: /'
    fi
done
exit $failed
