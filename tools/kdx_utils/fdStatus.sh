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
    # Counted and read by the shell itself: two commands per process took
    # half a minute on a busy box.
    for dir in /proc/[0-9]*; do
        [ -r "$dir/fd" ] || continue
        set -- "$dir"/fd/*
        [ -e "$1" ] || [ -L "$1" ] || shift
        name=
        read -r name 2>/dev/null <"$dir/comm"
        echo "${dir#/proc/} $name $#"
    done
} >"$tmp" 2>&1 && mv -f "$tmp" "$out"
status=$?
rm -f "$tmp"
echo "fdStatus.sh: wrote $out (status $status)" >&2
exit $status
