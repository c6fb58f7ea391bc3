#!/bin/bash
# shellcheck disable=SC2016  # the quoted commands expand inside the sandbox
# The RF4CE commands in the sandbox, on the server whose radio nodes are the
# board module's driver: the stop answers of modes that do not run, the
# transmit payload check, a receive test that keeps the RF4CE group while
# its statistics are read, and a refused run mode that leaves the group free.
#
#   rf4ce_test.sh BIN
set -u
bin="$1"

root="$(mktemp -d /tmp/bistbox-rf4ce.XXXXXX)" || exit 1
cleanup() {
    "$bin/bistbox" --root "$root" stop 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

"$bin/bistbox" --root "$root" --server selftest_main_rf4ce start >/dev/null || exit 1

check() {
    local name="$1" expected="$2" got="$3"
    if [ "$got" != "$expected" ]; then
        echo "$name: expected:"
        echo "$expected"
        echo "got:"
        echo "$got"
        echo "server log:"
        cat "$root/run/bistbox/server.log"
        exit 1
    fi
}

inside() {
    "$bin/bistbox" --root "$root" exec bash -c "$1"
}

# Nothing was ever sent: the stored result of no transmission.
check "transmit stop first" "FAIL 10" "$(inside 'bistcmd 0x643a')"
# Antenna 0, channel 15, power 0, 10 packets of value 100, a built payload
# of 3 bytes: shorter than its own head.
check "short payload" "$(printf 'FAIL 1\nPASS 0 00')" "$(inside 'bistcmd 0x6439 000F000000000A006403; bistcmd 0x6420')"
# Run mode 3 is refused before the group is taken: the next command gets it.
check "run mode 3" "$(printf 'FAIL 1\nPASS 0 00')" "$(inside 'bistcmd 0x6411 03; bistcmd 0x6420')"
# A receive test holds the group: other commands are busy, a transmit stop
# finds no transmission, the statistics are read beside it, and only its own
# stop ends it.
check "receive start" "PASS 0" "$(inside 'bistcmd 0x643b 000F')"
check "beside the receive test" "$(printf 'FAIL 14\nFAIL 10')" "$(inside 'bistcmd 0x6420; bistcmd 0x643a')"
# Four u32 counters, then the last and the mean signal strength and quality.
stats="$(inside 'bistcmd 0x6426')"
[[ "$stats" =~ ^PASS\ 0\ [0-9A-F]{40}$ ]] || check "statistics" "PASS 0 <4 counters, 4 bytes>" "$stats"
check "receive still running" "$(printf 'FAIL 14\nPASS 0\nFAIL 10\nPASS 0 00')" \
    "$(inside 'bistcmd 0x6410 01; bistcmd 0x643c; bistcmd 0x643c; bistcmd 0x6420')"
