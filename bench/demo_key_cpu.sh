#!/usr/bin/env bash
# The CPU the client application spends on a key of the run script's demo,
# on the running simulated box: presses and releases N keys (right and left
# in turn, so the highlight stays on the row), each after the demo server
# has drawn the frame of the one before, and divides the client's CPU time
# (user and system, all its threads) by the keys. Beside it, the client's
# CPU over an idle stretch as long as the keys took, which is what it would
# have spent without them.
#
#   bench/demo_key_cpu.sh [keys] [box root] [bin folder]
#
# The box must be up (scripts/run.sh, past its first screen); the defaults
# are 60 keys, box/ and build/run/bin.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
keys=${1:-60}
root=$(cd "${2:-$top/box}" && pwd)
bin=${3:-$top/build/run/bin}
log="$root/logs/rui_test_server.log"

pid=
for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null || true)
    if [ "${exe##*/}" = pavo ] &&
        tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q "^$root/opt/pavo/"; then
        pid=${p#/proc/}
    fi
done
[ -n "$pid" ] || { echo "no client application of the box under $root" >&2; exit 1; }
grep -q '"drawn"' "$log" || { echo "the demo has not drawn its first screen yet" >&2; exit 1; }

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
now() { date +%s.%N; }
drawn() { grep -c '"drawn"' "$log"; }

# Waits until the demo has drawn more than the frames given (10 s at most).
wait_drawn() {
    local before=$1
    for _ in $(seq 1000); do
        [ "$(drawn)" -gt "$before" ] && return 0
        sleep 0.01
    done
    echo "no frame drawn for a key within 10 s" >&2
    exit 1
}

c0=$(cpu) t0=$(now)
for i in $(seq "$keys"); do
    code=0xE103
    [ $((i % 2)) -eq 0 ] && code=0xE102
    before=$(drawn)
    "$bin/cdictl" --root "$root" key userinputremote0 $code press >/dev/null
    "$bin/cdictl" --root "$root" key userinputremote0 $code release >/dev/null
    wait_drawn "$before"
done
c1=$(cpu) t1=$(now)
wall=$(echo "$t1 - $t0" | bc -l)
sleep "$wall"
c2=$(cpu)
awk -v k="$keys" -v hz="$ticks" -v busy=$((c1 - c0)) -v idle=$((c2 - c1)) -v wall="$wall" 'BEGIN {
    printf "%d keys in %.1f s: pavo CPU %.1f ms per key (%.1f ms idle over as long; %.1f ms per key beyond idle)\n",
        k, wall, busy * 1000 / hz / k, idle * 1000 / hz, (busy - idle) * 1000 / hz / k
}'
