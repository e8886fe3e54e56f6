#!/usr/bin/env bash
# Nodes on two machines sharing one BBS tree, on a real distributed file
# system: starts a glusterd of its own (state, sockets and logs in a scratch
# directory, listening on 127.0.0.1 only), makes a one-brick volume and a
# replica 3 volume (three bricks, as three servers would be), mounts each
# twice through FUSE (two clients, as two BBS machines would be) and runs
#   - the multinode and sharing tests with their trees on mount A,
#   - the two-mount tests (share modes, record locks, creating opens),
#   - real doors on mount A and mount B of one tree,
#   - the 16-door soak split between the mounts, when it is built,
# the last three on both volumes; on the replica the soak runs twice more:
# once as it is, once with a brick killed in the middle and started again.
#   run.sh UNIT_MULTINODE UNIT_HOST E2E GLUSTER_TWOMOUNTS GLUSTER_DOORS [SOAK]
# Exits 77 (skipped) with one line when it cannot run here. Everything it
# started it stops by process id on every way out, never by name.
set -uo pipefail

skip() { echo "gluster: skipped: $*"; exit 77; }

[ $# -ge 5 ] || { echo "usage: $0 UNIT_MULTINODE UNIT_HOST E2E GLUSTER_TWOMOUNTS GLUSTER_DOORS [SOAK]" >&2; exit 2; }
multinode=$1 sharing=$2 e2e=$3 twomounts=$4 doors=$5 soak=${6:-}

[ "$EUID" -eq 0 ] || skip "needs root to run glusterd and mount through FUSE"
for tool in glusterd gluster glusterfs; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps.sh test installs GlusterFS)"
done
[ -c /dev/fuse ] && [ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse is absent or not usable"
[ -d /var/lib/glusterd/groups ] && [ -d /var/lib/glusterd/hooks ] || skip "/var/lib/glusterd has no groups/ and hooks/"
# The CLI will not take localhost or 127.0.0.1 as a brick host: it needs a
# name, and only one that leads back here keeps everything on loopback.
host=$(hostname)
addrs=$(getent ahosts "$host" | awk '{print $1}' | sort -u)
[ -n "$addrs" ] && ! grep -qv '^127\.' <<<"$addrs" ||
  skip "host name $host does not resolve to 127.0.0.1 only"

# Short paths: the drop file gives the door its directories in 40 bytes.
work=$(mktemp -d /tmp/kvg.XXXXXX) || exit 1
volume="kv$(basename "$work" | tr -dc 'A-Za-z0-9')"
rvolume="${volume}r"
glusterd_pid=
brick_pids=()
client_pids=()
mounts=()
created=0

stop_pid() {   # pid: TERM, a bounded wait, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  for i in $(seq 20); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
}

cli() { timeout 30 gluster --mode=script --glusterd-sock="$work/run/glusterd.socket" --log-file="$work/log/cli.log" "$@"; }

cleanup() {
  trap '' INT TERM HUP
  local m p
  for m in "${mounts[@]}"; do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
  done
  for p in "${client_pids[@]}"; do stop_pid "$p"; done
  if [ "$created" -ge 1 ] && [ -n "$glusterd_pid" ] && kill -0 "$glusterd_pid" 2>/dev/null; then
    cli volume stop "$volume" force >/dev/null 2>&1
    [ "$created" -ge 2 ] && cli volume stop "$rvolume" force >/dev/null 2>&1
  fi
  # Bricks started again by the fault run have pids of their own; the
  # replica's self-heal daemon has one too.
  for p in "${brick_pids[@]}" $(cat "$work"/run/vols/*/*.pid "$work"/run/shd/*/*.pid 2>/dev/null); do
    stop_pid "$p"
  done
  [ -n "$glusterd_pid" ] && stop_pid "$glusterd_pid"
  # glusterd puts the bricks' logs under /var/log whatever its own settings.
  for b in brick r1 r2 r3; do
    rm -f "/var/log/glusterfs/bricks/$(echo "${work#/}/$b" | tr / -).log"
  done
  # Keep the scratch tree if a mount would not go: never delete through it.
  for m in "${mounts[@]}"; do
    mountpoint -q "$m" && { echo "gluster: $m is still mounted; left $work"; return; }
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

mkdir -p "$work/wd" "$work/run" "$work/log" "$work/brick" "$work/r1" "$work/r2" "$work/r3" \
  "$work/a" "$work/b" "$work/ra" "$work/rb" || exit 1
cp -r /var/lib/glusterd/groups /var/lib/glusterd/hooks "$work/wd/" || exit 1

port=24007
port_ours() { ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$glusterd_pid,"; }

# A brick fetches its volume file from port 24007 whatever glusterd listens
# on, so one glusterd at a time: a second run of this test waits for the
# first, and a glusterd not ours on the port is left alone.
exec 9>/run/lock/kvnotes-gluster.lock 2>/dev/null || exec 9>/tmp/kvnotes-gluster.lock
flock -w 200 9 || skip "another run of this test held the GlusterFS port for 200 s"
if ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
  skip "port $port is taken by a glusterd or program not started by this test"
fi

cat >"$work/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work/wd
    option run-directory $work/run
    option glusterd-sockfile $work/run/glusterd.socket
    option transport-type socket
    option transport.address-family inet
    option transport.socket.bind-address 127.0.0.1
    option transport.socket.listen-port $port
    option base-port 49400
    option max-port 49415
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
glusterd -N -f "$work/glusterd.vol" -l "$work/log/glusterd.log" </dev/null >/dev/null 2>&1 9>&- &
glusterd_pid=$!
for i in $(seq 100); do
  kill -0 "$glusterd_pid" 2>/dev/null || break
  # Taken in the meantime: glusterd would only go on trying to bind.
  grep -q 'Address already in use' "$work/log/glusterd.log" 2>/dev/null && break
  port_ours && cli volume info >/dev/null 2>&1 && break
  sleep 0.1
done
port_ours && cli volume info >/dev/null 2>&1 ||
  { echo "gluster: glusterd would not start on 127.0.0.1:$port"; tail -n 5 "$work/log/glusterd.log"; exit 1; }

cli volume create "$volume" "$host:$work/brick" force >/dev/null || { echo "gluster: volume create failed"; exit 1; }
created=1
# Three copies, as a sysop whose nodes run on several machines keeps them:
# any one server can go and nothing is lost.
cli volume create "$rvolume" replica 3 "$host:$work/r1" "$host:$work/r2" "$host:$work/r3" force >/dev/null ||
  { echo "gluster: replica 3 volume create failed"; exit 1; }
created=2
# Nodes on other machines see each other's records only without the
# client-side caches: with them a node reads a stale copy of a record under
# its lock and writes it back over another node's change.
for v in "$volume" "$rvolume"; do
  cli volume set "$v" \
    performance.write-behind off performance.flush-behind off performance.read-ahead off \
    performance.readdir-ahead off performance.io-cache off performance.open-behind off \
    performance.quick-read off performance.nl-cache off performance.stat-prefetch off \
    performance.client-io-threads off performance.parallel-readdir off \
    performance.cache-invalidation off performance.md-cache-statfs off \
    performance.nfs.write-behind off performance.strict-o-direct on >/dev/null ||
    { echo "gluster: volume set of the performance options on $v failed"; exit 1; }
done
# A write needs two of the three copies (the default for replica 3, set so
# it is seen); a brick that stops answering is given up after 10 s, not the
# 42 s of the default; and no client keeps the replication lock of a file
# after its write: with that eager lock a write through one mount waits
# for ever on the other mount's lock while the other waits for its record
# lock (docs/multimachine.md).
cli volume set "$rvolume" cluster.quorum-type auto network.ping-timeout 10 cluster.eager-lock off >/dev/null ||
  { echo "gluster: volume set of the replica options failed"; exit 1; }
for v in "$volume" "$rvolume"; do
  cli volume start "$v" >/dev/null || { echo "gluster: volume start of $v failed"; exit 1; }
done
brick_pids=($(cat "$work"/run/vols/*/*.pid 2>/dev/null))
# The pid of the replica's brick on directory $1.
brickpid() { cat "$work/run/vols/$rvolume/$host-$(echo "${work#/}/$1" | tr / -).pid" 2>/dev/null; }

# The kernel's page and lookup caches would keep copies too.
mount_volume() {   # volume mountpoint
  glusterfs -N --volfile-server=127.0.0.1 --volfile-server-port="$port" --volfile-id="$1" \
    --direct-io-mode=enable --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 \
    -l "$work/log/client-$(basename "$2").log" "$2" </dev/null >/dev/null 2>&1 9>&- &
  client_pids+=($!)
  mounts+=("$2")
}
mount_volume "$volume" "$work/a"
mount_volume "$volume" "$work/b"
mount_volume "$rvolume" "$work/ra"
mount_volume "$rvolume" "$work/rb"
allmounted() {
  local m
  for m in "${mounts[@]}"; do mountpoint -q "$m" || return 1; done
}
for i in $(seq 100); do
  allmounted && break
  sleep 0.1
done
allmounted || { echo "gluster: mount of $volume or $rvolume failed"; exit 1; }

# Everything of ours listens on loopback only.
ours=$(IFS='|'; echo "$glusterd_pid|${brick_pids[*]}")
if ss -Hltnp 2>/dev/null | grep -E "pid=($ours)," | awk '{print $4}' | grep -qv '^127\.0\.0\.1:'; then
  echo "gluster: glusterd or its bricks listen beyond 127.0.0.1"
  ss -Hltnp | grep -E "pid=($ours),"
  exit 1
fi
echo "gluster: volume $volume (glusterfs $(glusterfs --version | head -1 | awk '{print $2}')), glusterd pid $glusterd_pid on 127.0.0.1:$port, mounts $work/a and $work/b; replica 3 volume $rvolume, mounts $work/ra and $work/rb"

failed=0
run() {
  local name=$1
  shift
  local t0=$SECONDS
  timeout 150 "$@" >"$work/out.txt" 2>&1
  local rc=$?
  local summary
  summary=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) +\]|^soak:|^cross-machine:|^two mounts:|^calls |^dialogues |^record errors |^nothing lost' "$work/out.txt" |
            grep -v '^\[  FAILED  \] [A-Za-z]' | tr '\n' ' ')
  echo "gluster: $name: exit $rc in $((SECONDS - t0)) s: $summary"
  if [ "$rc" -ne 0 ]; then
    failed=1
    cat "$work/out.txt"
  fi
}

mkdir -p "$work/a/two"
export KV_TEST_TMPDIR="$work/a"
run "record locks, flag updates, node and user messages, soak" \
  "$multinode" --gtest_filter='NodeRecordTest.*:MessagesTest.*:SoakTest.*:UserNameTest.*'
run "share modes and sharedopen conflicts" "$sharing" --gtest_filter='SharedOpenTest.*'
run "two doors talking" "$e2e" --gtest_filter='Multinode.*'
unset KV_TEST_TMPDIR
KV_GLUSTER_A="$work/a/two" KV_GLUSTER_B="$work/b/two" run "two mounts, two clients" "$twomounts"
KV_GLUSTER_A="$work/a" KV_GLUSTER_B="$work/b" run "doors on two machines" "$doors"
if [ -n "$soak" ]; then
  KV_TEST_TMPDIR="$work/a" run "16-door soak, doors split between the mounts" "$soak" --seconds 20 --mirror "$work/b"
fi

# The same on the replica 3 volume.
mkdir -p "$work/ra/two"
KV_GLUSTER_A="$work/ra/two" KV_GLUSTER_B="$work/rb/two" run "replica 3: two mounts, two clients" "$twomounts"
KV_GLUSTER_A="$work/ra" KV_GLUSTER_B="$work/rb" run "replica 3: doors on two machines" "$doors"
if [ -n "$soak" ]; then
  # Without a fault no caller may see a record error: a slower lock round
  # trip is waited for. With one brick killed and started again the same.
  noerrors() {
    grep -q '^record errors shown 0;' "$work/out.txt" && return 0
    echo "gluster: $1: callers saw record errors"
    failed=1
  }
  KV_TEST_TMPDIR="$work/ra" run "replica 3: 16-door soak" "$soak" --seconds 20 --mirror "$work/rb"
  noerrors "replica 3 soak"
  (
    sleep 7
    pid=$(brickpid r2)
    kill -KILL "$pid" 2>/dev/null && echo "gluster: brick r2 (pid $pid) killed"
    sleep 8
    cli volume start "$rvolume" force >/dev/null && echo "gluster: brick r2 started again (pid $(brickpid r2))" ||
      echo "gluster: brick r2 would not start again"
  ) 9>&- &
  fault=$!
  KV_TEST_TMPDIR="$work/ra" run "replica 3: 16-door soak, brick r2 killed at 7 s and started at 15 s" \
    "$soak" --seconds 20 --mirror "$work/rb"
  wait "$fault"
  noerrors "replica 3 soak with a brick killed"
  cli volume status "$rvolume" 2>/dev/null | grep -q "^Brick $host:$work/r2 .* Y " ||
    { echo "gluster: brick r2 is not back"; failed=1; }
fi

if [ "$failed" -eq 0 ]; then echo "gluster: all passed"; else echo "gluster: FAILED"; fi
exit "$failed"
