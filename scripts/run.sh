#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs the
# box on the simulated box (all its files under box/): the broker, a demo RVU
# server (the RVU test server, its remote UI the remote-UI test server's
# demo), the diagnostics daemon kdx with the sink that keeps its reports,
# then the box's own start: the watchdog and the updater, whose boot
# supervisor starts the client application pavo and restarts it when it
# stops answering. They run in a network namespace of their own, where the
# broker's fixed ports and SSDP meet nothing else on this machine.
# scripts/offer-update.sh offers the running box a newer image.
#
# This script checks what it is given, takes the box's lock, builds, makes
# the namespace and hands the run to its supervisor (tools/boxrun), which
# keeps this script's process id: it starts and keeps every process of the
# run, tells what the box shows, and stops the whole run on Ctrl-C, SIGTERM
# or SIGHUP, or when a process the box cannot go on without ends.
#
# PAVO_BIN names a folder of programs already built (a test build's bin/):
# then nothing is installed or built. PAVO_BOX_ROOT moves the box from box/.
# Either may be given relative to the folder the script is started from.
set -euo pipefail
source "$(dirname "$0")/env.sh"
# A path as a shell reads it back whole: as it is when that is plain,
# single-quoted otherwise, so that what the run prints runs as printed.
q() {
    if [[ $1 =~ ^[A-Za-z0-9@%+=:,./_-]+$ ]]; then
        printf '%s' "$1"
    else
        printf "'%s'" "${1//\'/\'\"\'\"\'}"
    fi
}
# Made absolute before the script leaves that folder: the box's client is a
# link to the program folder, made from inside the box, and the printed
# commands must work from anywhere.
if [ -n "${PAVO_BIN:-}" ]; then
    given=$PAVO_BIN
    PAVO_BIN=$(realpath -ms -- "$PAVO_BIN")
    export PAVO_BIN
    # A mistyped folder, or a build that lacks a program, is told before
    # anything starts, in the user's own words: not later, by whichever
    # program the run happens to reach first.
    if [ "$given" = "$PAVO_BIN" ]; then
        named="PAVO_BIN=$given"
    else
        named="PAVO_BIN=$given ($PAVO_BIN)"
    fi
    if [ ! -d "$PAVO_BIN" ]; then
        [ -e "$PAVO_BIN" ] && what="is not a folder" || what="does not exist"
        echo "run.sh: $named $what; give the bin/ folder of a build" >&2
        exit 1
    fi
    lacking=()
    for program in brokerd homenetd brokerctl kdx_report_sink kdx watchdog bootsim pavo_updater pavo \
                   ciaimage cdictl; do
        [ -f "$PAVO_BIN/$program" ] && [ -x "$PAVO_BIN/$program" ] || lacking+=("$program")
    done
    if [ ${#lacking[@]} -gt 0 ]; then
        echo "run.sh: $named lacks ${lacking[*]}; give the bin/ folder of a build that has them" >&2
        exit 1
    fi
fi
# The box root is resolved once, here, with every symbolic link on its way
# followed: whatever the run makes, clears, looks for or prints is under the
# folder itself, as the kernel names the files the box's processes hold.
# The run inside its namespace is given the resolved folder.
given_root=${PAVO_BOX_ROOT:-$top/box}
if [ -L "$given_root" ] && [ ! -e "$given_root" ]; then
    echo "run.sh: the box root $(q "$given_root") is a link to $(q "$(readlink -- "$given_root")")," \
         "which does not exist; make that folder or give another PAVO_BOX_ROOT" >&2
    exit 1
fi
if [ -e "$given_root" ] && [ ! -d "$given_root" ]; then
    echo "run.sh: the box root $(q "$given_root") is not a folder; give a folder as PAVO_BOX_ROOT" >&2
    exit 1
fi
if ! mkdir -p -- "$given_root" 2>/dev/null || ! PAVO_BOX_ROOT=$(realpath -e -- "$given_root"); then
    echo "run.sh: cannot make the box root $(q "$given_root"); give a folder this user can write as PAVO_BOX_ROOT" >&2
    exit 1
fi
export PAVO_BOX_ROOT
cd "$top"

bin="${PAVO_BIN:-$top/build/run/bin}"
root="$PAVO_BOX_ROOT"
lock="$root/run.lock"

# The processes that hold the box's lock, one "PID NAME" a line: every
# process of a run inherits the lock, those the box starts after a reboot
# too, so these are what still runs of it. Looked for with the lock closed,
# so that the looking does not find itself.
holders() {
    (
        exec 9>&-
        /usr/bin/python3 "$top/tools/boxrun/lockholders.py" "$lock"
    )
}

# One run to a box: a second would delete the first one's sockets and logs
# and rebuild the programs under it. Every process of the run inherits the
# lock, so it is held for as long as any of them lives.
exec 9>>"$lock"
if ! flock -n 9; then
    owner=$(cat "$lock" 2>/dev/null || true)
    held=$(holders)
    if [ -n "$owner" ] && grep -q "^$owner " <<<"$held"; then
        echo "run.sh: the box under $(q "$root") is already running (run.sh, process $owner);" \
             "stop it with Ctrl-C in its terminal first." >&2
    elif [ -n "$held" ]; then
        # Its run.sh has gone (killed, or its terminal closed) and left
        # these behind: they are named, so that they can be ended.
        echo "run.sh: processes of an earlier run still run the box under $(q "$root"):" \
             "$(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' <<<"$held");" \
             "end them (kill $(awk '{ printf "%s%s", (NR > 1 ? " " : ""), $1 }' <<<"$held")), then start again." >&2
    else
        echo "run.sh: another run held the box under $(q "$root") a moment ago; start again." >&2
    fi
    exit 1
fi
echo $$ >"$lock"
if [ -z "${PAVO_BIN:-}" ]; then
    bash scripts/deps.sh
    echo "Building the box in build/run ($jobs jobs at a time; PAVO_JOBS sets how many)..."
    [ -f build/run/bin/pavo ] ||
        echo "A first build: some 26 minutes of processor time (about 4 minutes on 8 free cores, 14 on 2)."
    cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAVO_TESTS=OFF >/dev/null
    cmake --build build/run -j "$jobs"
fi
# The run itself, in a private network: root makes it directly, anyone else
# as the root of a user namespace of their own. Both keep this process id,
# which the lock names.
supervisor=(/usr/bin/python3 "$top/tools/boxrun/boxrun.py" --top "$top" --bin "$bin" --root "$root")
if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net "${supervisor[@]}" --network net
fi
exec unshare --user --map-root-user --net "${supervisor[@]}" --network user
