#!/bin/sh
# Writes the box's sockets to netstat.log in the log folder, for the
# diagnostics daemon to serve. The file is replaced whole, so a reader sees
# the old one or the new one.
log="${PAVO_BOX_ROOT:-}/var/log"
out="$log/netstat.log"
tmp="$out.$$"
{
    date -u '+%Y-%m-%dT%H:%M:%SZ'
    ss -tuanp
} >"$tmp" 2>&1 && mv -f "$tmp" "$out"
status=$?
rm -f "$tmp"
echo "getNetstat.sh: wrote $out (status $status)" >&2
exit $status
