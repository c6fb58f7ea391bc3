#!/usr/bin/env bash
# What the run's supervision costs while the box waits for its user: a box
# stopped in standby is started again (scripts/run.sh with PAVO_BIN), and
# once the run says it waits for Power, the supervisor (run.sh's process)
# is watched for SECONDS twice: first its processor time with that of the
# children it has reaped, from /proc/PID/stat; then the processes it, and
# anything it starts meanwhile, start, counted by strace on it (apart, as a
# tracer's stops at each system call would count as its time). The run is
# then stopped.
#
#   bench/run_wait_cost.sh [SECONDS] [BIN]     (300 and build/run/bin unless given)
#
# The budget the supervision keeps: at most 1 process started a minute and at
# most 1 processor second in 5 minutes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
bin=$(realpath "${2:-$top/build/run/bin}")
command -v strace >/dev/null || { echo "run_wait_cost.sh: needs strace" >&2; exit 1; }
work=$(mktemp -d)
run=
cleanup() {
    if [ -n "$run" ] && kill -0 "$run" 2>/dev/null; then
        kill -TERM "$run"
        wait "$run" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/box/media/storage"
: >"$work/box/media/storage/standby"
PAVO_BIN=$bin PAVO_BOX_ROOT=$work/box bash "$top/scripts/run.sh" >"$work/out" 2>"$work/err" &
run=$!
for _ in $(seq 600); do
    grep -q "The box is in standby" "$work/out" && break
    kill -0 "$run" 2>/dev/null || { cat "$work/out" "$work/err" >&2; exit 1; }
    sleep 0.5
done
grep -q "The box is in standby" "$work/out" || { echo "the box did not come up in standby" >&2; exit 1; }
sleep 5   # the box settles into its low power

ticks=$(getconf CLK_TCK)
cpu() { awk '{ sub(/.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$run/stat"; }
before=$(cpu)
sleep "$seconds"
after=$(cpu)
timeout --signal=INT "$seconds" strace -f -qq -e trace=fork,vfork,clone,clone3 -e signal=none -p "$run" \
    -o "$work/forks" 2>/dev/null || true
# A new process is a clone without CLONE_THREAD, or a fork.
started=$(grep -E 'fork\(|clone3?\(' "$work/forks" | grep -vc 'CLONE_THREAD' || true)
awk -v ticks="$ticks" -v cpu=$((after - before)) -v started="$started" -v seconds="$seconds" 'BEGIN {
    printf "standby wait of %d s: %d processes started (%.2f a minute; budget 1), %.2f processor s (%.2f in 5 minutes; budget 1)\n",
        seconds, started, started * 60 / seconds, cpu / ticks, cpu / ticks * 300 / seconds
}'
grep -q "Stopped." "$work/out" && echo "the run stopped during the measurement" >&2 || true
