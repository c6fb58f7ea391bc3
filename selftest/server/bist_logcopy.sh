#!/bin/bash
# The self test's log copy: "copy [DESTINATION]" gathers the self test's logs
# and a snapshot of the box into one tar archive, on the USB stick unless a
# destination is given; "flash" rewrites the flash partition summary.
SCRIPT_NAME=bist_logcopy.sh
# shellcheck source=bist_globals.sh
. "${PAVO_BOX_ROOT:-}/tmp/bistscripts/bist_globals.sh"

BIST_LOG_MOCA_VERSION="${BIST_LOG_MOCA_VERSION:-$BIST_LogsPath/mocaVersion.log}"

# The value of a "Key:value" line.
tagValue() {
    grep "^$1:" "$2" 2>/dev/null | head -n 1 | cut -d: -f2- | tr -d '\r'
}

# A name that becomes a folder or file name of the archive's path.
plainName() {
    case "$1" in
    "" | . | .. | *[!A-Za-z0-9._-]*) return 1 ;;
    esac
    return 0
}

# Appends what a command prints to a file of the extra logs.
record() {
    local file="$1"
    shift
    "$@" >>"$BIST_AdditionalLogPath/$file" 2>&1
}

copyIfPresent() {
    if [ -e "$1" ]; then
        cp -a "$1" "$2" 2>/dev/null
    fi
}

gatherCommon() {
    copyIfPresent "$BIST_MWLOG_LBAFIX" "$BIST_LogsPath/"
    copyIfPresent "$BIST_MWLOG_REFORMATDETAIL" "$BIST_LogsPath/"
    copyIfPresent "$BIST_MWLOG_XFS_SB" "$BIST_LogsPath/"

    local file
    for file in "$BIST_ROOT"/tmp/*hdd* "$BIST_ROOT"/tmp/partition*; do
        copyIfPresent "$file" "$BIST_AdditionalLogPath/"
    done
    dmesg >>"$BIST_LOG_KERNEL" 2>/dev/null
    record uname.txt uname -a
    copyIfPresent "$BIST_ROOT/tmp/booted_header" "$BIST_AdditionalLogPath/"
    copyIfPresent "$BIST_ROOT/tmp/writable_header" "$BIST_AdditionalLogPath/"
    record mw_version.txt cat "$BIST_ROOT/VERSION.TXT"
    record bist_version.txt cat "$BIST_PATH/VERSION.TXT"
    record ifconfig.txt ifconfig -a
    if command -v brctl >/dev/null 2>&1; then
        record brctl.txt brctl show
        record brctl.txt brctl showstp br0
        record brctl.txt brctl showmacs br0
    fi
    record lsmod.txt lsmod
    local entry
    for entry in net/arp mtd meminfo partitions; do
        if [ -e "/proc/$entry" ]; then
            record "proc_${entry//\//_}.txt" cat "/proc/$entry"
        fi
    done
    if command -v fdisk >/dev/null 2>&1; then
        record fdisk.txt fdisk -l
    fi
    copyIfPresent "$BIST_ROOT/tmp/fdisk_orig.txt" "$BIST_AdditionalLogPath/"
    record proc_cmdline.txt cat /proc/cmdline
    record proc_mounts.txt cat /proc/mounts
    record route.txt route -n
    local port
    for port in eth0 if0; do
        if [ -e "/sys/class/net/$port/carrier" ]; then
            record "sys_class_net_${port}_carrier.txt" cat "/sys/class/net/$port/carrier"
        fi
    done
    record proc_scsi_scsi.txt cat /proc/scsi/scsi
    # The disks' names are the kernel's: expanded here on purpose.
    # shellcheck disable=SC2012
    record sys_block_device.txt sh -c 'ls /sys/block/sd*/device -l'
    record sys_block_device_model.txt sh -c 'cat /sys/block/sd*/device/model'
    copyIfPresent "$BIST_ROOT/tmp/harddiskname" "$BIST_AdditionalLogPath/"
    copyIfPresent "$BIST_ROOT/root/MAC_OUI.txt" "$BIST_AdditionalLogPath/"
    copyIfPresent "$BIST_ROOT/root/getmode.sh" "$BIST_AdditionalLogPath/"
    record cdi_versioninformation.txt cat "$BIST_ROOT/dev/vaz/versioninformation"
}

# What only a self test started from a USB stick collects.
gatherFromUsb() {
    if [ ! -d "$BIST_ROOT/opt/pavo" ]; then
        dd if="$BIST_ROOT/dev/vaz/nvram0" of="$BIST_AdditionalLogPath/eeprom.bin" bs=1024 count=32 >/dev/null 2>&1
    fi
    local versions="$BIST_AdditionalLogPath/component_versions.txt"
    local file
    {
        echo "Component,version"
        {
            echo "_MW,$(cat "$BIST_ROOT/VERSION.TXT" 2>/dev/null)"
            find "$BIST_ROOT/opt" -name VERSION.TXT 2>/dev/null | while read -r file; do
                echo "$(basename "$(dirname "$file")"),$(cat "$file")"
            done
        } | sort
    } >"$versions"
    local places=()
    for file in root etc opt media tmp network; do
        places+=("$BIST_ROOT/$file")
    done
    record du.txt du -aH "${places[@]}"
    record df.txt df
    record top.txt top -b -n1
    for file in /proc/*; do
        case "$(basename "$file")" in k*) continue ;; esac
        [ -f "$file" ] || continue
        { echo "$file"; cat "$file"; echo; } >>"$BIST_AdditionalLogPath/proc.txt" 2>/dev/null
    done
    # The ps command line holds its options.
    # shellcheck disable=SC2086
    record ps.txt $PS_FOREST
    local pid
    for pid in /proc/[0-9]*; do
        local commandLine
        commandLine="$(tr '\0' ' ' <"$pid/cmdline" 2>/dev/null)"
        [ -n "$commandLine" ] || continue
        {
            echo "[$(basename "$pid")] $commandLine"
            for file in "$pid"/fd/*; do
                readlink "$file"
            done
            echo
        } >>"$BIST_AdditionalLogPath/process_handles.txt" 2>/dev/null
    done
    find /proc/manufacturer -type f 2>/dev/null | while read -r file; do
        { echo "$file"; cat "$file"; echo; } >>"$BIST_AdditionalLogPath/manufacturer_proc_entries.txt" 2>/dev/null
    done
    local cdi
    for cdi in /proc/zanthe /proc/cdi_debug /proc/tremon; do
        if [ -d "$cdi" ]; then
            find "$cdi" -type f 2>/dev/null | grep -v -e iframedump -e tempest | while read -r file; do
                { echo "$file"; cat "$file"; echo; } >>"$BIST_AdditionalLogPath/cdi_proc_entries.txt" 2>/dev/null
            done
            break
        fi
    done
    for file in /sys/class/ata_link/link[1-2]/*spd*; do
        [ -f "$file" ] || continue
        { echo "$file"; cat "$file"; echo; } >>"$BIST_AdditionalLogPath/sys_ata_speed.txt" 2>/dev/null
    done
}

cleanUp() {
    rm -rf "$BIST_AdditionalLogPath"
    rm -f "$BIST_LOG_MAIN" "$BIST_LOG_KERNEL" "$BIST_LOG_MOCA" "$BIST_LOG_MOCA_DIAG" "$BIST_LOG_MOCA_VERSION" \
        "$BIST_LOG_HDD_BOOT"
    local name
    for name in zel.log comms.log dwlan.log cdi.log; do
        rm -f "${BIST_LogsPath:?}/$name"
    done
}

logCopy() {
    mkdir -p "$BIST_LogsPath" "$BIST_AdditionalLogPath"
    local archive
    if [ $# -ge 1 ]; then
        local destination="$1"
        case "$destination" in
        /*) destination="$BIST_ROOT$destination" ;;
        esac
        local destDir destName
        destDir="$(dirname "$destination")"
        destName="$(basename "$destination")"
        case "$destName" in
        *.tar) ;;
        *) exitError "$BIST_ERR_BAD_PARAM" "$destName is no tar archive" ;;
        esac
        mkdir -p "$destDir"
        touch "$destination" 2>/dev/null || exitError "$BIST_ERR_BAD_PARAM" "cannot create $destination"
        rm -f "$destination"
        archive="$destination"
    else
        [ -d "$BIST_USB_MOUNT_POINT" ] || exitError "$BIST_ERR_FILE_NOT_FOUND" "no USB stick at $BIST_USB_MOUNT_POINT"
        local manufacturer model RID
        if [ -f "$BIST_GLOBAL_BOX_INFO" ]; then
            manufacturer="$(tagValue ManufacturerID "$BIST_GLOBAL_BOX_INFO")"
            model="$(tagValue ModelID "$BIST_GLOBAL_BOX_INFO")"
            RID="$(tagValue ReceiverID "$BIST_GLOBAL_BOX_INFO")"
        else
            manufacturer="$(tagValue Manufacturer "$BIST_ROOT/dev/vaz/versioninformation")"
            model="$(tagValue Model "$BIST_ROOT/dev/vaz/versioninformation")"
            RID="norid"
        fi
        # The values become folder names on the stick: nothing that could
        # lead elsewhere.
        if ! plainName "$manufacturer" || ! plainName "$model" || ! plainName "$RID"; then
            exitError "$BIST_ERR_BAD_PARAM" "no usable model, manufacturer or RID"
        fi
        local destDir="${BIST_LogOutputPath}/${model}-${manufacturer}/${RID}"
        local destBaseName="${model}-${manufacturer}_${RID}"
        mkdir -p "$destDir" || exitError "$BIST_ERR_BAD_PARAM" "cannot make $destDir"
        local index=1
        while [ -e "$destDir/${destBaseName}_$index.tar" ]; do
            index=$((index + 1))
        done
        archive="$destDir/${destBaseName}_$index.tar"
    fi

    gatherCommon
    if [ -f "$BIST_GLOBAL_USB" ]; then
        gatherFromUsb
    fi

    local sources=()
    local source
    for source in "$BIST_ROOT"/tmp/bist*; do
        [ -e "$source" ] && sources+=("$(basename "$source")")
    done
    if ! tar cf "$archive" -C "$BIST_ROOT/tmp" --exclude=bistscripts --exclude='bistmnt*' "${sources[@]}"; then
        # What was gathered stays for another try.
        rm -f "$archive"
        exitError "$BIST_ERR_GENERAL_ERROR" "tar of the logs into $archive failed"
    fi
    echo "$archive created"
    chmod 0644 "$archive"
    cleanUp
    basename "$archive" >"$BIST_GLOBAL_LASTLOG"
}

logFlash() {
    {
        echo "Linux partitions:"
        sed 's/^ *//; s/  */,/g' /proc/partitions 2>/dev/null
        echo
        echo "Linux MTD blocks:"
        sed 's/:/,/; s/ 0*\([0-9a-f]\{1,\}\) 0*\([0-9a-f]\{1,\}\) /0x\1,0x\2,/' /proc/mtd 2>/dev/null
        echo
        echo "BIST partitions:"
        cat "$BIST_LOG_FLASH_MAP" 2>/dev/null
        echo
        if [ -f "$BIST_LOG_FLASH_SPEED" ]; then
            echo "Flash block operation time:"
            cat "$BIST_LOG_FLASH_SPEED"
            echo
        fi
    } >"$BIST_LOG_FLASH_PARTITIONS"
}

case "$1" in
copy) shift; logCopy "$@" ;;
flash) logFlash ;;
*) ;;
esac
exit "$BIST_OK"
