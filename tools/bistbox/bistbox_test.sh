#!/bin/bash
# The sandbox end to end: the server's version through bistcmd, by its id
# and its legacy id, the status of a command that never ran, and the CPU
# load, read from the machine's counters.
set -u
bin="$1"
expected="$(printf 'PASS 0 0812\nPASS 0 0812\nFAIL 15')"
# shellcheck disable=SC2016
got="$("$bin/bistbox" run sh -c 'bistcmd 0x8820; bistcmd 0x06; bistcmd 0x8828 --behaviour 2; bistcmd 0x0820')"
load="$(printf '%s\n' "$got" | sed -n 4p)"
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
