#!/bin/sh
# Writes the kernel's state entries to procEntriesStatus.log in the log
# folder, for the diagnostics daemon to serve; replaced whole.
log="${PAVO_BOX_ROOT:-}/var/log"
out="$log/procEntriesStatus.log"
tmp="$out.$$"
{
    date -u '+%Y-%m-%dT%H:%M:%SZ'
    for entry in uptime loadavg meminfo stat vmstat net/dev net/snmp; do
        echo "==== /proc/$entry"
        cat "/proc/$entry"
    done
} >"$tmp" 2>&1 && mv -f "$tmp" "$out"
status=$?
rm -f "$tmp"
echo "procEntriesStatus.sh: wrote $out (status $status)" >&2
exit $status
