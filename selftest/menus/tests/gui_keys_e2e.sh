#!/bin/bash
# selftest_gui over the test documents against the server in a sandbox: keys
# pressed on the simulated remote reach the menus through the server.
# SELECT runs the first line's handler; DOWN then SELECT loads a document the
# program lacks, which falls back to the main one.
set -u
bin="$1"
root="$(mktemp -d /tmp/menu-e2e.XXXXXX)" || exit 1
out="$root/gui.out"
"$bin/bistbox" --root "$root" start >/dev/null || exit 1
trap '"$bin/bistbox" --root "$root" stop' EXIT
"$bin/bistbox" --root "$root" exec "$bin/selftest_gui_test_menus" >"$out" 2>&1 &
program=$!

# Waits for a line of the program's output, until the program has ended
# (one more look at what it said last); the bound only stops a hang.
waitFor() {
    local deadline=$((SECONDS + 180)) ended=0 why
    until grep -q -- "$1" "$out"; do
        why=
        [ $ended = 1 ] && why="the program ended"
        [ $SECONDS -ge $deadline ] && why="not within 180 s"
        if [ -n "$why" ]; then
            echo "no \"$1\" ($why) in:"
            cat "$out"
            exit 1
        fi
        kill -0 $program 2>/dev/null || ended=1
        sleep 0.1
    done
}

press() {
    local code
    for code in "$@"; do
        "$bin/bistbox" --root "$root" exec cdictl --root "$root" --pid 2 key userinputremote0 "$code" press
        "$bin/bistbox" --root "$root" exec cdictl --root "$root" --pid 2 key userinputremote0 "$code" release
    done
}

select_key=0xE001
down_key=0xE101

waitFor "selftest_gui: Waiting for keys"
press $select_key
waitFor 'onExecFirst on entry "first"'
press $down_key
sleep 0.5   # DOWN shows nothing yet: let it pass before SELECT
press $select_key
waitFor "no document GUI_MNU_Sub.xml"
[ "$(grep -c "GUI_MNU_Main.xml open, 13 entries" "$out")" = 2 ] || { cat "$out"; exit 1; }
[ -x "$root/tmp/bistscripts/bist_logtruncate.sh" ] || { echo "no log-truncation script"; exit 1; }
exit 0
