#!/usr/bin/env bats
# The client script on a fake box root, with a stand-in updater that
# records its arguments (in updater.args followed by its first) and ends with the code in "$PAVO_BOX_ROOT/exit".

setup() {
    export PAVO_BOX_ROOT="$BATS_TEST_TMPDIR/root"
    globals="$PAVO_BOX_ROOT/tmp/bistglobal"
    mkdir -p "$globals" "$PAVO_BOX_ROOT/tmp/bistlog" "$PAVO_BOX_ROOT/tmp/bistscripts" "$PAVO_BOX_ROOT/opt/pavo/bin"
    cp "$BATS_TEST_DIRNAME/../bist_globals.sh" "$PAVO_BOX_ROOT/tmp/bistscripts/"
    touch "$globals/initialized"
    script="$BATS_TEST_DIRNAME/../bist_client.sh"
    updater="$PAVO_BOX_ROOT/opt/pavo/bin/updater"
    cat >"$updater" <<'END'
#!/bin/sh
printf '%s\n' "$@" >"$PAVO_BOX_ROOT/updater.args$1"
echo '  7% complete'
echo ' 42% complete'
echo 'result=0'
exit "$(cat "$PAVO_BOX_ROOT/exit" 2>/dev/null || echo 0)"
END
    chmod +x "$updater"
}

@test "progress is the number before the percent sign of the last complete line" {
    run bash "$script" updateProgress "$globals/out"
    [ "$status" -eq 0 ]
    [ "$(cat "$globals/out")" = "Progress:0" ]

    printf '  0%% complete\n 42%% complete\nwriting\n' >"$globals/pavoUpdateProgress"
    bash "$script" updateProgress "$globals/out"
    [ "$(cat "$globals/out")" = "Progress:42" ]

    printf 'starting\n' >"$globals/pavoUpdateProgress"
    bash "$script" updateProgress "$globals/out"
    [ "$(cat "$globals/out")" = "Progress:0" ]
}

@test "the updater's exit codes become the script's" {
    for pair in 0:0 1:32 2:33 3:34 9:5; do
        echo "${pair%%:*}" >"$PAVO_BOX_ROOT/exit"
        run bash "$script" setBootedFlag
        [ "$status" -eq "${pair##*:}" ]
    done
    [ "$(cat "$PAVO_BOX_ROOT/updater.args--set_booted_flag")" = "--set_booted_flag" ]
    grep -q "Failed to set booted flag. Error 9" "$PAVO_BOX_ROOT/tmp/bistlog/main.log"
}

@test "an image path reaches the updater as one argument" {
    image="$PAVO_BOX_ROOT/new image; touch hacked"
    echo image >"$image"
    run bash "$script" imageUpdate "$image"
    [ "$status" -eq 0 ]
    [ "$(wc -l <"$PAVO_BOX_ROOT/updater.args-i")" -eq 2 ]
    [ "$(sed -n 2p "$PAVO_BOX_ROOT/updater.args-i")" = "$image" ]
    [ ! -e hacked ] && [ ! -e "$PAVO_BOX_ROOT/hacked" ]
    grep -q " 42% complete" "$globals/pavoUpdateProgress"

    run bash "$script" imageUpdate "$PAVO_BOX_ROOT/missing"
    [ "$status" -eq 9 ]
    run bash "$script" imageUpdate
    [ "$status" -eq 1 ]
}

@test "image information needs an updater or a header dump" {
    rm "$updater"
    run bash "$script" imageInfo booted
    [ "$status" -eq 6 ]

    printf 'image_num:0\nhw_make:Corrin\nresult=0\n' >"$PAVO_BOX_ROOT/tmp/booted_header"
    run bash "$script" imageInfo booted
    [ "$status" -eq 0 ]
    [ "$(cat "$globals/clientVersionInfoBooted")" = "$(cat "$PAVO_BOX_ROOT/tmp/booted_header")" ]
    run bash "$script" imageInfo other
    [ "$status" -eq 1 ]
    run bash "$script" unknownFunction
    [ "$status" -eq 0 ]
}
