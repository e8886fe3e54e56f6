#!/usr/bin/env bash
# Long fuzzing runs: builds the targets as tests/fuzz/run.sh does, then runs
# every target (or the ones named) at once for SECONDS each, keeping what
# each finds in BUILD_DIR/fuzz/long/NAME between runs, so a later run goes
# on from there. Prints per target the inputs run, the coverage and the
# findings; a finding's input is in BUILD_DIR/fuzz/long/artifacts/.
#   scripts/fuzz-long.sh BUILD_DIR [SECONDS [TARGET...]]
#   scripts/fuzz-long.sh build 3600 marks catalog
# Exits 1 when any target found something.
set -uo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SECONDS [TARGET...]]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-600}
shift $(($# < 2 ? $# : 2))
case $seconds in '' | *[!0-9]* | 0) echo "SECONDS must be a positive whole number" >&2; exit 2 ;; esac

# One run of the bounded suite builds the targets (and proves the seeds).
FUZZ_SCALE=1 bash "$root/tests/fuzz/run.sh" "$build" >/dev/null
rc=$?
[ $rc -eq 77 ] && { echo "SKIP: no fuzzer toolchain"; exit 77; }
out=$(cd "$build" && pwd)/fuzz
if [ $rc -ne 0 ]; then
    echo "the bounded runs fail already; see tests/fuzz/run.sh $build"
    exit 1
fi

if [ $# -gt 0 ]; then
    targets=("$@")
else
    targets=()
    for f in "$out"/fuzz_*; do
        [ -x "$f" ] && targets+=("${f##*/fuzz_}")
    done
fi
long=$out/long
mkdir -p "$long/artifacts" "$long/tmp"
export KV_TEST_TMPDIR=$long/tmp
export UBSAN_OPTIONS=print_stacktrace=1

pids=()
for name in "${targets[@]}"; do
    [ -x "$out/fuzz_$name" ] || { echo "no target fuzz_$name" >&2; exit 2; }
    mkdir -p "$long/$name"
    "$out/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$long/artifacts/$name-" \
        "$long/$name" "$root/tests/fuzz/corpus/$name" >"$long/$name.log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

found=0
for name in "${targets[@]}"; do
    log=$long/$name.log
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    finds=$(ls "$long/artifacts/$name-"* 2>/dev/null | wc -l)
    [ "$finds" -gt 0 ] && found=1
    printf 'fuzz_%s: %s runs in %ss, %s, corpus %s inputs, findings %s\n' \
        "$name" "${runs:-?}" "$seconds" "${cov:-cov: ?}" "$(ls "$long/$name" | wc -l)" "$finds"
    ls "$long/artifacts/$name-"* 2>/dev/null | sed 's/^/  reproducer: /'
done
exit $found
