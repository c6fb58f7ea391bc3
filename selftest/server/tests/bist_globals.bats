#!/usr/bin/env bats
# The shared shell library on a fake box root, with stand-ins on PATH for
# the tools that would change the machine (mount, umount, ifconfig, ip).

setup() {
    script="$BATS_TEST_DIRNAME/../bist_globals.sh"
    export PAVO_BOX_ROOT="$BATS_TEST_TMPDIR/root"
    mkdir -p "$PAVO_BOX_ROOT/tmp/bistglobal" "$PAVO_BOX_ROOT/tmp/bistlog" "$PAVO_BOX_ROOT/etc" "$PAVO_BOX_ROOT/opt/bist"
    stubs="$BATS_TEST_TMPDIR/stubs"
    mkdir -p "$stubs"
    for tool in mount umount ifconfig ip; do
        printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$BATS_TEST_TMPDIR" >"$stubs/$tool"
        chmod +x "$stubs/$tool"
    done
    export PATH="$stubs:$PATH"
    globals="$PAVO_BOX_ROOT/tmp/bistglobal"
}

@test "init runs once, until its marker goes" {
    echo '::respawn:/sbin/getty ttyS0' >"$PAVO_BOX_ROOT/etc/inittab"
    run bash "$script"
    [ "$status" -eq 0 ]
    [ -f "$globals/initialized" ]
    [ "$(cat "$globals/dhcpServer")" = "DHCP IP servers" ]
    grep -q "127.0.0.1" "$BATS_TEST_TMPDIR/calls"

    rm "$globals/dhcpServer"
    bash "$script"
    [ ! -f "$globals/dhcpServer" ]
    rm "$globals/initialized"
    bash "$script"
    [ -f "$globals/dhcpServer" ]
}

@test "a writable install is an NFS build" {
    mkdir -p "$PAVO_BOX_ROOT/opt/bist/bin"
    bash "$script"
    [ -f "$globals/nfs" ]
    [ ! -f "$globals/production" ]
    [ ! -e "$PAVO_BOX_ROOT/opt/bist/bin/test_nfs" ]
}

@test "production: from getmode.sh, else from a console-less inittab" {
    # Each case: what getmode.sh prints (none: no script), the inittab line, the marker
    for case in "production|::respawn:/sbin/getty|yes" "development||no" \
        "none|::respawn:/sbin/getty ttyS0|no" "none|#::respawn:/sbin/getty|yes" "none||yes"; do
        IFS='|' read -r mode inittab expected <<<"$case"
        rm -rf "$globals" "$PAVO_BOX_ROOT/root"
        mkdir -p "$globals" "$PAVO_BOX_ROOT/root"
        if [ "$mode" != none ]; then
            printf '#!/bin/sh\n[ "$1" = -i ] && echo %s\n' "$mode" >"$PAVO_BOX_ROOT/root/getmode.sh"
        fi
        echo "$inittab" >"$PAVO_BOX_ROOT/etc/inittab"
        bash "$script"
        if [ "$expected" = yes ]; then [ -f "$globals/production" ]; else [ ! -f "$globals/production" ]; fi
    done
}

@test "init unmounts nothing of the machine's" {
    bash "$script"
    ! grep -q "^umount" "$BATS_TEST_TMPDIR/calls"
}

@test "messages, errors and exit codes" {
    run bash -c ". '$script'; printInfo 'a\tb'"
    [ "$output" = "$(printf 'bist_globals.sh: [INFO]  a\tb')" ]
    grep -qF "bist_globals.sh: [INFO]  a" "$PAVO_BOX_ROOT/tmp/bistlog/main.log"

    run bash -c "SCRIPT_NAME=bist_flash.sh; . '$script'; exitError \$BIST_ERR_FILE_NOT_FOUND 'no image'"
    [ "$status" -eq 9 ]
    [ "$output" = "bist_flash.sh: [ERROR] (0x09): no image" ]

    run bash -c ". '$script'; exitifError 0 5 never; exitifError 1 \$BIST_ERR_FILESYSTEM_UMOUNT"
    [ "$status" -eq 17 ]
    [ "$output" = "bist_globals.sh: [ERROR] (0x11)" ]

    run bash -c ". '$script'; globalsCheckNumParams 2 1 flashTest"
    [ "$status" -eq 1 ]
    run bash -c ". '$script'; globalsWaitProcess"
    [ "$status" -eq 2 ]
}

@test "versions: the version node's tags and the components' versions" {
    mkdir -p "$PAVO_BOX_ROOT/dev/vaz" "$PAVO_BOX_ROOT/opt/zeta" "$PAVO_BOX_ROOT/opt/alpha"
    printf 'ManufacturerID:700\nModel:Q600\n' >"$PAVO_BOX_ROOT/dev/vaz/versioninformation"
    echo "2.1" >"$PAVO_BOX_ROOT/opt/zeta/VERSION.TXT"
    echo "1.0" >"$PAVO_BOX_ROOT/opt/alpha/VERSION.TXT"
    bash "$script" versions
    [ "$(cat "$PAVO_BOX_ROOT/tmp/bistlog/versionTags.log")" = "$(printf 'ManufacturerID:700\nModel:Q600')" ]
    [ "$(cat "$PAVO_BOX_ROOT/tmp/bistlog/versionComponents.log")" = "$(printf 'alpha:1.0\nzeta:2.1')" ]
}
