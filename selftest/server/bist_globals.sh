#!/bin/bash
# The self test's shared shell library: every self-test script sources it.
# Run on its own (by the server at start) it runs globalsInit, and with an
# argument one of the set-ups below. On a development machine every box
# path lies under PAVO_BOX_ROOT; on the box that is empty.

# The names below are for the scripts that source this one.
# shellcheck disable=SC2034
BIST_ROOT="${PAVO_BOX_ROOT:-}"

SCRIPT_NAME="${SCRIPT_NAME:-bist_globals.sh}"

BIST_PATH="$BIST_ROOT/opt/bist"
BIST_BIN_PATH="$BIST_PATH/bin"
BIST_LIB_PATH="$BIST_PATH/lib"
BIST_SH_PATH="$BIST_ROOT/tmp/bistscripts"
BIST_USB_MOUNT_POINT="$BIST_ROOT/tmp/mntbist"
BIST_LogsPath="$BIST_ROOT/tmp/bistlog"
BIST_GlobalsPath="$BIST_ROOT/tmp/bistglobal"
BIST_LogOutputPath="${BIST_USB_MOUNT_POINT}/BIST_Logs"
BIST_AdditionalLogPath="$BIST_ROOT/tmp/bistextralog"
BIST_RAMDiskPath="$BIST_ROOT/tmp/ramdiskbist"

BIST_GLOBAL_BOX_INFO="$BIST_GlobalsPath/boxInfo.txt"
BIST_GLOBAL_PRODUCTION="$BIST_GlobalsPath/production"
BIST_GLOBAL_NFS="$BIST_GlobalsPath/nfs"
BIST_GLOBAL_USB="$BIST_GlobalsPath/usb"
BIST_GLOBAL_LASTLOG="$BIST_GlobalsPath/lastLog.txt"
BIST_GLOBAL_CLIENT_INFO_BOOTED="$BIST_GlobalsPath/clientVersionInfoBooted"
BIST_GLOBAL_CLIENT_INFO_WRITABLE="$BIST_GlobalsPath/clientVersionInfoWritable"
BIST_GLOBAL_DHCP_SERVER="$BIST_GlobalsPath/dhcpServer"
BIST_GLOBAL_IPERF_PID="$BIST_GlobalsPath/iperfPID"
BIST_GLOBAL_DP_UPDATE="$BIST_GlobalsPath/dpUpdate"
BIST_GLOBAL_INITIALIZED="$BIST_GlobalsPath/initialized"
BIST_GLOBAL_FIFO_CONNECT="$BIST_ROOT/tmp/bistfifoConnect"
BIST_RAMDISK_SIGNED="$BIST_RAMDiskPath/signed"

BIST_MWLOG_LBAFIX="$BIST_ROOT/tmp/lbafix.log"
BIST_MWLOG_REFORMATDETAIL="$BIST_ROOT/tmp/reformat_detail.txt"
BIST_MWLOG_XFS_SB="$BIST_ROOT/tmp/xfs_sb.log"

BIST_LOG_MAIN="$BIST_LogsPath/main.log"
BIST_LOG_KERNEL="$BIST_LogsPath/boot.log"
BIST_LOG_MOCA="$BIST_LogsPath/moca.log"
BIST_LOG_MOCA_DIAG="$BIST_LogsPath/mocaDiag.log"
BIST_LOG_MOCA_VERSION="$BIST_LogsPath/mocaVersion.log"
BIST_LOG_HDD_BOOT="$BIST_LogsPath/hdd_boot.log"
BIST_LOG_PERFORMANCE="$BIST_LogsPath/performance.log"
BIST_LOG_XFSREPAIR="$BIST_LogsPath/xfsrepair.log"
BIST_LOG_XFSREPAIR_PROGRESS="$BIST_LogsPath/xfsrepairProgress.log"
BIST_LOG_VERSION_TAGS="$BIST_LogsPath/versionTags.log"
BIST_LOG_VERSION_COMPONENTS="$BIST_LogsPath/versionComponents.log"
BIST_LOG_FLASH_MAP="$BIST_LogsPath/flashMap.csv"
BIST_LOG_FLASH_PARTITIONS="$BIST_LogsPath/flashPartitions.csv"
BIST_LOG_FLASH_SPEED="$BIST_LogsPath/flashSpeed.csv"
BIST_LOG_GUIBMP="$BIST_AdditionalLogPath/gui_screenshot.bmp"

BIST_OK=$(printf "%d" 0x00)
BIST_ERR_BAD_PARAM=$(printf "%d" 0x01)
BIST_ERR_GENERAL_ERROR=$(printf "%d" 0x05)
BIST_ERR_NOT_SUPPORTED=$(printf "%d" 0x06)
BIST_ERR_FILE_NOT_FOUND=$(printf "%d" 0x09)
BIST_ERR_NOT_INITIALIZED=$(printf "%d" 0x0A)
BIST_ERR_FILESYSTEM_MOUNT=$(printf "%d" 0x10)
BIST_ERR_FILESYSTEM_UMOUNT=$(printf "%d" 0x11)

if /bin/ps a >/dev/null 2>&1; then
    PS="/bin/ps ax"
    PS_FOREST="/bin/ps ax --forest"
else
    PS="/bin/ps"
    PS_FOREST="/bin/ps"
fi

export SCRIPT_NAME BIST_PATH BIST_BIN_PATH BIST_LIB_PATH BIST_SH_PATH BIST_USB_MOUNT_POINT BIST_LogsPath \
    BIST_GlobalsPath BIST_LogOutputPath BIST_AdditionalLogPath BIST_RAMDiskPath PS PS_FOREST

printInfo() {
    local line
    line="$(echo -e "$SCRIPT_NAME: [INFO]  $*")"
    echo "$line"
    echo "$line" >>"$BIST_LOG_MAIN" 2>/dev/null
}

printError() {
    local line
    line="$(echo -e "$SCRIPT_NAME: [ERROR] $*")"
    echo "$line"
    echo "$line" >>"$BIST_LOG_MAIN" 2>/dev/null
}

exitError() {
    local code="$1"
    local errorhex
    errorhex="$(printf "0x%02X" "$code")"
    if [ $# -gt 1 ]; then
        printError "($errorhex): $2"
    else
        printError "($errorhex)"
    fi
    exit "$code"
}

exitifError() {
    if [ "$1" != "0" ]; then
        shift
        exitError "$@"
    fi
}

globalsIsProcessRunning() {
    local name="$1"
    local pid
    for pid in $(pidof "$name" 2>/dev/null); do
        if ! $PS 2>/dev/null | grep -E "^ *$pid " | grep -q "defunct"; then
            return 0
        fi
    done
    return 1
}

globalsKillProcess() {
    local name="$1"
    if globalsIsProcessRunning "$name"; then
        local pid
        for pid in $(pidof "$name"); do
            kill -TERM "$pid" >/dev/null 2>&1
        done
        sleep 1
    fi
    if globalsIsProcessRunning "$name"; then
        killall -9 "$name" >/dev/null 2>&1
    fi
    if globalsIsProcessRunning "$name"; then
        pkill "$name" >/dev/null 2>&1
    fi
}

globalsIsNFS() {
    [ -f "$BIST_GLOBAL_NFS" ]
}

globalsIsProduction() {
    [ -f "$BIST_GLOBAL_PRODUCTION" ]
}

globalsIsMounted() {
    grep -q " $1 " /proc/mounts 2>/dev/null
}

globalsUmountFS() {
    local mountPoint="$1"
    if [ -d "$mountPoint" ] && globalsIsMounted "$mountPoint"; then
        globalsKillProcess syslogd
        globalsKillProcess in.tftpd
        umount /var/viewer/recording >/dev/null 2>&1
        local device rest
        grep "^/dev/loop" /proc/mounts | grep "var" | while read -r device rest; do
            umount "$device" >/dev/null 2>&1
        done
        local pid
        for pid in $($PS 2>/dev/null | grep "$mountPoint" | grep -v grep | awk '{print $1}'); do
            kill -9 "$pid" >/dev/null 2>&1
        done
        if ! umount "$mountPoint" >/dev/null 2>&1; then
            echo "First attempt unmounting '$mountPoint' failed. Listing processes:" >>"$BIST_LOG_MAIN"
            $PS_FOREST >>"$BIST_LOG_MAIN" 2>&1
            local name
            for name in selftest_moca netdiags netdiagd mocamanager mocad clinkd udhcpc; do
                globalsKillProcess "$name"
            done
            sleep 1
            if ! umount "$mountPoint" >/dev/null 2>&1; then
                echo "Second attempt unmounting '$mountPoint' failed" >>"$BIST_LOG_MAIN"
            fi
        fi
    fi
    return "$BIST_OK"
}

globalsWaitProcess() {
    if [ $# -lt 2 ]; then
        return 2
    fi
    local name="$1"
    local timeout="$2"
    local waited=0
    while [ "$waited" -lt "$timeout" ]; do
        if globalsIsProcessRunning "$name"; then
            return 0
        fi
        sleep 1
        waited=$((waited + 1))
    done
    globalsIsProcessRunning "$name"
}

globalstmpSize() {
    local wanted=$(($1 * 1024))
    local current
    current="$(grep " $BIST_ROOT/tmp tmpfs " /proc/mounts | sed -n 's/.*size=\([0-9]*\)k.*/\1/p' | head -n 1)"
    current="${current:-5120}"
    if [ "$current" -lt "$wanted" ]; then
        mount -o "remount,size=$1M,noatime" "$BIST_ROOT/tmp" >/dev/null 2>&1
    fi
}

globalsVarWritable() {
    if ! touch "$BIST_ROOT/var/.bist_writable" >/dev/null 2>&1; then
        mount -t tmpfs -o size=1M,noatime tmpfs "$BIST_ROOT/var" >/dev/null 2>&1
    fi
    rm -f "$BIST_ROOT/var/.bist_writable"
    mkdir -p "$BIST_ROOT/var/etc" "$BIST_ROOT/var/run" "$BIST_ROOT/var/moca"
    touch "$BIST_ROOT/var/etc/resolv.conf" "$BIST_ROOT/tmp/interfaces"
}

globalsCheckNumParams() {
    if [ "$1" != "$2" ]; then
        exitError "$BIST_ERR_BAD_PARAM" "$3: $2 parameters given, $1 expected"
    fi
}

globalsCheckExists() {
    if [ ! -e "$1" ]; then
        exitError "$BIST_ERR_FILE_NOT_FOUND" "$1 not found"
    fi
}

globalsAAC() {
    local mountPoint="$1"
    if [ -e "$BIST_PATH/aac" ] && ! globalsIsMounted "$mountPoint"; then
        mount "$BIST_PATH/aac" "$mountPoint" >/dev/null 2>&1
    fi
}

globalsDWLAN() {
    local image
    for image in "$BIST_PATH"/wlanmanager/wlanmanager*.squashfs; do
        if [ -f "$image" ] && [ -d "$BIST_ROOT/opt/wlanmanager" ] && ! globalsIsMounted "$BIST_ROOT/opt/wlanmanager"; then
            mount -o loop -t squashfs "$image" "$BIST_ROOT/opt/wlanmanager" >/dev/null 2>&1
        fi
        break
    done
}

globalsIsProductionBox() {
    local getmode
    for getmode in "$BIST_ROOT/root/getmode.sh" "$BIST_PATH/getmode.sh"; do
        if [ -f "$getmode" ]; then
            [ "$(sh "$getmode" -i 2>/dev/null)" = "production" ]
            return
        fi
    done
    # Without the script: a box without a login console is a production box.
    ! grep -v "^[[:space:]]*#" "$BIST_ROOT/etc/inittab" 2>/dev/null | grep -qE "getty|login"
}

globalsInit() {
    if [ -f "$BIST_GLOBAL_INITIALIZED" ]; then
        return
    fi
    mkdir -p "$BIST_GlobalsPath"
    touch "$BIST_GLOBAL_INITIALIZED"
    ifconfig lo 127.0.0.1 up >/dev/null 2>&1 || ip addr add 127.0.0.1/8 dev lo >/dev/null 2>&1
    ip link set lo up >/dev/null 2>&1
    # Left over from an earlier run: the self test's own stick and RAM disk.
    globalsUmountFS "$BIST_USB_MOUNT_POINT"
    globalsUmountFS "$BIST_RAMDiskPath"
    if touch "$BIST_BIN_PATH/test_nfs" >/dev/null 2>&1; then
        rm -f "$BIST_BIN_PATH/test_nfs"
        touch "$BIST_GLOBAL_NFS"
    elif globalsIsProductionBox; then
        touch "$BIST_GLOBAL_PRODUCTION"
    fi
    if grep "^/dev/loop" /proc/mounts 2>/dev/null | grep -q "bist"; then
        touch "$BIST_GLOBAL_USB"
    else
        rm -f "$BIST_GLOBAL_USB"
    fi
    if [ ! -f "$BIST_GLOBAL_DHCP_SERVER" ]; then
        echo "DHCP IP servers" >"$BIST_GLOBAL_DHCP_SERVER"
    fi
}

globalsVersions() {
    mkdir -p "$BIST_LogsPath"
    cat "$BIST_ROOT/dev/vaz/versioninformation" >"$BIST_LOG_VERSION_TAGS" 2>/dev/null
    if [ -f "$BIST_ROOT/proc/manufacturer/tuner/info" ]; then
        tr -d ' ' <"$BIST_ROOT/proc/manufacturer/tuner/info" | sed 's/^/Tuner/' >>"$BIST_LOG_VERSION_TAGS"
    fi
    : >"$BIST_LOG_VERSION_COMPONENTS"
    local file component
    for file in "$BIST_ROOT"/opt/*/VERSION.TXT; do
        [ -f "$file" ] || continue
        component="$(basename "$(dirname "$file")")"
        echo "$component:$(cat "$file")" >>"$BIST_LOG_VERSION_COMPONENTS"
    done
}

globalsInit
case "$1" in
aac) globalsAAC "$2" ;;
dwlan) globalsDWLAN ;;
versions) globalsVersions ;;
*) ;;
esac
