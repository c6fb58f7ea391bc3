#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs the
# box on the simulated box (all its files under box/): the broker, a demo RVU
# server (the RVU test server, its remote UI the remote-UI test server's
# demo), the diagnostics daemon kdx with the sink that keeps its reports,
# then the box's own start: the watchdog and the updater, whose boot
# supervisor starts the client application pavo and restarts it when it
# stops answering. They run in a network namespace of their own, where the
# broker's fixed ports and SSDP meet nothing else on this machine. Ctrl-C
# stops every process of the run, those the box started after a reboot too.
# scripts/offer-update.sh offers the running box a newer image.
#
# PAVO_BIN names a folder of programs already built (a test build's bin/):
# then nothing is installed or built. PAVO_BOX_ROOT moves the box from box/.
# Either may be given relative to the folder the script is started from.
set -euo pipefail
source "$(dirname "$0")/env.sh"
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
if [ "${1:-}" != "--in-namespace" ]; then
    given_root=${PAVO_BOX_ROOT:-$top/box}
    mkdir -p -- "$given_root"
    PAVO_BOX_ROOT=$(realpath -e -- "$given_root")
fi
export PAVO_BOX_ROOT
cd "$top"

bin="${PAVO_BIN:-$top/build/run/bin}"
root="$PAVO_BOX_ROOT"
lock="$root/run.lock"

# The processes that hold the box's lock, one "PID NAME" a line: every
# process of a run inherits the lock, those the box starts after a reboot
# too, so these are what still runs of it. Looked for with the lock closed,
# and this shell and its own children (a command substitution that calls
# this) left out, so that the looking does not find itself. A holder is
# known by the name the kernel gives the file it has open, which is the
# resolved lock path: each descriptor's link is read, and no other
# process's file is ever opened or looked at, so that a hung mount
# elsewhere cannot hold the look.
holders() {
    (
        exec 9>&-
        # Processes that end while it looks, or are not ours to look into,
        # make find fail: what it could read is the answer all the same.
        { find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -type l -printf '%h\t%l\n' 2>/dev/null || true; } |
            lock=$lock awk -F '\t' -v self=$$ '
                $2 == ENVIRON["lock"] {
                    split($1, part, "/")
                    pid = part[3]
                    if (pid == self || seen[pid]++)
                        next
                    stat = ""
                    file = "/proc/" pid "/stat"
                    getline stat < file
                    close(file)
                    sub(/.*\) /, "", stat)   # after the name: state, parent, ...
                    split(stat, field, " ")
                    if (field[2] == self)
                        next
                    name = "?"
                    file = "/proc/" pid "/comm"
                    getline name < file
                    close(file)
                    print pid, name
                }'
    )
}

if [ "${1:-}" != "--in-namespace" ]; then
    # One run to a box: a second would delete the first one's sockets and
    # logs and rebuild the programs under it. Every process of the run
    # inherits the lock, so it is held for as long as any of them lives.
    exec 9>>"$lock"
    if ! flock -n 9; then
        owner=$(cat "$lock" 2>/dev/null || true)
        held=$(holders)
        if [ -n "$owner" ] && grep -q "^$owner " <<<"$held"; then
            echo "run.sh: the box under $root is already running (run.sh, process $owner);" \
                 "stop it with Ctrl-C in its terminal first." >&2
        elif [ -n "$held" ]; then
            # Its run.sh has gone (killed, or its terminal closed) and left
            # these behind: they are named, so that they can be ended.
            echo "run.sh: processes of an earlier run still run the box under $root:" \
                 "$(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' <<<"$held");" \
                 "end them (kill $(awk '{ printf "%s%s", (NR > 1 ? " " : ""), $1 }' <<<"$held")), then start again." >&2
        else
            echo "run.sh: another run held the box under $root a moment ago; start again." >&2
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
    # A private network: root makes it directly, anyone else as the root of
    # a user namespace of their own.
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --net "$top/scripts/run.sh" --in-namespace net
    fi
    exec unshare --user --map-root-user --net "$top/scripts/run.sh" --in-namespace user
fi

pids=()
box=()   # the box's own processes, also in pids
declare -A born=()   # of each process kept: its parent and start time
# The parent and start time of a process (fields 4 and 22 of its stat, read
# after its name, which may hold anything) into $identity; empty when there
# is no such process.
identify() {
    local stat fields
    identity=
    { read -r stat </proc/"$1"/stat; } 2>/dev/null || return 0
    read -ra fields <<<"${stat##*) }"
    identity="${fields[1]} ${fields[19]}"
}
# Notes who the process just started is: read while it is this shell's
# child, and so cannot be another process yet.
own() {
    identify "$1"
    if [ "${identity%% *}" = "$BASHPID" ]; then
        born[$1]=$identity
    else
        born[$1]=
    fi
}
# Whether the process is still the one started: one that has ended has
# been reaped (bash reaps its children as they end), and its id may be any
# process's by now, a user's editor as well as one of the box's.
ours() {
    identify "$1"
    [ -n "$identity" ] && [ "$identity" = "${born[$1]:-}" ]
}
# Keeps the process just started among those the stop ends.
keep() {
    pids+=("$1")
    own "$1"
}
# Ends the processes given that are still the run's own, and waits for
# them. Those the box ended (an update, a reboot) are not: what the reboot
# started instead is the watchdog's to end, and what is left the sweep's.
# The look and the kill are a moment apart, and an id is given again only
# once the counter has gone round all the others.
end() {
    local pid
    for pid in "$@"; do
        if ours "$pid"; then
            kill "$pid" 2>/dev/null || true
        fi
    done
    for pid in "$@"; do
        wait "$pid" 2>/dev/null || true
    done
}
# What still holds the box once everything started here has ended: ended
# too, by SIGTERM and after 10 s by SIGKILL. Nothing should be left (the
# watchdog ends what it started), so whatever is gets named.
sweep() {
    local left pid tenths=0
    left=$(holders)
    [ -z "$left" ] && return 0
    echo "run.sh: ending what was left running of the box:" \
         "$(awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 }' <<<"$left")" >&2
    for pid in $(cut -d' ' -f1 <<<"$left"); do
        kill "$pid" 2>/dev/null || true
    done
    while left=$(holders) && [ -n "$left" ]; do
        if [ $tenths -eq 100 ]; then
            for pid in $(cut -d' ' -f1 <<<"$left"); do
                kill -KILL "$pid" 2>/dev/null || true
            done
        elif [ $tenths -ge 200 ]; then
            echo "run.sh: these still run the box: $left" >&2
            return 1
        fi
        sleep 0.1
        tenths=$((tenths + 1))
    done
}
# The box goes first, as a box switched off before its servers: what it
# still asks of them then is answered, not cut off halfway. The run's own
# working folder goes however the run ends, a failing step included.
stop() {
    trap - INT TERM EXIT
    trap '' USR1
    # What the stop ends is not reported as an end nobody asked for.
    [ -n "$scratch" ] && : >"$scratch/stopping"
    end "${box[@]}"
    end "${pids[@]}"
    sweep || true
    rm -rf "$scratch"
    echo "Stopped."
}
scratch=
trap stop EXIT
trap 'exit 0' INT TERM
scratch=$(mktemp -d)
# Ends that nobody asked for, as the shells that keep the run's processes
# report them (see keep_running): one line each in $scratch/ended, and
# SIGUSR1 to this script, which tells them (tell_ends).
main=$$
ended=false
trap 'ended=true' USR1

# A fresh start: the settings in media/ stay, as on a box; sockets, markers
# and logs of an earlier run go. The lock stays: this run holds it.
# Nothing of the last run may be left: a log line of it would be read as
# this run's.
find "$root" -mindepth 1 -maxdepth 1 ! -name media ! -name run.lock -exec rm -rf {} + || true
if left=$(find "$root" -mindepth 1 -maxdepth 1 ! -name media ! -name run.lock) && [ -n "$left" ]; then
    echo "run.sh: could not clear the last run from $root:" $left >&2
    exit 1
fi
mkdir -p "$root/logs" "$root/media/storage"
# The assets the box is installed with, and the client application where
# the updater's supervisor starts it from, beside them.
mkdir -p "$root/opt/pavo/share" "$root/opt/pavo/bin"
cp -r app/pavo/assets/. "$root/opt/pavo/share/"
# The remote-control code database of the box's image, which the remote
# setup opens at the start: the one lui_run --xmp uses.
cp tools/lui_run/assets/xmp/cmd.conf "$root/opt/pavo/share/cmd.conf"
ln -sfn "$bin/pavo" "$root/opt/pavo/bin/pavo"
logs="$root/logs"

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo
# What a real box has and the programs read: a kernel command line naming
# the box maker and the booted flash slot, and its wired interface eth0 with
# a hardware address of its own, even while the box serves on lo.
mkdir -p "$root/proc"
printf 'console=ttyS0,115200 kz_man_id=200 image=0 quiet\n' >"$root/proc/cmdline"
home_network=false
if ip link add eth0 type veth peer name eth0-peer 2>/dev/null; then
    ip link set eth0 address 02:00:00:00:00:01
    ip link set eth0-peer up
    ip link set eth0 up
    # The link-local address the diagnostics daemon publishes its device on.
    ip addr add 169.254.1.1/16 dev eth0 label eth0:avahi
    # The home network's router at the wire's other end, and the address
    # and the default route the box has from it.
    ip addr add 192.168.50.1/24 dev eth0-peer
    ip addr add 192.168.50.20/24 dev eth0
    ip route add default via 192.168.50.1 dev eth0
    home_network=true
fi
# The scripts of the box's image that write the logs the daemon serves.
mkdir -p "$root/etc/utils" "$root/var/log"
cp tools/kdx_utils/*.sh "$root/etc/utils/"

# The box's flash (see README): the boot-variable block and two slots, slot 0
# holding the image the box booted (whole in image0, its root file system in
# squashfs0), signed with a key pair made for this run; only its public half
# is on the box. The private half is the run's maker's signing key: it stays
# beside the box, in maker/, never inside the box's own files, so that
# scripts/offer-update.sh can sign newer images that this box accepts.
maker="$root/maker"
flash_box() {
    local made=$1 i=0 name size
    mkdir -p "$root/dev" "$root/etc/pavo/keys"
    echo "dev:    size   erasesize  name" >"$root/proc/mtd"
    for part in kz_boot_vars:65536 image0:3145728 image1:3145728 squashfs0:3145728 squashfs1:3145728; do
        name=${part%%:*} size=${part#*:}
        printf 'mtd%d: %08x 00010000 "%s"\n' $i "$size" "$name" >>"$root/proc/mtd"
        head -c "$size" /dev/zero | tr '\0' '\377' >"$root/dev/mtd$i"
        i=$((i + 1))
    done
    mkdir -p "$maker/served"
    "$bin/ciaimage" genkey "$maker/private.der" "$root/etc/pavo/keys/production.der" >/dev/null
    cp "$root/etc/pavo/keys/production.der" "$root/etc/pavo/keys/development.der"
    head -c 65536 /dev/urandom >"$made/kernel"
    head -c 2097152 /dev/urandom >"$made/rootfs"   # an image has at least 2 MiB
    head -c 1024 /dev/urandom >"$made/bss"
    "$bin/ciaimage" build4 -o "$made/image" --key "$maker/private.der" --kernel "$made/kernel" \
        --rootfs "$made/rootfs" --bss "$made/bss" --make Varnell --model Q600 --major 12 --minor 1 >/dev/null
    dd if="$made/image" of="$root/dev/mtd1" conv=notrunc status=none
    dd if="$made/rootfs" of="$root/dev/mtd3" conv=notrunc status=none
    # A block that says the image in slot 0 came up.
    /usr/bin/python3 -c 'import struct, sys, zlib
block = struct.pack("<8I", 0x56789ABF, 36, 1, 0, 0, 0, 0, 0)
sys.stdout.buffer.write(block + struct.pack("<I", zlib.crc32(block)))' | dd of="$root/dev/mtd0" conv=notrunc status=none
}
mkdir "$scratch/image"
flash_box "$scratch/image"
rm -rf "$scratch/image"

# Every process of the run is kept by a shell of its own that waits for it
# (its keeper), and whatever ends it that neither the stop nor the box asked
# for is told once, in this script's own words: what ended, how, its log,
# and what that means for the run. bash tells of every job a signal killed
# ("Killed") in words that name nothing of the run: the keeper keeps them
# to itself.
#   keep_running NAME LOG WITHOUT COMMAND...
# runs COMMAND with its output appended to LOG. WITHOUT says what the run
# goes on doing without it; empty, the box cannot go on without it, and
# its end stops the run. The box itself ends kdx and the updater by design
# (an update kills kdx before it flashes and ends the updater once it has
# asked for the reboot, a reboot kills both), and logs each such end with
# the process's id before it comes: that end is the box's own and not told. The keeper reports to this script only
# while it is still this script's child: a keeper whose script was killed
# says nothing to anyone.
journal="$root/var/lib/watchdog/journal"
keep_running() {
    local name=$1 log=$2 without=$3
    shift 3
    (
        program=
        trap 'if [ -n "$program" ] && ours "$program"; then kill "$program" 2>/dev/null || true; fi' TERM
        "$@" >>"$log" 2>&1 </dev/null &
        program=$!
        own "$program"
        echo "$program" >"$scratch/pid-$name"
        # The program holds the box's lock; its keeper is no process of
        # the box to be named or swept.
        exec 9>&-
        while :; do
            status=0
            wait "$program" || status=$?
            # A wait the stop's SIGTERM cut short: the program is ending.
            ours "$program" || break
        done
        [ -e "$scratch/stopping" ] && exit 0
        if [ $status -eq $((128 + 9)) ] &&
            { grep -qsF "Stopping $name (process $program)" "$logs/updater.log" ||
              grep -qs " Restart: stopping $name $program\$" "$journal"; }; then
            exit 0
        fi
        # The updater hands over to the reboot it asked for (an update's
        # end) by ending itself.
        if [ $status -eq 0 ] && [ "$name" = pavo_updater ] &&
            grep -qsF "The updater (process $program) ends for the reboot it asked for" "$logs/updater.log"; then
            exit 0
        fi
        if [ $status -gt 128 ]; then
            how="was killed by SIG$(kill -l $status)"
        else
            how="ended with status $status"
        fi
        if [ -n "$without" ]; then
            report="goes-on|run.sh: $name (process $program) $how; its log is $log; $without."
        else
            report="stops|run.sh: $name (process $program) $how; its log is $log; the box cannot go on without it."
        fi
        identify "$BASHPID"
        [ "${identity%% *}" = "$main" ] || exit 0
        printf '%s\n' "$report" >>"$scratch/ended"
        kill -USR1 "$main" 2>/dev/null
        exit 0
    ) 2>/dev/null &
    keep $!
}
# Tells the ends the keepers reported since the last look; one the box
# cannot go on without stops the run, with everything left of it.
ends_told=0
tell_ends() {
    $ended || return 0
    ended=false
    local line lines=0 stops=false
    while IFS= read -r line; do
        lines=$((lines + 1))
        [ $lines -le $ends_told ] && continue
        echo "${line#*|}" >&2
        [ "${line%%|*}" = stops ] && stops=true
    done <"$scratch/ended"
    ends_told=$lines
    if $stops; then
        echo "run.sh: stopping the run." >&2
        exit 1
    fi
}
# Whether the keeper of NAME has reported its end.
has_ended() {
    grep -qsF "|run.sh: $1 (process " "$scratch/ended"
}

# Waits until a log file holds the text. Its process's end is told at once
# (it stops the run); the seconds given only bound a process that hangs.
wait_for() {
    local file=$1 text=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        grep -q "$text" "$file" 2>/dev/null && return 0
        tell_ends
        sleep 0.1
    done
    echo "Gave up waiting for \"$text\" in $file" >&2
    return 1
}

# The broker serves once its last port listens; a broker that ends before
# stops the run with its own words.
wait_for_broker() {
    for _ in $(seq 1200); do
        if has_ended brokerd; then
            echo "brokerd did not start:" >&2
            sed 's/^/  /' "$logs/brokerd.log" >&2
            return 1
        fi
        (exec 3<>/dev/tcp/127.0.0.1/5558) 2>/dev/null && return 0
        sleep 0.1
    done
    echo "Gave up waiting for brokerd to listen; its log is $logs/brokerd.log" >&2
    return 1
}

python=/usr/bin/python3
ui_port=5600   # the broker has 5555 to 5558
# The screen of the simulated box without an HDMI sink is 720 x 480; the
# demo draws for it, over the video plane, and keeps the picture it expects
# beside the screen.
cat > "$root/demo.json" <<JSON
{"steps": ["open command 2", "demo 2 720 480 $root/expected video"]}
JSON

keep_running brokerd "$logs/brokerd.log" "" "$bin/brokerd"
wait_for_broker
# The network manager of a real box reports how the box stands on its home
# network (link, addresses, whether a router answers), and the server search
# waits for the network to be up: homenetd reports eth0 as this namespace
# has it. Without a home network (no veth here) nothing could report it up,
# so the report the search waits for is made by hand.
if $home_network; then
    keep_running homenetd "$logs/homenetd.log" "" "$bin/homenetd" -i eth0
    wait_for "$logs/homenetd.log" '^ready' 120
else
    echo "No veth pair in this namespace: the box has no home network; only its connectivity is set." >&2
    "$bin/brokerctl" set "Network Connectivity" "Network Connected"
fi
keep_running rui_test_server "$logs/rui_test_server.log" \
    "the box goes on, but the demo server has no remote UI to give it; the run does not start it again" \
    "$python" tools/rui_test_server/rui_test_server.py -a 127.0.0.1 -p "$ui_port" -s "$root/demo.json" \
    -l "$logs/rui_test_server.log"
# The demo server has no newer firmware for the box until one is offered
# (scripts/offer-update.sh, through its control FIFO): the updater's update
# client asks it, and an offer nobody answers would update and reboot the
# box. The images offered are served by the image server, as a maker's
# server would. As an RVU server does, the demo server follows the box's
# media renderer's transport events for as long as the renderer is there.
keep_running "the image server" "$logs/image_server.log" \
    "the box goes on, but no image offered to it can be fetched; the run does not start it again" \
    "$python" tools/dlna_test_server/dlna_test_server.py --host 127.0.0.1 --port 8201 --root "$maker/served" \
    --log "$logs/image_requests.log"
keep_running rvu_test_server "$logs/rvu_test_server.log" \
    "the box goes on without its server and looks for one; the run does not start it again" \
    "$python" tools/rvu_test_server/rvu_test_server.py -i lo -p 8200 -n "Demo Server" \
    -s "uis=[{\"uiID\": \"1\", \"name\": \"demo\", \"protocol\": \"RVU-RUI\", \"uri\": \"rvu://{host}:$ui_port/\"}]" \
    -s 'image={"location": "pavo_12.4.img", "type": "FULL", "major": 12, "minor": 4, "urgent": false, "available": false}' \
    -s subscribe_renderer=true --control "$maker/demo-server.fifo" \
    -l "$logs/rvu_test_server.log"
keep_running kdx_report_sink "$logs/kdx_report_sink.log" "the box goes on, and the reports of its diagnostics are not kept" \
    "$bin/kdx_report_sink"
keep_running kdx "$logs/kdx.log" "the box goes on without its diagnostics until its next reboot starts kdx again" \
    "$bin/kdx"
box+=($!)
wait_for "$logs/rui_test_server.log" '"ready"' 120
wait_for "$logs/rvu_test_server.log" '"ready"' 120
wait_for "$logs/image_server.log" '"ready"' 120
wait_for "$logs/kdx_report_sink.log" '^ready' 120
wait_for "$logs/kdx.log" 'published uuid:ManageableDevice' 120

# The box's own start: the diagnostics daemon kdx (above), the watchdog,
# then the updater, which starts pavo (with the updater's -l -e lo) and
# supervises it; both write to updater.log. On a reboot request the watchdog
# ends them all and starts the box's programs again, as a box's boot does:
# kdx, writing to kdx.log again, and the updater. Stopped, it ends what it
# started.
keep_running watchdog "$logs/watchdog.log" "" \
    "$bin/watchdog" --updater-log "$logs/updater.log" --boot-program "$logs/kdx.log" "$bin/kdx" \
    --restart "$bin/bootsim" "$bin/pavo_updater" -l -e lo
box+=($!)
wait_for "$logs/watchdog.log" '^ready' 120
keep_running pavo_updater "$logs/updater.log" "" "$bin/pavo_updater" -l -e lo
box+=($!)
echo "Simulated box under $root; logs in $logs. Waiting for the first screen..."

# Until its first screen the box may show its one-time RVU TV notice, an
# update offer or an update's progress, or nothing at all: in standby, or
# hibernating. This script says in one line what the box shows and what to
# press, and says it again whenever that changes; it waits for as long as
# the user takes while the box waits for them, and its time limit runs only
# while the box is on its own way to its first screen.
#
# The box reports it: the updater's and the client's lines in updater.log
# (this run's own: the folder was cleared), and the status "In Standby",
# which the updater sets as its low-power period begins, however that began
# (at its start, from the marker a stop in standby left, or by Power),
# keeps through an update found in standby and its reboot, and clears as it
# starts the client again. It is asked once a second, with a bound; a
# broker that stops answering is named after 30 s (the box waits on it, and
# so does this script).
client="$root/opt/pavo/bin/pavo"
# A client that cannot be started at all (no program where its link
# points, or one that cannot run) would be retried by the updater for ever
# without a screen: the first start of it that the updater reports ending
# with status 127, the status of a start that never ran the program
# ("[COMMAND] ended with status 0x7f00"), ends the run.
not_started() {
    awk '/\] ended with status 0x7f00$/ { print; found = 1; exit } END { exit !found }' "$logs/updater.log" 2>/dev/null
}
# What the box shows, by the last of its lines on each, in this order:
# "update" (its progress, from the update's start until the updater starts
# again after the reboot), "standby" (from the updater's entry into low
# power until it leaves it; the client is gone, and an offer or a notice it
# showed went with it; as the broker has it while the log has said
# nothing of it yet), "offer", "hibernating" (from the client's entry into
# hibernation until its exit; a client restarted meanwhile hibernates again
# at once), "notice" (from the client's start of it until the box leaves
# the client or connects), or nothing.
shown_by_log() {
    local connected=false
    grep -q '"event": "channel"' "$logs/rui_test_server.log" 2>/dev/null && connected=true
    awk -v connected=$connected -v asked=$standby '
        / - performing( update)?$/ { update = 1; offer = 0 }
        /Starting in standby$|Update client started$/ { update = 0; offer = 0 }
        /Update available - prompting the user$/ { offer = 1 }
        /Message received: \[|Retrying update in \[/ { offer = 0 }
        /Entering hibernation mode$/ { hibernating = 1; notice = 0 }
        /Exiting hibernation mode$/ { hibernating = 0 }
        /Going into low power/ { lowpower = 1; seen = 1; hibernating = 0; notice = 0 }
        /Leaving low power/ { lowpower = 0; seen = 1 }
        /startProvider: element=\[com\.vexacom\.rvu\.Detect\]/ { notice = connected == "false" }
        END {
            if (!seen)
                lowpower = asked == "true"
            if (update) print "update"
            else if (lowpower) print "standby"
            else if (offer) print "offer"
            else if (hibernating) print "hibernating"
            else if (notice) print "notice"
        }' "$logs/updater.log" 2>/dev/null
}
power="$bin/cdictl --root $root key userinputremote0 0xE000"
select="$bin/cdictl --root $root key userinputremote0 0xE001"
# The line for each state; "" is a box on its way to its first screen.
state_line() {
    case $1 in
        notice) echo "The box shows its one-time RVU TV notice and waits for you to press Select:" \
                     "$select press && $select release" ;;
        offer) echo "The box shows an update offer: Select accepts it, and unanswered it updates after a minute:" \
                    "$select press && $select release" ;;
        update) echo "The box is updating its software and shows its progress; it restarts on its own when done." ;;
        standby) echo "The box is in standby and shows nothing until you press Power:" \
                      "$power press && $power release" ;;
        hibernating) echo "The box hibernates and shows nothing until you press Power:" \
                          "$power press && $power release" ;;
        *) echo "The box is on its way to its first screen..." ;;
    esac
}
standby=false
silent_since=
silence_told=false
shown=
turns=0
tenths=0
until grep -q '"drawn"' "$logs/rui_test_server.log"; do
    tell_ends
    if line=$(not_started); then
        echo "run.sh: the box's client application could not be started: the updater's start of $client" \
             "(a link to $bin/pavo) ended with status 127 (not found, or not runnable):" >&2
        echo "  $line" >&2
        exit 1
    fi
    if [ $((turns % 10)) -eq 0 ]; then
        if said=$(timeout 10 "$bin/brokerctl" print "In Standby" 2>/dev/null); then
            [ "$said" = "In Standby=True" ] && standby=true || standby=false
            if $silence_told; then
                echo "run.sh: the broker answers again." >&2
            fi
            silent_since=
            silence_told=false
        else
            silent_since=${silent_since:-$SECONDS}
            if ! $silence_told && [ $((SECONDS - silent_since)) -ge 30 ]; then
                echo "run.sh: the broker (brokerd, process $(cat "$scratch/pid-brokerd")) has not" \
                     "answered for 30 s; the box waits on it, and so does this script; its log is $logs/brokerd.log" >&2
                silence_told=true
            fi
        fi
    fi
    if [ $((turns % 5)) -eq 0 ]; then
        state=$(shown_by_log)
        if [ "$state" != "$shown" ]; then
            state_line "$state"
            shown=$state
        fi
    fi
    turns=$((turns + 1))
    if [ -n "$shown" ] || $silence_told; then
        tenths=0
    elif [ $tenths -ge 900 ]; then
        echo "Gave up waiting for the first screen; the logs are in $logs" >&2
        exit 1
    fi
    sleep 0.1
    tenths=$((tenths + 1))
done

# The broker listens inside the box's network only.
if [ "${2:-}" = net ]; then
    enter="nsenter --net=/proc/$$/ns/net"
else
    enter="nsenter -t $$ -U -n --preserve-credentials"
fi

cat <<EOF

The box shows the demo server's screen. From another terminal:

  take the screen:   $bin/cdictl --root $root blenderdump 1 screen.png
  press a key:       $bin/cdictl --root $root key userinputremote0 0xE103 press
                     (0xE102 left, 0xE103 right, 0xE100 up, 0xE101 down, 0xE001 select,
                      0xE000 power: standby and back)
  a status:          $enter $bin/brokerctl print "Current Server Status"
  a diagnostics log: $enter curl -s http://169.254.1.1$root/var/log/processList.log
  offer an update:   $top/scripts/offer-update.sh --root $root

The demo moves its highlight with the left and right keys and writes the
picture it expects to $root/expected-N.png after each frame.
Ctrl-C stops everything.
EOF
# Until the stop, or an end the box cannot go on without: each end is told
# as it comes.
while :; do
    status=0
    wait -n 2>/dev/null || status=$?
    tell_ends
    [ $status -eq 127 ] && break   # nothing of the run is left to wait for
done
