#!/usr/bin/env bash
# Runs the multinode tests with their throwaway trees on a GlusterFS volume
# mounted through FUSE on this machine, and the two-mount lock test across
# two mounts of it (two clients, as two BBS machines would be).
#   run.sh UNIT_MULTINODE UNIT_CONTEXT E2E GLUSTER_TWOMOUNTS
# Exits 77 (skipped) when it cannot run here. Cleans up on every exit: the
# mounts, the volume, its brick, and glusterd if this script started it.
set -uo pipefail

skip() { echo "gluster: skipped: $*"; exit 77; }

[ $# -eq 4 ] || { echo "usage: $0 UNIT_MULTINODE UNIT_CONTEXT E2E GLUSTER_TWOMOUNTS" >&2; exit 2; }
multinode=$1 context=$2 e2e=$3 twomounts=$4

[ "$EUID" -eq 0 ] || skip "needs root to run glusterd and mount"
for tool in glusterd gluster mount.glusterfs; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -c /dev/fuse ] || skip "/dev/fuse is absent"

# Short paths: the drop file gives the door its directories in 40 bytes.
work=$(mktemp -d /tmp/kvg.XXXXXX) || exit 1
volume="$(basename "$work" | tr -dc 'A-Za-z0-9')$$"
started_glusterd=0
created=0
mounts=()

cleanup() {
  local m
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  if [ "$created" -eq 1 ]; then
    timeout 30 gluster --mode=script volume stop "$volume" force >/dev/null 2>&1
    timeout 30 gluster --mode=script volume delete "$volume" >/dev/null 2>&1
  fi
  if [ "$started_glusterd" -eq 1 ] && [ -s "$work/glusterd.pid" ]; then
    local pid
    pid=$(cat "$work/glusterd.pid")
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

gluster_ready() { timeout 10 gluster --mode=script volume info >/dev/null 2>&1; }

if ! gluster_ready; then
  glusterd -p "$work/glusterd.pid" || skip "glusterd would not start"
  started_glusterd=1
  for _ in $(seq 30); do gluster_ready && break; sleep 1; done
  gluster_ready || { echo "gluster: glusterd did not answer within 30 s"; exit 1; }
fi

mkdir -p "$work/brick" "$work/a" "$work/b"
timeout 60 gluster --mode=script volume create "$volume" "$(hostname):$work/brick" force >/dev/null ||
  { echo "gluster: volume create failed"; exit 1; }
created=1
# Nodes on other machines see each other's records only without the
# client-side caches: with them, a node reads its stale copy of a record
# under a lock and writes it back over another node's change.
for option in performance.io-cache performance.read-ahead performance.quick-read \
              performance.write-behind performance.stat-prefetch performance.open-behind; do
  timeout 30 gluster --mode=script volume set "$volume" "$option" off >/dev/null ||
    { echo "gluster: volume set $option off failed"; exit 1; }
done
timeout 60 gluster --mode=script volume start "$volume" >/dev/null || { echo "gluster: volume start failed"; exit 1; }
# The kernel's page cache would keep a copy of a file held open, too.
for m in "$work/a" "$work/b"; do
  timeout 60 mount -t glusterfs -o direct-io-mode=enable "$(hostname):/$volume" "$m" ||
    { echo "gluster: mount of $volume on $m failed"; exit 1; }
  mounts+=("$m")
done
mkdir -p "$work/a/two"
echo "gluster: volume $volume (glusterfs $(gluster --version | head -1 | awk '{print $2}')) on $work/a and $work/b"

failed=0
run() {
  local name=$1
  shift
  local t0=$SECONDS
  timeout 150 "$@" >"$work/out.txt" 2>&1
  local rc=$?
  local summary
  summary=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) +\]|^soak:' "$work/out.txt" | grep -v '^\[  FAILED  \] [A-Za-z]' | tr '\n' ' ')
  echo "gluster: $name: exit $rc in $((SECONDS - t0)) s: $summary"
  if [ "$rc" -ne 0 ]; then
    failed=1
    cat "$work/out.txt"
  fi
}

export KV_TEST_TMPDIR="$work/a"
run "record locks, flag updates, node and user messages, soak" \
  "$multinode" --gtest_filter='NodeRecordTest.*:MessagesTest.*:SoakTest.*:UserNameTest.*'
run "share modes and nopen conflicts" "$context" --gtest_filter='NopenTest.*'
run "two doors talking" "$e2e" --gtest_filter='Multinode.*'
unset KV_TEST_TMPDIR
KV_GLUSTER_A="$work/a/two" KV_GLUSTER_B="$work/b/two" run "two mounts, two clients" "$twomounts"

if [ "$failed" -eq 0 ]; then echo "gluster: all passed"; else echo "gluster: FAILED"; fi
exit "$failed"
