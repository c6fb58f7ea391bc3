#!/bin/bash
# The self test's iperf runs: "start ARGS..." starts iperf in the background
# with the arguments as given (each one argument, never read by a shell),
# logs its output and records its process id.
SCRIPT_NAME=bist_iperf.sh
# shellcheck source=bist_globals.sh
. "${PAVO_BOX_ROOT:-}/tmp/bistscripts/bist_globals.sh"

IPERF_ERR_NOT_FOUND=$(printf "%d" 0x20)
IPERF_ERR_BAD_PARAM=$(printf "%d" 0x21)
IPERF_ERR_SIGNATURE=$(printf "%d" 0x22)

DOWNLOADED_IPERF="$BIST_ROOT/tmp/iperf"

# A downloaded iperf runs only as the file its marker vouches for: the marker
# holds the SHA-1 digest the signature was verified over, checked on a private copy that nobody can change
# between the check and the run.
signedCopy() {
    local marker="$DOWNLOADED_IPERF.signed"
    [ -f "$marker" ] || return 1
    local expected actual private
    expected="$(cut -d' ' -f1 "$marker" | head -n 1)"
    [ -n "$expected" ] || return 1
    private="$(mktemp -d "$BIST_LogsPath/.iperf.XXXXXX")" || return 1
    chmod 0700 "$private"
    cp "$DOWNLOADED_IPERF" "$private/iperf" || return 1
    actual="$(sha1sum "$private/iperf" | cut -d' ' -f1)"
    if [ "$actual" != "$expected" ]; then
        rm -rf "$private"
        return 1
    fi
    chmod 0700 "$private/iperf"
    echo "$private/iperf"
}

iperfStart() {
    if [ $# -eq 0 ]; then
        exitError "$IPERF_ERR_BAD_PARAM" "Invalid inputs"
    fi
    local iperfPath=""
    local candidate
    if iperfPath="$(command -v iperf)"; then
        :
    else
        iperfPath=""
        for candidate in "$BIST_ROOT/usr/bin/iperf" "$BIST_ROOT/opt/wifi/bin/iperf" \
            "$BIST_ROOT/opt/wlanmanager/thirdparty/bin/iperf" "$BIST_PATH/asset/iperf"; do
            if [ -f "$candidate" ]; then
                iperfPath="$candidate"
                break
            fi
        done
        if [ -z "$iperfPath" ] && [ -f "$DOWNLOADED_IPERF" ]; then
            iperfPath="$(signedCopy)" || exitError "$IPERF_ERR_SIGNATURE" "$DOWNLOADED_IPERF is not signed"
        fi
    fi
    [ -n "$iperfPath" ] || exitError "$IPERF_ERR_NOT_FOUND" "no iperf"
    chmod +x "$iperfPath" 2>/dev/null

    mkdir -p "$BIST_LogsPath"
    local count=0
    while [ -e "$BIST_LogsPath/iperf_$count" ]; do
        count=$((count + 1))
    done
    local iperfLog="$BIST_LogsPath/iperf_$count"
    printf '%s %s\n\n' "$iperfPath" "$*" >"$iperfLog"
    echo "Executing: ($iperfPath $* 2>&1) >> $iperfLog &"
    "$iperfPath" "$@" >>"$iperfLog" 2>&1 </dev/null &
    echo "$!" >"$BIST_GLOBAL_IPERF_PID"
    ln -sf "$iperfLog" "$BIST_LogsPath/iperf_$(cat "$BIST_GLOBAL_IPERF_PID").log"
}

case "$1" in
start) shift; iperfStart "$@" ;;
*) ;;
esac
exit "$BIST_OK"
