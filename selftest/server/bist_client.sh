#!/bin/bash
# The client image commands' script: the headers of the booted and the
# writable image, the booted flag and the image update, all through the
# box's updater.
#
#   bist_client.sh imageInfo booted|writable
#   bist_client.sh imageUpdate FILE
#   bist_client.sh updateProgress PROGRESS_FILE
#   bist_client.sh setBootedFlag

SCRIPT_NAME="bist_client.sh"
# shellcheck source=bist_globals.sh
. "${PAVO_BOX_ROOT:-}/tmp/bistscripts/bist_globals.sh"

VERSIONINFO_BIN="$BIST_ROOT/opt/pavo/bin/updater"
VERSIONINFO_BOOTED="--dump_booted_header"
VERSIONINFO_BOOTED_FILE="$BIST_ROOT/tmp/booted_header"
VERSIONINFO_WRITABLE="--dump_writable_header"
VERSIONINFO_WRITABLE_FILE="$BIST_ROOT/tmp/writable_header"
SET_BOOTED_FLAG_OPTION="--set_booted_flag"
FLASHUPDATE_BIN="$BIST_ROOT/opt/pavo/bin/updater"
FLASHUPDATE_CMD="-i"
FLASHUPDATE_PROGRESS="$BIST_GlobalsPath/pavoUpdateProgress"
CLIENT_INFO_BOOTED="$BIST_GlobalsPath/clientVersionInfoBooted"
CLIENT_INFO_WRITABLE="$BIST_GlobalsPath/clientVersionInfoWritable"

CLIENT_ERR_FLASH_WRITE=$((0x20))
CLIENT_ERR_BOOTVAR=$((0x21))
CLIENT_ERR_INVALID_IMAGE=$((0x22))

# The updater's exit status as the script's own code.
_clientMapError() {
    case "$1" in
    1) echo "$CLIENT_ERR_FLASH_WRITE" ;;
    2) echo "$CLIENT_ERR_BOOTVAR" ;;
    3) echo "$CLIENT_ERR_INVALID_IMAGE" ;;
    *) echo "$BIST_ERR_GENERAL_ERROR" ;;
    esac
}

# 0 when the file exists and holds a header; an invalid file is removed.
_clientValidateFile() {
    if [ -f "$1" ] && grep -q "hw_make" "$1"; then
        return 0
    fi
    rm -f "$1"
    return 1
}

# Keeps the board section of this box's maker: its lines stand once, last,
# after "bss N:" (N counted from 0).
_clientSelectSection() {
    local file="$1"
    local count
    count="$(grep -c "hw_make" "$file")"
    [ "$count" -gt 1 ] || return 0

    local manufacturer make=""
    manufacturer="$(sed -n 's/^ManufacturerID:[[:space:]]*//p' "$BIST_GLOBAL_BOX_INFO" 2>/dev/null | head -n 1)"
    case "$manufacturer" in
    100) make="GLA" ;;
    200) make="Varnell" ;;
    400) make="PLM" ;;
    500) make="Brannock" ;;
    700) make="Corrin" ;;
    esac

    local pos=1 n=0 value
    while IFS= read -r value; do
        n=$((n + 1))
        if [ -n "$make" ] && [ "$value" = "$make" ]; then
            pos=$n
            break
        fi
    done < <(grep "hw_make" "$file" | sed 's/^[^:]*:[[:space:]]*//')

    local kept tag line
    kept="$(grep -v "result=" "$file" | grep -v "bss .:")"
    kept="$kept"$'\n'"bss $((pos - 1)):"
    for tag in hw_make bss_offset bss_length mfg_build_id mfg_info; do
        line="$(grep "$tag" <<<"$kept" | sed -n "${pos}p")"
        kept="$(grep -v "$tag" <<<"$kept")"
        [ -n "$line" ] && kept="$kept"$'\n'"$line"
    done
    printf '%s\n' "$kept" >"$file"
}

clientGetImageInfo() {
    globalsCheckNumParams 1 $# "clientGetImageInfo"
    local image="$1"
    if [ ! -e "$VERSIONINFO_BIN" ] && [ ! -e "$VERSIONINFO_BOOTED_FILE" ] && [ ! -e "$VERSIONINFO_WRITABLE_FILE" ]; then
        exitError "$BIST_ERR_NOT_SUPPORTED" "No updater and no header files"
    fi
    local header info option
    case "$image" in
    booted)
        header="$VERSIONINFO_BOOTED_FILE"
        info="$CLIENT_INFO_BOOTED"
        option="$VERSIONINFO_BOOTED"
        ;;
    writable)
        header="$VERSIONINFO_WRITABLE_FILE"
        info="$CLIENT_INFO_WRITABLE"
        option="$VERSIONINFO_WRITABLE"
        ;;
    *) exitError "$BIST_ERR_BAD_PARAM" "Unknown image $image" ;;
    esac
    _clientValidateFile "$header"
    _clientValidateFile "$info"
    if [ -f "$info" ]; then
        return 0
    fi
    local ret=0
    if [ -f "$header" ]; then
        cp "$header" "$info" || ret=1
    else
        "$VERSIONINFO_BIN" "$option" >"$info" 2>/dev/null || ret=$?
    fi
    if [ "$ret" != "0" ]; then
        rm -f "$info"
        exitError "$(_clientMapError "$ret")" "Failed to get information for $image image. Error $ret"
    fi
    _clientSelectSection "$info"
}

clientUpdateImage() {
    globalsCheckNumParams 1 $# "clientUpdateImage"
    local file="$1"
    globalsCheckExists "$file"
    local ret=0
    # The path is one argument of its own: nothing in it reaches a shell.
    "$FLASHUPDATE_BIN" "$FLASHUPDATE_CMD" "$file" >"$FLASHUPDATE_PROGRESS" 2>&1 || ret=$?
    if [ "$ret" != "0" ]; then
        exitError "$(_clientMapError "$ret")" "Failed to write $file. Error $ret"
    fi
    rm -f "$VERSIONINFO_WRITABLE_FILE" "$CLIENT_INFO_WRITABLE"
    clientGetImageInfo writable
}

clientGetUpdateProgress() {
    globalsCheckNumParams 1 $# "clientGetUpdateProgress"
    local progressFile="$1" percent=0 line
    if [ -f "$FLASHUPDATE_PROGRESS" ]; then
        line="$(grep "complete" "$FLASHUPDATE_PROGRESS" | tail -n 1)"
        percent="$(sed -n 's/^[[:space:]]*\([0-9][0-9]*\)%.*/\1/p' <<<"$line")"
        [ -n "$percent" ] || percent=0
    fi
    echo "Progress:$percent" >"$progressFile"
}

clientSetBootedFlag() {
    local ret=0
    "$VERSIONINFO_BIN" "$SET_BOOTED_FLAG_OPTION" >/dev/null 2>&1 || ret=$?
    if [ "$ret" != "0" ]; then
        exitError "$(_clientMapError "$ret")" "Failed to set booted flag. Error $ret"
    fi
}

function="$1"
shift
case "$function" in
imageInfo) clientGetImageInfo "$@" ;;
imageUpdate) clientUpdateImage "$@" ;;
updateProgress) clientGetUpdateProgress "$@" ;;
setBootedFlag) clientSetBootedFlag ;;
*) ;;
esac
exit 0
