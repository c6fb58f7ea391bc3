#!/bin/bash
# selftest_gui -stress in a sandbox with the server: the default
# configuration (the built-in map's first stream, made small and put where
# the program finds it) is reported, started and run to the end of its
# first pass.
#
#   stress_e2e.sh BIN QRTGEN
set -u
bin="$1"
qrtgen="$2"
root="$(mktemp -d /tmp/menu-stress-e2e.XXXXXX)" || exit 1
# Until the box runs (its stop removes the root).
trap 'rm -rf "$root"' EXIT
out="$root/gui.out"
mkdir -p "$root/tmp" "$root/content" || exit 1
# The built-in map's first stream is in the operator's transport format
# (130-byte packets), its video on PID 0x1A4 and its audio on 0x1A5.
ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v mpeg2video -f mpeg2video \
    "$root/content/v.m2v" || exit 1
ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -c:a mp2 -f mp2 \
    "$root/content/a.mp2" || exit 1
python3 "$qrtgen" --video "$root/content/v.m2v" --audio "$root/content/a.mp2" --video-pid 0x1A4 \
    --audio-pid 0x1A5 --out "$root/tmp/BlueSD_01A4_01A5.ts" || exit 1
"$bin/bistbox" --root "$root" start >/dev/null || exit 1
trap '"$bin/bistbox" --root "$root" stop' EXIT
"$bin/bistbox" --root "$root" exec "$bin/selftest_gui" -stress >"$out" 2>&1 &
program=$!

fail() {
    echo "$1"
    cat "$out"
    exit 1
}

# Each wait ends when the program has ended (one more look at what it said
# last); its bound only stops a hang.
deadline=$((SECONDS + 180))
ended=0
until grep -q "Stress test: end of first loop" "$out"; do
    [ $SECONDS -ge $deadline ] && fail "no end of the first loop within 180 s in:"
    grep -q "selftest_gui: terminated" "$out" && fail "the run ended before the end of its first loop:"
    [ $ended = 1 ] && fail "the program ended before the end of its first loop:"
    kill -0 $program 2>/dev/null || ended=1
    sleep 0.1
done
grep -q "Stress test configuration:" "$out" || fail "no configuration report in:"
grep -q "Name:                       Service" "$out" || fail "not the built-in map in:"
if grep -q ",(5C32),\|,(5C20)," "$root/tmp/bistlog/gui_error.log"; then
    cat "$root/tmp/bistlog/gui_error.log"
    fail "the stream did not start:"
fi

gui="$("$bin/bistbox" --root "$root" exec pgrep -n selftest_gui)"
[ -n "$gui" ] || fail "no selftest_gui in the box"
"$bin/bistbox" --root "$root" exec kill -QUIT "$gui"
deadline=$((SECONDS + 180))
ended=0
until grep -q "selftest_gui: closing" "$out"; do
    [ $SECONDS -ge $deadline ] && fail "selftest_gui does not quit:"
    [ $ended = 1 ] && fail "selftest_gui ended without closing:"
    kill -0 $program 2>/dev/null || ended=1
    sleep 0.1
done
exit 0
