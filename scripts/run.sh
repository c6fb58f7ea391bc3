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
if [ -n "${PAVO_BOX_ROOT:-}" ]; then
    PAVO_BOX_ROOT=$(realpath -ms -- "$PAVO_BOX_ROOT")
    export PAVO_BOX_ROOT
fi
cd "$top"

bin="${PAVO_BIN:-$top/build/run/bin}"
export PAVO_BOX_ROOT="${PAVO_BOX_ROOT:-$top/box}"
root="$PAVO_BOX_ROOT"
lock="$root/run.lock"

# The processes that hold the box's lock, one "PID NAME" a line: every
# process of a run inherits the lock, those the box starts after a reboot
# too, so these are what still runs of it. Looked for with the lock closed,
# and this shell and its own children (a command substitution that calls
# this) left out, so that the looking does not find itself. A holder is
# known by the device and inode of the file it has open: the kernel names
# that file with every symbolic link resolved, which the root as given
# need not be.
holders() {
    (
        exec 9>&-
        file=$(stat -L -c '%d %i' -- "$lock" 2>/dev/null) || exit 0
        # Processes that end while it looks, or are not ours to look into,
        # make find fail: what it could read is the answer all the same.
        { find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -printf '%h %D %i\n' 2>/dev/null || true; } |
            awk -v lock="$file" -v self=$$ '
                $2 " " $3 == lock {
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
    mkdir -p "$root"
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

# A fresh start: the settings in media/ stay, as on a box; sockets, markers
# and logs of an earlier run go. The lock stays: this run holds it.
find "$root" -mindepth 1 -maxdepth 1 ! -name media ! -name run.lock -exec rm -rf {} +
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
flash_box "$scratch"
rm -rf "$scratch"

# Waits until a log file holds the text; false after the seconds given.
wait_for() {
    local file=$1 text=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        grep -q "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "Gave up waiting for \"$text\" in $file" >&2
    return 1
}

# The broker serves once its last port listens; a broker that ends before
# stops the run with its own words.
wait_for_broker() {
    local pid=$1
    for _ in $(seq 300); do
        if ! kill -0 "$pid" 2>/dev/null; then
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
cat > "$root/demo.json" <<EOF
{"steps": ["open command 2", "demo 2 720 480 $root/expected video"]}
EOF

"$bin/brokerd" >"$logs/brokerd.log" 2>&1 &
keep $!
wait_for_broker $!
# The network manager of a real box reports how the box stands on its home
# network (link, addresses, whether a router answers), and the server search
# waits for the network to be up: homenetd reports eth0 as this namespace
# has it. Without a home network (no veth here) nothing could report it up,
# so the report the search waits for is made by hand.
if $home_network; then
    "$bin/homenetd" -i eth0 >"$logs/homenetd.log" 2>&1 </dev/null &
    keep $!
    wait_for "$logs/homenetd.log" '^ready' 30
else
    echo "No veth pair in this namespace: the box has no home network; only its connectivity is set." >&2
    "$bin/brokerctl" set "Network Connectivity" "Network Connected"
fi
"$python" tools/rui_test_server/rui_test_server.py -a 127.0.0.1 -p "$ui_port" -s "$root/demo.json" \
    -l "$logs/rui_test_server.log" </dev/null 2>>"$logs/rui_test_server.log" &
keep $!
# The demo server has no newer firmware for the box until one is offered
# (scripts/offer-update.sh, through its control FIFO): the updater's update
# client asks it, and an offer nobody answers would update and reboot the
# box. The images offered are served by the image server, as a maker's
# server would. As an RVU server does, the demo server follows the box's
# media renderer's transport events for as long as the renderer is there.
"$python" tools/dlna_test_server/dlna_test_server.py --host 127.0.0.1 --port 8201 --root "$maker/served" \
    --log "$logs/image_requests.log" </dev/null >"$logs/image_server.log" 2>&1 &
keep $!
"$python" tools/rvu_test_server/rvu_test_server.py -i lo -p 8200 -n "Demo Server" \
    -s "uis=[{\"uiID\": \"1\", \"name\": \"demo\", \"protocol\": \"RVU-RUI\", \"uri\": \"rvu://{host}:$ui_port/\"}]" \
    -s 'image={"location": "pavo_12.4.img", "type": "FULL", "major": 12, "minor": 4, "urgent": false, "available": false}' \
    -s subscribe_renderer=true --control "$maker/demo-server.fifo" \
    -l "$logs/rvu_test_server.log" </dev/null 2>>"$logs/rvu_test_server.log" &
keep $!
"$bin/kdx_report_sink" >"$logs/kdx_report_sink.log" 2>&1 </dev/null &
keep $!
# Starts one of the box's own programs, kdx or the updater, under a shell
# of its own that waits for it and passes the stop's SIGTERM on. The box
# itself kills them by design: an update kills kdx before it flashes, and
# a reboot kills both; each killer logs the kill with the process's id
# right after it. bash tells of every job a signal killed ("Killed"),
# which reads as a fault, so the shell keeps bash's words to itself and
# tells in its own of an end that neither the stop nor the box asked for.
journal="$root/var/lib/watchdog/journal"
boot() {
    local name=$1 log=$2
    shift 2
    (
        program=
        stopping=false
        trap 'stopping=true; if [ -n "$program" ] && ours "$program"; then kill "$program" 2>/dev/null || true; fi' TERM
        "$@" >"$log" 2>&1 </dev/null &
        program=$!
        own "$program"
        # The program holds the box's lock; this shell is no process of
        # the box to be named or swept.
        exec 9>&-
        while :; do
            status=0
            wait "$program" || status=$?
            # A wait the stop's SIGTERM cut short: the program is ending.
            ours "$program" || break
        done
        killed_by_box() {
            grep -qsF "Stopped $name (process $program)" "$logs/updater.log" ||
                grep -qs " Restart: stopped $name $program\$" "$journal"
        }
        if [ $status -eq $((128 + 9)) ]; then
            since=$SECONDS
            until killed_by_box || $stopping || [ $((SECONDS - since)) -ge 30 ]; do
                sleep 0.1
            done
            killed_by_box && exit 0
        elif [ $status -eq 0 ] || $stopping; then
            exit 0
        fi
        if [ $status -gt 128 ]; then
            echo "run.sh: $name (process $program) was killed by SIG$(kill -l $status); its log is $log" >&3
        else
            echo "run.sh: $name (process $program) ended with status $status; its log is $log" >&3
        fi
    ) 3>&2 2>/dev/null &
}
boot kdx "$logs/kdx.log" "$bin/kdx"
keep $!
box+=($!)
wait_for "$logs/rui_test_server.log" '"ready"' 30
wait_for "$logs/rvu_test_server.log" '"ready"' 30
wait_for "$logs/image_server.log" '"ready"' 30
wait_for "$logs/kdx_report_sink.log" '^ready' 30
wait_for "$logs/kdx.log" 'published uuid:ManageableDevice' 30

# The box's own start: the diagnostics daemon kdx (above), the watchdog,
# then the updater, which starts pavo (with the updater's -l -e lo) and
# supervises it; both write to updater.log. On a reboot request the watchdog
# ends them all and starts the box's programs again, as a box's boot does:
# kdx, writing to kdx.log again, and the updater. Stopped, it ends what it
# started.
"$bin/watchdog" --updater-log "$logs/updater.log" --boot-program "$logs/kdx.log" "$bin/kdx" \
    --restart "$bin/bootsim" "$bin/pavo_updater" -l -e lo >"$logs/watchdog.log" 2>&1 </dev/null &
keep $!
box+=($!)
wait_for "$logs/watchdog.log" '^ready' 30
boot pavo_updater "$logs/updater.log" "$bin/pavo_updater" -l -e lo
keep $!
box+=($!)
echo "Simulated box under $root; logs in $logs. Waiting for the first screen..."

# A box meeting a server for the first time shows its one-time RVU TV notice
# before it connects, and waits for as long as it takes until the user
# dismisses it: so does this script, and its time limit starts again once
# the box has connected.
notice_up() {
    grep -q 'startProvider: element=\[com.vexacom.rvu.Detect\]' "$logs/updater.log" &&
        ! grep -q '"event": "channel"' "$logs/rui_test_server.log"
}
# A client that cannot be started at all (no program where its link
# points, or one that cannot run) would be retried by the updater for ever
# without a screen: the first start of it that the updater reports ending
# with status 127, the status of a start that never ran the program
# ("[COMMAND] ended with status 0x7f00"), ends the run.
client="$root/opt/pavo/bin/pavo"
not_started() {
    awk '/\] ended with status 0x7f00$/ { print; found = 1; exit } END { exit !found }' "$logs/updater.log" 2>/dev/null
}
# A box stopped in standby comes up in standby again, as does one whose
# Power is pressed during this wait: it shows nothing until Power wakes it,
# and this script waits with it for as long as it takes; its time limit
# starts again once the box is awake. Told by the state the box reports of
# itself, the status "In Standby", which its diagnostics publish too: the
# updater sets it as its low-power period begins, however that began (at
# its start, from the marker a stop in standby left in media/storage, or by
# Power), keeps it through an update found in standby and its reboot, and
# clears it as it starts the client again. The updater's "Starting in
# standby" tells only how a start began, and the marker is the updater's
# own note for its next start. Each ask runs a program, so it is asked once
# a second, with a bound: a broker that stops answering must not hold the
# wait.
power="$bin/cdictl --root $root key userinputremote0 0xE000"
in_standby() {
    local said
    said=$(timeout 10 "$bin/brokerctl" print "In Standby" 2>/dev/null) || return 1
    [ "$said" = "In Standby=True" ]
}
select="$bin/cdictl --root $root key userinputremote0 0xE001"
told=false
standby=false
standby_told=false
turns=0
tenths=0
until grep -q '"drawn"' "$logs/rui_test_server.log"; do
    if line=$(not_started); then
        echo "run.sh: the box's client application could not be started: the updater's start of $client" \
             "(a link to $bin/pavo) ended with status 127 (not found, or not runnable):" >&2
        echo "  $line" >&2
        exit 1
    fi
    if [ $((turns % 10)) -eq 0 ]; then
        if in_standby; then standby=true; else standby=false; fi
    fi
    turns=$((turns + 1))
    if notice_up; then
        if ! $told; then
            echo "The box shows its one-time RVU TV notice and waits for you to press Select:" \
                 "$select press && $select release"
            told=true
        fi
        tenths=0
    elif $standby; then
        if ! $standby_told; then
            echo "The box is in standby and shows nothing until you press Power:" \
                 "$power press && $power release"
            standby_told=true
        fi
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
wait "${pids[@]}"
