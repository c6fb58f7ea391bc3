#!/bin/sh
# Writes the box's processes to processList.log in the log folder, for the
# diagnostics daemon to serve; replaced whole.
log="${PAVO_BOX_ROOT:-}/var/log"
out="$log/processList.log"
tmp="$out.$$"
{
    date -u '+%Y-%m-%dT%H:%M:%SZ'
    ps -eo pid,ppid,ni,stat,rss,vsz,etime,args
} >"$tmp" 2>&1 && mv -f "$tmp" "$out"
status=$?
rm -f "$tmp"
echo "processList.sh: wrote $out (status $status)" >&2
exit $status
