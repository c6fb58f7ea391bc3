#!/bin/bash
# shellcheck disable=SC2154  # the paths come from the shared library
# Keeps the self test's logs small while the server runs: a log that grows
# past the limit is cut to its last lines, kept beside it as a backup.
# The shared library (the server writes it) names the paths and reads this.
# shellcheck disable=SC2034
SCRIPT_NAME=bist_logtruncate.sh
# shellcheck source=/dev/null
. "${PAVO_BOX_ROOT:-}/tmp/bistscripts/bist_globals.sh"
MAX_LOG_SIZE_KB=200
MAX_LOG_LINES=2000
SLEEP_DELAY=60
FLAG="$BIST_GlobalsPath/truncate"
[ -e "$FLAG" ] && exit 0
touch "$FLAG"
while [ -e "$FLAG" ] && [ -e "$BIST_GLOBAL_FIFO_CONNECT" ]; do
    sleep $SLEEP_DELAY
    for LOG in "$BIST_LogsPath"/*.[lc]*; do
        [ -f "$LOG" ] || continue
        NAME=$(basename "$LOG")
        case "$NAME" in *backup*) continue ;; esac
        SIZE=$(du -k "$LOG" | cut -f1)
        if [ "$SIZE" -ge $MAX_LOG_SIZE_KB ]; then
            tail -n $MAX_LOG_LINES "$LOG" > "$BIST_LogsPath/backup_$NAME"
            rm -f "$LOG"
        fi
    done
done
rm -f "$FLAG"
