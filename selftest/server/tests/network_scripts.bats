#!/usr/bin/env bats
# The DHCP and iperf scripts on a fake box root, with recording stand-ins
# for the DHCP client, the SSH server and the interface tools.

setup() {
    server="$BATS_TEST_DIRNAME/.."
    export PAVO_BOX_ROOT="$BATS_TEST_TMPDIR/root"
    mkdir -p "$PAVO_BOX_ROOT/tmp/bistscripts" "$PAVO_BOX_ROOT/tmp/bistglobal" "$PAVO_BOX_ROOT/tmp/bistlog" \
        "$PAVO_BOX_ROOT/sbin" "$PAVO_BOX_ROOT/usr/sbin"
    cp "$server/bist_globals.sh" "$server/bist_dhcp.sh" "$server/bist_iperf.sh" "$PAVO_BOX_ROOT/tmp/bistscripts/"
    touch "$PAVO_BOX_ROOT/tmp/bistglobal/initialized"
    globals="$PAVO_BOX_ROOT/tmp/bistglobal"
    calls="$BATS_TEST_TMPDIR/calls"
    stubs="$BATS_TEST_TMPDIR/stubs"
    mkdir -p "$stubs"
    for tool in ifconfig route pidof; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ %s != pidof ]\n' "$tool" "$calls" "$tool" >"$stubs/$tool"
        chmod +x "$stubs/$tool"
    done
    export PATH="$stubs:$PATH"
    printf 'ManufacturerID:042\nModelID:XR7\nReceiverID:0001234567\n' >"$globals/boxInfo.txt"
    echo "DHCP IP servers" >"$globals/dhcpServer"
    printf '#!/bin/sh\necho "dropbear $*" >>"%s"\n' "$calls" >"$PAVO_BOX_ROOT/usr/sbin/dropbear"
    chmod +x "$PAVO_BOX_ROOT/usr/sbin/dropbear"
}

# A DHCP client that answers its help and then exits as told.
udhcpc() {
    cat >"$PAVO_BOX_ROOT/sbin/udhcpc" <<STUB
#!/bin/sh
case "\$1" in --help) echo "  --hostname NAME"; exit 0 ;; esac
echo "udhcpc \$*" >>"$calls"
exit $1
STUB
    chmod +x "$PAVO_BOX_ROOT/sbin/udhcpc"
}

@test "dhcp names the box to the server and starts the SSH server" {
    udhcpc 0
    echo "eth0:192.0.2.99" >>"$globals/dhcpServer"
    run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_dhcp.sh" dhcp eth0
    [ "$status" -eq 0 ]
    grep -q "udhcpc --quit --now --retries=3 --interface=eth0 --script=$PAVO_BOX_ROOT/tmp/bistscripts/bist_dhcp.sh --hostname=XR7-042_0001234567" "$calls"
    ! grep -q "eth0:192.0.2.99" "$globals/dhcpServer"
    sleep 0.2
    grep -q "^dropbear" "$calls"
}

@test "dhcp tries twice, then fails with 32; production starts no SSH server" {
    udhcpc 1
    touch "$globals/production"
    run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_dhcp.sh" dhcp eth0 1
    [ "$status" -eq 32 ]
    [ "$(grep -c "^udhcpc .*--retries=1 " "$calls")" -eq 2 ]
    ! grep -q "^dropbear" "$calls"
}

@test "a lease configures the port and records its server" {
    run env interface=eth0 ip=192.0.2.10 subnet=255.255.255.0 broadcast=192.0.2.255 router="192.0.2.1" \
        serverid=192.0.2.20 bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_dhcp.sh" bound
    [ "$status" -eq 0 ]
    grep -q "ifconfig eth0 192.0.2.10 broadcast 192.0.2.255 netmask 255.255.255.0" "$calls"
    grep -q "route add default gw 192.0.2.1 dev eth0" "$calls"
    grep -q "^eth0:192.0.2.20$" "$globals/dhcpServer"

    # Without a router the DHCP server is the gateway.
    env interface=eth0 ip=192.0.2.11 serverid=192.0.2.20 bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_dhcp.sh" renew
    grep -q "route add default gw 192.0.2.20 dev eth0" "$calls"
    grep -q "^ifconfig eth0 192.0.2.11 *$" "$calls"
}

# A search path with the shell tools the iperf script uses, and no iperf.
pathWithoutIperf() {
    local tools="$BATS_TEST_TMPDIR/tools"
    mkdir -p "$tools"
    local tool
    for tool in bash sh cut head mktemp chmod cp sha1sum mkdir printf ln cat grep sed rm dirname basename tr; do
        ln -sf "$(command -v "$tool")" "$tools/$tool"
    done
    echo "$stubs:$tools"
}

# An iperf that writes what it was given, one argument a line.
fakeIperf() {
    printf '#!/bin/sh\nfor a in "$@"; do echo "arg:$a"; done\n' >"$1"
    chmod +x "$1"
}

@test "iperf: no arguments, no iperf, or an unsigned download" {
    run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_iperf.sh" start
    [ "$status" -eq 33 ]
    PATH="$(pathWithoutIperf)" run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_iperf.sh" start -c 192.0.2.20
    [ "$status" -eq 32 ]
    fakeIperf "$PAVO_BOX_ROOT/tmp/iperf"
    PATH="$(pathWithoutIperf)" run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_iperf.sh" start -c 192.0.2.20
    [ "$status" -eq 34 ]
    # A marker that vouches for other contents is no signature.
    echo "0000000000000000000000000000000000000000  iperf" >"$PAVO_BOX_ROOT/tmp/iperf.signed"
    PATH="$(pathWithoutIperf)" run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_iperf.sh" start -c 192.0.2.20
    [ "$status" -eq 34 ]
    [ ! -f "$globals/iperfPID" ]
}

@test "iperf: a signed download runs from a private copy, its arguments untouched" {
    fakeIperf "$PAVO_BOX_ROOT/tmp/iperf"
    sha1sum "$PAVO_BOX_ROOT/tmp/iperf" >"$PAVO_BOX_ROOT/tmp/iperf.signed"
    PATH="$(pathWithoutIperf)" run bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_iperf.sh" start -c 'a;b' '$(id)'
    [ "$status" -eq 0 ]
    pid="$(cat "$globals/iperfPID")"
    log="$PAVO_BOX_ROOT/tmp/bistlog/iperf_$pid.log"
    for _ in 1 2 3 4 5 6 7 8 9 10; do grep -q 'arg:\$(id)' "$log" && break; sleep 0.2; done
    grep -q '^arg:a;b$' "$log"
    grep -q '^arg:\$(id)$' "$log"
    ! grep -q "uid=" "$log"
    head -n 1 "$log" | grep -q "/tmp/bistlog/.iperf\.[A-Za-z0-9]*/iperf -c a;b"
    [ "$(readlink "$log")" = "$PAVO_BOX_ROOT/tmp/bistlog/iperf_0" ]

    # The next run takes the next log.
    PATH="$(pathWithoutIperf)" bash "$PAVO_BOX_ROOT/tmp/bistscripts/bist_iperf.sh" start -v
    [ -f "$PAVO_BOX_ROOT/tmp/bistlog/iperf_1" ]
}
