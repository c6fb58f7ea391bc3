#!/bin/sh
# Writes the open file descriptors of each process this user may look at to
# fdStatus.log in the log folder, for the diagnostics daemon to serve;
# replaced whole.
log="${PAVO_BOX_ROOT:-}/var/log"
out="$log/fdStatus.log"
tmp="$out.$$"
{
    date -u '+%Y-%m-%dT%H:%M:%SZ'
    echo "file-nr: $(cat /proc/sys/fs/file-nr)"
    for dir in /proc/[0-9]*; do
        [ -r "$dir/fd" ] || continue
        count=$(find "$dir/fd/" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
        name=$(cat "$dir/comm" 2>/dev/null)
        echo "${dir#/proc/} $name $count"
    done
} >"$tmp" 2>&1 && mv -f "$tmp" "$out"
status=$?
rm -f "$tmp"
echo "fdStatus.sh: wrote $out (status $status)" >&2
exit $status
