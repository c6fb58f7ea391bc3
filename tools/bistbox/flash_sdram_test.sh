#!/bin/bash
# shellcheck disable=SC2016  # the quoted commands expand inside the sandbox
# The Flash and SDRAM commands in the sandbox, over a box root laid out
# before the server starts (it maps the flash once, at start): a loader and
# a JFFS2 partition of random bytes that a non-destructive block test must
# give back byte for byte, and a free-memory figure for the memory test.
#
#   flash_sdram_test.sh BIN flash|sdram
set -u
bin="$1"
part="$2"

root="$(mktemp -d /tmp/bistbox-flash.XXXXXX)" || exit 1
cleanup() {
    "$bin/bistbox" --root "$root" stop 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/proc" "$root/dev" "$root/sys/block/mtdblock0/device" "$root/sys/block/mtdblock1/device"
printf 'dev:    size   erasesize  name\nmtd0: 00010000 00010000 "loader" nor\nmtd1: 00040000 00010000 "network" nor\n' \
    >"$root/proc/mtd"
head -c 65536 /dev/zero | tr '\0' '\377' >"$root/dev/mtd0"
head -c 262144 /dev/urandom >"$root/dev/mtd1"
cp "$root/dev/mtd1" "$root/network.before"
echo nor >"$root/sys/block/mtdblock0/device/type"
echo nor >"$root/sys/block/mtdblock1/device/type"
printf 'MemTotal: 1048576 kB\nMemFree: 65536 kB\n' >"$root/proc/meminfo"

"$bin/bistbox" --root "$root" start >/dev/null || exit 1

check() {
    local name="$1" expected="$2" got="$3"
    if [ "$got" != "$expected" ]; then
        echo "$name: expected:"
        echo "$expected"
        echo "got:"
        echo "$got"
        exit 1
    fi
}

inside() {
    "$bin/bistbox" --root "$root" exec bash -c "$1"
}

# Inside: waits (at most a minute) until command $1 reports itself running.
running='running() { for _ in $(seq 600); do bistcmd "$1" --behaviour 2 | grep -q INPROGRESS && return; sleep 0.1; done; }'


case "$part" in
flash)
    check "block test" "$(printf 'FAIL 1\nINPROGRESS 180\nPASS 0')" \
        "$(inside 'bistcmd 0x2832 00000000; bistcmd 0x2832 00000003')"
    cmp "$root/dev/mtd1" "$root/network.before" || exit 1
    # A minute between pattern and verify: the stop must end it, and the
    # block in hand is given back. The test's final answer comes only after
    # the polls and the stop, which on a loaded machine take longer than a
    # command's usual wait.
    check "stop" "$(printf 'PASS 0\nINPROGRESS 180\nFAIL 7')" \
        "$(inside "$running"'
                   bistcmd 0x2832 00A50000EA60 --wait 120 >"$PAVO_BOX_ROOT/bt.out" & running 0x2832
                   bistcmd 0x2832 --behaviour 4; wait; cat "$PAVO_BOX_ROOT/bt.out"')"
    cmp "$root/dev/mtd1" "$root/network.before" || exit 1
    check "chip id" "$(printf 'FAIL 1\nPASS 0 000000200000BA17')" "$(inside 'bistcmd 0x2821 02; bistcmd 0x2821')"
    check "lock and update" "$(printf 'FAIL 6\nFAIL 10')" "$(inside 'bistcmd 0x2830; bistcmd 0x2831')"
    ;;
sdram)
    check "forms" "$(printf 'FAIL 6\nFAIL 1\nFAIL 1')" \
        "$(inside 'bistcmd 0x6C30 01; bistcmd 0x6C30 03; bistcmd 0x6C30 000000000000')"
    # Walking ones over 60 MiB with a pause after every bit: stopped early.
    # Its final answer, too, comes only after the polls and the stop.
    check "stop" "$(printf 'PASS 0\nINPROGRESS 180\nFAIL 7')" \
        "$(inside "$running"'
                   bistcmd 0x6C30 0001000000640004640014 --wait 120 >"$PAVO_BOX_ROOT/sd.out" & running 0x6C30
                   bistcmd 0x6C30 --behaviour 4; wait; cat "$PAVO_BOX_ROOT/sd.out"')"
    ;;
*)
    echo "usage: flash_sdram_test.sh BIN flash|sdram"
    exit 2
    ;;
esac
