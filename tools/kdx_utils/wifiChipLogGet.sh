#!/bin/sh
# Packs what the simulated box knows of its radio (the link description and
# the kernel's wireless and interface counters) into wifichip.tar in the log
# folder, for the diagnostics daemon to serve; replaced whole.
root="${PAVO_BOX_ROOT:-}"
log="$root/var/log"
out="$log/wifichip.tar"
tmp="$out.$$"
work=$(mktemp -d) || exit 1
cp /proc/net/dev "$work/dev" 2>/dev/null
cp /proc/net/wireless "$work/wireless" 2>/dev/null
[ -r "$root/wifi.conf" ] && cp "$root/wifi.conf" "$work/wifi.conf"
tar -cf "$tmp" -C "$work" . && mv -f "$tmp" "$out"
status=$?
rm -rf "$work" "$tmp"
echo "wifiChipLogGet.sh: wrote $out (status $status)" >&2
exit $status
