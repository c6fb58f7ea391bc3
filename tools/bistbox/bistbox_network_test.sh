#!/bin/bash
# The network and MoCA commands in the sandbox, end to end: the server's
# DHCP client against the peer's DHCP server, ping, downloads from the
# peer's HTTP/1.1 server, iperf against its iperf server, the MoCA
# stand-ins with the box's step clock, and LogCopy.
set -u

if [ "${1:-}" != inside ]; then
    exec "$1/bistbox" run bash "$0" inside
fi

failures=0
# The server, not its command child.
server="$(pgrep -o -x selftest_main)"
clock() {
    cdictl --root "$PAVO_BOX_ROOT" --pid "$server" "$@" >/dev/null
}

# Each answer is waited for as long as a loaded machine may take (a flash
# update runs the updater's image check): the wait only bounds a server that
# never answers.
bistcmd() {
    command bistcmd "$@" --wait 300
}

hex() {
    printf '%s' "$1" | od -An -tx1 | tr -d ' \n' | tr 'a-f' 'A-F'
}

# expect WANTED ID [HEX]: the answer must be WANTED, or start with it when
# WANTED ends in '*'.
expect() {
    local wanted="$1"
    shift
    local got
    # A run that goes on answers 180 first; its final answer decides.
    got="$(bistcmd "$@" 2>&1 | grep -v '^INPROGRESS 180$')"
    case "$wanted" in
    *'*') [[ "$got" == "${wanted%\*}"* ]] && return 0 ;;
    *) [ "$got" = "$wanted" ] && return 0 ;;
    esac
    echo "bistcmd $*: expected '$wanted', got '$got'"
    failures=$((failures + 1))
}

scenario() {
    printf '%b' "$1" >"$PAVO_BOX_ROOT/opt/moca/scenario"
}

# Runs a command in the background and moves the step clock on by MS
# meanwhile, in one step: bistcmd waits for its answer on real time, and on
# a loaded machine a cdictl process per small step would use that up.
whileAdvancing() {
    local ms="$1"
    shift
    local out="$PAVO_BOX_ROOT/run/advancing.out"
    bistcmd "$@" >"$out" 2>&1 &
    local pid=$!
    clock advance "$ms"
    wait "$pid"
    cat "$out"
}

# Before MoCA: the address commands wait for it.
expect "FAIL 10" 0x5420
expect "FAIL 10" 0x5431 C0000214
expect "FAIL 10" 0x5421
expect "FAIL 10" 0x5430 "01$(hex http://192.0.2.20/small.bin)"
# A flash update's download does not: it fetches the file, which is no image.
expect "FAIL 5122" 0x2831 "$(hex http://192.0.2.20/big.bin)"
grep -q 'downloadTask: 3145728 bytes' "$PAVO_BOX_ROOT/run/bistbox/server.log" ||
    { echo "the flash update downloaded nothing"; failures=$((failures + 1)); }
expect "FAIL 10" 0x4C23
expect "FAIL 10" 0x4C25   # sets the module up; not started

# Without a link.
scenario ""
expect "PASS 0" 0x4C30
expect "FAIL 19459" 0x5420
expect "FAIL 19459" 0x4C20
expect "PASS 0" 0x4C31

# A failing daemon start.
scenario "fail dmoca_start 9\n"
expect "FAIL 261" 0x4C30

# The link after 2 s of the box's clock; a node that leaves.
clock step on
scenario "link 2000\njoin 0 1 02:00:00:00:00:01 0 0 1 0\njoin 0 2 02:00:00:00:00:02 0 0 0 0\ndrop 3000 2\n"
expect "PASS 0" 0x4C30
got="$(whileAdvancing 2000 0x4C20 0105)"
[ "$got" = "PASS 0" ] || { echo "link wait: $got"; failures=$((failures + 1)); }
# The node leaves at 3 s; the stand-in plays it as soon as the clock is there.
clock advance 1000
for _ in $(seq 1 100); do
    [ "$(bistcmd 0x4C23)" = "PASS 0 01" ] && break
    sleep 0.1
done
expect "PASS 0 01" 0x4C23
expect "PASS 0 01010005*" 0x4C25
expect "PASS 0" 0x4C31
clock step off

# A link and no nodes: no coordinator.
scenario "link 0\n"
expect "PASS 0" 0x4C30
sleep 0.2
expect "FAIL 5" 0x4C48
expect "PASS 0" 0x4C31

# The sandbox's default: link up, two nodes.
scenario "link 0\njoin 0 0 02:11:22:33:44:55 1 1 0 1\njoin 0 1 02:00:00:00:00:01 0 0 1 0\n"
expect "PASS 0" 0x4C30
sleep 0.2
expect "PASS 0 01020000000001" 0x4C48

# Ping.
expect "PASS 0" 0x5431 C0000214
expect "FAIL 21542" 0x5431 C0000263
expect "FAIL 8" 0x5431 02C0000214

# DHCP: a lease from the peer, its server, then a static address.
expect "PASS 0 C00002*" 0x5420
lease="$(ip -4 -br addr show eth0 | awk '{print $3}')"
[[ "$lease" == 192.0.2.5[0-9]/24 ]] || { echo "lease: $lease"; failures=$((failures + 1)); }
expect "PASS 0 C0000214" 0x5421
grep -q "^eth0:192.0.2.20$" "$PAVO_BOX_ROOT/tmp/bistglobal/dhcpServer" || { echo "no DHCP server recorded"; failures=$((failures + 1)); }
[ -s "$PAVO_BOX_ROOT/run/dropbear.calls" ] || { echo "no SSH server started"; failures=$((failures + 1)); }
expect "PASS 0" 0x5410 01C000020C
expect "PASS 0 C000020C" 0x5420 0102

# Downloads: a small one to /tmp, a large one to the RAM disk.
expect "PASS 0 000001F40000000000000000" 0x5430 "01$(hex http://192.0.2.20/small.bin)"
expect "PASS 0 00300000*" 0x5430 "01$(hex http://192.0.2.20/big.bin)"
cmp -s "$PAVO_BOX_ROOT/tmp/ramdiskbist/big.bin" "$PAVO_BOX_ROOT/run/bistbox/peer/www/big.bin" ||
    { echo "big.bin differs"; failures=$((failures + 1)); }
grep -q $'\rDownload: 00031744/03145728' "$PAVO_BOX_ROOT/run/bistbox/server.log" ||
    { echo "no 31 KiB chunks"; failures=$((failures + 1)); }

# iperf against the peer; arguments a shell would read start nothing.
expect "FAIL 1" 0x5437 "$(hex '-c 192.0.2.20; touch /tmp/owned')"
expect "PASS 0 *" 0x5437 "$(hex '-c 192.0.2.20 -t 1')"
for _ in $(seq 1 100); do
    [ "$(bistcmd 0x5425)" = "PASS 0 02" ] && break
    sleep 0.1
done
expect "PASS 0 02" 0x5425
bistcmd 0x5426 | grep -q "bits/sec" || { echo "no iperf result"; failures=$((failures + 1)); }

# LogCopy to a given place, and a destination without ".tar".
expect "FAIL 1" 0x4430 "$(hex /tmp/logs.zip)"
expect "PASS 0 $(hex box)" 0x4430 "$(hex /tmp/out/box.tar)"
tar tf "$PAVO_BOX_ROOT/tmp/out/box.tar" | grep -q "^bistlog/mocaDiag.log$" ||
    { echo "no MoCA log in the archive"; failures=$((failures + 1)); }

expect "PASS 0" 0x4C31
if [ "$failures" -gt 0 ]; then
    echo "the server's last lines:"
    tail -n 40 "$PAVO_BOX_ROOT/run/bistbox/server.log"
fi
exit $((failures > 0))
