#!/bin/bash
# The sandbox end to end: the server's version through bistcmd, by its id
# and its legacy id, the status of a command that never ran, and the CPU
# load, read from the machine's counters. Then a version text set on the
# server's box: bistcmd, a self-test program of its own, leaves it as it is,
# and the server reads the receiver id from it. Last, the command child was
# forked while the server had a single thread.
set -u
bin="$1"
expected="$(printf 'PASS 0 0812\nPASS 0 0812\nFAIL 15')"
# shellcheck disable=SC2016
got="$("$bin/bistbox" run sh -c 'bistcmd 0x8820; bistcmd 0x06; bistcmd 0x8828 --behaviour 2; bistcmd 0x0820
    cdictl --root "$PAVO_BOX_ROOT" --pid "$(pgrep -o -x selftest_main)" version \
        "ManufacturerID:100\nModel:Q600\nSubModel:Q600\nESN:123456789012\n" >/dev/null
    bistcmd 0x8825; sed -n "s/^ESN://p" "$PAVO_BOX_ROOT/dev/vaz/versioninformation"
    grep -h "command child is forked with" "$PAVO_BOX_ROOT/run/bistbox/server.log"')"
load="$(printf '%s\n' "$got" | sed -n 4p)"
esn="$(printf '%s\n' "$got" | sed -n 5,6p)"
forked="$(printf '%s\n' "$got" | sed -n '7,$p')"
got="$(printf '%s\n' "$got" | sed -n 1,3p)"
if [ "$got" != "$expected" ]; then
    echo "expected:"
    echo "$expected"
    echo "got:"
    echo "$got"
    exit 1
fi
# One byte of percent, at most 100.
if ! [[ "$load" =~ ^PASS\ 0\ ([0-9A-F]{2})$ ]] || [ $((16#${BASH_REMATCH[1]})) -gt 100 ]; then
    echo "the CPU load: expected PASS 0 and a percent, got: $load"
    exit 1
fi
expected="$(printf 'PASS 0 010203040506070809000102\n123456789012')"
if [ "$esn" != "$expected" ]; then
    echo "the receiver id of a version text set beforehand: expected:"
    echo "$expected"
    echo "got:"
    echo "$esn"
    exit 1
fi
# The command child starts a thread per command: it must be forked while the
# server has no thread but its first.
if [ -n "$forked" ]; then
    echo "the command child was forked from a server with threads: $forked"
    exit 1
fi
