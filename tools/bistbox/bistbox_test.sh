#!/bin/bash
# The sandbox end to end: the server's version through bistcmd, by its id
# and its legacy id, and the status of a command that never ran.
set -u
bin="$1"
expected="$(printf 'PASS 0 0812\nPASS 0 0812\nFAIL 15')"
# shellcheck disable=SC2016
got="$("$bin/bistbox" run sh -c 'bistcmd 0x8820; bistcmd 0x06; bistcmd 0x8828 --behaviour 2')"
if [ "$got" != "$expected" ]; then
    echo "expected:"
    echo "$expected"
    echo "got:"
    echo "$got"
    exit 1
fi
