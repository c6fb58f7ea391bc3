#!/bin/bash
# selftest_gui -stress in a sandbox with the server: the default
# configuration (the built-in map's first stream, made small and put where
# the program finds it) is reported, started and run.
set -u
bin="$1"
root="$(mktemp -d /tmp/menu-stress-e2e.XXXXXX)" || exit 1
out="$root/gui.out"
mkdir -p "$root/tmp" || exit 1
# The built-in map's first stream, made small.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -f lavfi -i sine=frequency=440:sample_rate=48000 \
    -t 1 -c:v mpeg2video -c:a mp2 -streamid 0:420 -streamid 1:421 -f mpegts \
    "$root/tmp/BlueSD_01A4_01A5.ts" || exit 1
"$bin/bistbox" --root "$root" start >/dev/null || exit 1
trap '"$bin/bistbox" --root "$root" stop' EXIT
"$bin/bistbox" --root "$root" exec "$bin/selftest_gui" -stress >"$out" 2>&1 &

fail() {
    echo "$1"
    cat "$out"
    exit 1
}

# The run either reaches the end of its first pass and goes on until the
# program is told to quit, or a stream that does not start ends it at once:
# then the failure is in the error log and the program shuts down by itself.
tries=0
until grep -q "Stress test: end of first loop" "$out"; do
    tries=$((tries + 1))
    [ $tries -gt 1200 ] && fail "no end of the first loop in:"
    if grep -q "selftest_gui: terminated" "$out"; then
        grep -q "Stress test configuration:" "$out" || fail "no configuration report in:"
        grep -q ",(5C32),\|,(5C20)," "$root/tmp/bistlog/gui_error.log" || fail "a run that ended without a start failure:"
        exit 0
    fi
    sleep 0.1
done
grep -q "Stress test configuration:" "$out" || fail "no configuration report in:"
grep -q "Name:                       Service" "$out" || fail "not the built-in map in:"

gui="$("$bin/bistbox" --root "$root" exec pgrep -n selftest_gui)"
[ -n "$gui" ] || fail "no selftest_gui in the box"
"$bin/bistbox" --root "$root" exec kill -QUIT "$gui"
tries=0
until grep -q "selftest_gui: closing" "$out"; do
    tries=$((tries + 1))
    [ $tries -gt 300 ] && fail "selftest_gui does not quit:"
    sleep 0.1
done
exit 0
