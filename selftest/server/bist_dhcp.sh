#!/bin/bash
# The self test's DHCP client: "dhcp PORT [RETRIES]" obtains an address for
# the port; udhcpc calls this script back with its events.
SCRIPT_NAME=bist_dhcp.sh
# shellcheck source=bist_globals.sh
. "${PAVO_BOX_ROOT:-}/tmp/bistscripts/bist_globals.sh"

DHCP_ERR_IP=$(printf "%d" 0x20)

# The box's own programs first; a development machine has its own.
boxProgram() {
    local path
    for path in "$BIST_ROOT$1" "$1"; do
        if [ -x "$path" ]; then
            echo "$path"
            return 0
        fi
    done
    return 1
}

netDHCP() {
    local portName="$1"
    local retries="${2:-3}"
    globalsKillProcess udhcpc
    if [ -f "$BIST_GLOBAL_DHCP_SERVER" ]; then
        sed -i "/^$portName:/d" "$BIST_GLOBAL_DHCP_SERVER"
    fi
    local manID modelID RID
    manID="$(grep "^ManufacturerID" "$BIST_GLOBAL_BOX_INFO" 2>/dev/null | cut -d: -f2)"
    modelID="$(grep "^ModelID" "$BIST_GLOBAL_BOX_INFO" 2>/dev/null | cut -d: -f2)"
    RID="$(grep "^ReceiverID" "$BIST_GLOBAL_BOX_INFO" 2>/dev/null | cut -d: -f2)"
    ifconfig "$portName" up >/dev/null 2>&1
    local udhcpc hostOption
    udhcpc="$(boxProgram /sbin/udhcpc)" || exitError "$DHCP_ERR_IP" "no udhcpc"
    if "$udhcpc" --help 2>&1 | grep -q -- "--hostname"; then
        hostOption="--hostname=${modelID}-${manID}_${RID}"
    else
        hostOption="-x hostname:${modelID}-${manID}_${RID}"
    fi
    local command=("$udhcpc" --quit --now "--retries=$retries" "--interface=$portName" "--script=$BIST_SH_PATH/bist_dhcp.sh")
    # shellcheck disable=SC2086
    if ! "${command[@]}" $hostOption >>"$BIST_LOG_MAIN" 2>&1; then
        # shellcheck disable=SC2086
        "${command[@]}" $hostOption >>"$BIST_LOG_MAIN" 2>&1
        exitifError "$?" "$DHCP_ERR_IP" "no address for $portName"
    fi
    if ! globalsIsProduction; then
        local dropbear
        if dropbear="$(boxProgram /usr/sbin/dropbear)"; then
            "$dropbear" >/dev/null 2>&1 &
        fi
    fi
}

# The variables below come from udhcpc.
# shellcheck disable=SC2154
udhcpc_renew() {
    local maskOption="" broadcastOption=""
    [ -n "$subnet" ] && maskOption="netmask $subnet"
    [ -n "$broadcast" ] && broadcastOption="broadcast $broadcast"
    # shellcheck disable=SC2086
    ifconfig "$interface" "$ip" $broadcastOption $maskOption
    # Every default route goes; a route tool that never says no must not
    # hold the lease up for ever.
    local removed=0
    while [ "$removed" -lt 32 ] && route del default gw 0.0.0.0 dev "$interface" >/dev/null 2>&1; do
        removed=$((removed + 1))
    done
    local gateway
    for gateway in ${router:-$serverid}; do
        route add default gw "$gateway" dev "$interface" >/dev/null 2>&1
    done
    echo "$interface:$serverid" >>"$BIST_GLOBAL_DHCP_SERVER"
}

# shellcheck disable=SC2154
udhcpc_deconfig() {
    ifconfig "$interface" up
}

case "$1" in
dhcp) shift; netDHCP "$@" ;;
renew | bound) udhcpc_renew ;;
deconfig | up) udhcpc_deconfig ;;
*) ;;
esac
exit "$BIST_OK"
