#!/usr/bin/env bats
# The log-copy script on a fake box root.

setup() {
    server="$BATS_TEST_DIRNAME/.."
    export PAVO_BOX_ROOT="$BATS_TEST_TMPDIR/root"
    mkdir -p "$PAVO_BOX_ROOT/tmp/bistscripts" "$PAVO_BOX_ROOT/tmp/bistglobal" "$PAVO_BOX_ROOT/tmp/bistlog" \
        "$PAVO_BOX_ROOT/tmp/mntbist"
    cp "$server/bist_globals.sh" "$server/bist_logcopy.sh" "$PAVO_BOX_ROOT/tmp/bistscripts/"
    touch "$PAVO_BOX_ROOT/tmp/bistglobal/initialized"
    script="$PAVO_BOX_ROOT/tmp/bistscripts/bist_logcopy.sh"
    globals="$PAVO_BOX_ROOT/tmp/bistglobal"
    stubs="$BATS_TEST_TMPDIR/stubs"
    mkdir -p "$stubs"
    printf '#!/bin/sh\n' >"$stubs/ifconfig"
    chmod +x "$stubs/ifconfig"
    export PATH="$stubs:$PATH"
    printf 'ManufacturerID:042\nModelID:XR7\nReceiverID:0001234567\n' >"$globals/boxInfo.txt"
    echo "ran" >"$PAVO_BOX_ROOT/tmp/bistlog/test.log"
    echo "main" >"$PAVO_BOX_ROOT/tmp/bistlog/main.log"
}

@test "a destination must be a tar archive that can be made" {
    run bash "$script" copy /tmp/out/logs.zip
    [ "$status" -eq 1 ]
    mkdir -p "$PAVO_BOX_ROOT/tmp/ro"
    chmod 0555 "$PAVO_BOX_ROOT/tmp/ro"
    if [ "$(id -u)" != 0 ]; then
        run bash "$script" copy /tmp/ro/logs.tar
        [ "$status" -eq 1 ]
    fi
    [ ! -f "$globals/lastLog.txt" ]
}

@test "copies number their archives, clean up what they gathered and name the last" {
    run bash "$script" copy
    [ "$status" -eq 0 ]
    folder="$PAVO_BOX_ROOT/tmp/mntbist/BIST_Logs/XR7-042/0001234567"
    [ -f "$folder/XR7-042_0001234567_1.tar" ]
    [ "$(stat -c %a "$folder/XR7-042_0001234567_1.tar")" = 644 ]
    tar tf "$folder/XR7-042_0001234567_1.tar" | grep -q "^bistlog/main.log$"
    [ ! -e "$PAVO_BOX_ROOT/tmp/bistlog/main.log" ]
    [ -f "$PAVO_BOX_ROOT/tmp/bistlog/test.log" ]
    [ ! -e "$PAVO_BOX_ROOT/tmp/bistextralog" ]
    [ "$(cat "$globals/lastLog.txt")" = "XR7-042_0001234567_1.tar" ]
    bash "$script" copy
    [ "$(cat "$globals/lastLog.txt")" = "XR7-042_0001234567_2.tar" ]
}

@test "without the stick, or with an empty model, nothing is copied" {
    rmdir "$PAVO_BOX_ROOT/tmp/mntbist"
    run bash "$script" copy
    [ "$status" -eq 9 ]
    mkdir "$PAVO_BOX_ROOT/tmp/mntbist"
    printf 'ManufacturerID:042\nModelID:\nReceiverID:1\n' >"$globals/boxInfo.txt"
    run bash "$script" copy
    [ "$status" -eq 1 ]
}

@test "a failing tar keeps the gathered logs and names no archive" {
    printf '#!/bin/sh\nexit 2\n' >"$stubs/tar"
    chmod +x "$stubs/tar"
    run bash "$script" copy /tmp/out/box.tar
    [ "$status" -eq 5 ]
    [ -f "$PAVO_BOX_ROOT/tmp/bistlog/main.log" ]
    [ -f "$PAVO_BOX_ROOT/tmp/bistextralog/uname.txt" ]
    [ ! -f "$globals/lastLog.txt" ]
    [ ! -e "$PAVO_BOX_ROOT/tmp/out/box.tar" ]
}

@test "flash writes the partition summary" {
    echo "block,size" >"$PAVO_BOX_ROOT/tmp/bistlog/flashMap.csv"
    run bash "$script" flash
    [ "$status" -eq 0 ]
    summary="$PAVO_BOX_ROOT/tmp/bistlog/flashPartitions.csv"
    grep -q "^Linux partitions:$" "$summary"
    grep -q "^BIST partitions:$" "$summary"
    grep -q "^block,size$" "$summary"
    ! grep -q "Flash block operation time" "$summary"
}
