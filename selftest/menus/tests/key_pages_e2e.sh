#!/bin/bash
# The IR remote test of selftest_gui in a sandbox with the server: the
# operator walks to the page with the remote, runs the test, presses
# nothing, and the program's step clock decides when it times out.
set -u
bin="$1"
root="$(mktemp -d /tmp/menu-keys-e2e.XXXXXX)" || exit 1
out="$root/gui.out"
log="$root/tmp/bistlog/gui_error.log"
"$bin/bistbox" --root "$root" start >/dev/null || exit 1
trap '"$bin/bistbox" --root "$root" stop' EXIT
"$bin/bistbox" --root "$root" exec "$bin/selftest_gui" >"$out" 2>&1 &
program=$!

fail() {
    echo "$1"
    cat "$out"
    exit 1
}

# Waits for a line of the program's output, until the program has ended
# (one more look at what it said last); the bound only stops a hang.
waitFor() {
    local deadline=$((SECONDS + 180)) ended=0
    until grep -q -- "$1" "$out"; do
        [ $ended = 1 ] && fail "no \"$1\" (the program ended) in:"
        [ $SECONDS -ge $deadline ] && fail "no \"$1\" (not within 180 s) in:"
        kill -0 $program 2>/dev/null || ended=1
        sleep 0.1
    done
}

cdictl() {
    "$bin/bistbox" --root "$root" exec cdictl --root "$root" "$@"
}

# One key at a time: keys queued together act as one.
press() {
    local code
    for code in "$@"; do
        cdictl --pid 2 key userinputremote0 "$code" press
        cdictl --pid 2 key userinputremote0 "$code" release
        sleep 0.5
    done
}

select_key=0xE001
down_key=0xE101

waitFor "selftest_gui: Waiting for keys"
gui="$("$bin/bistbox" --root "$root" exec pgrep -n selftest_gui)"
[ -n "$gui" ] || fail "no selftest_gui in the box"
cdictl --pid "$gui" step on >/dev/null || fail "no step clock"

press $down_key $select_key
waitFor "GUI_MNU_Advanced.xml open"
press $down_key $down_key $select_key
waitFor "GUI_MNU_Interactive.xml open"
press $down_key $down_key $down_key $down_key $down_key $select_key
waitFor "GUI_MNU_KeyIR.xml open"
press $select_key   # Run Test

cdictl --pid "$gui" advance 9000 >/dev/null
sleep 1
# The main page may have logged commands this server lacks: only the
# key wait's own line counts.
grep -q "(3811)" "$log" 2>/dev/null && fail "timed out before ten seconds"
tries=0
until grep -q "(3811),(0004) Operation timeout,1," "$log" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -gt 100 ] && fail "no time-out in the error log"
    cdictl --pid "$gui" advance 500 >/dev/null
    sleep 0.2
done
waitFor "G38-0 IR Remote Control Test, (3811), (0004) Operation timeout, count=1"
exit 0
