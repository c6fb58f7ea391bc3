#!/usr/bin/env bash
# Offers the box that scripts/run.sh runs a newer image, as its maker's
# server would: it builds an image one minor version above the newest the box
# has booted or been offered, signs it with the run's own key, puts it where
# the run's image server serves it and tells the run's demo server to offer
# it (the server announces a new image, the box asks for it and shows the
# offer on its screen; a box in standby or hibernating takes it unasked).
# It exits 0 once the demo server has made the offer, saying which the box
# will do; what it then does is in its logs.
#
#   scripts/offer-update.sh [--root BOX]
#
# BOX is the box root the run was given (PAVO_BOX_ROOT, or box/ of this
# checkout when unset), taken relative to the folder the script is started
# from.
set -euo pipefail
source "$(dirname "$0")/env.sh"
# A path as a shell reads it back whole.
q() {
    if [[ $1 =~ ^[A-Za-z0-9@%+=:,./_-]+$ ]]; then
        printf '%s' "$1"
    else
        printf "'%s'" "${1//\'/\'\"\'\"\'}"
    fi
}

usage() {
    echo "usage: scripts/offer-update.sh [--root BOX]" >&2
    exit 2
}
root=${PAVO_BOX_ROOT:-$top/box}
while [ $# -gt 0 ]; do
    case $1 in
        --root) [ $# -ge 2 ] || usage; root=$2; shift 2 ;;
        -h|--help) echo "usage: scripts/offer-update.sh [--root BOX]"; exit 0 ;;
        *) usage ;;
    esac
done
# Resolved as run.sh resolves the root it was given: with every link
# followed, so that both name the same folder.
root=$(realpath -m -- "$root")
lock="$root/run.lock"
maker="$root/maker"
# Only a run holds the lock; without one nobody would read the offer.
if [ ! -f "$lock" ] || flock -n "$lock" true; then
    echo "offer-update.sh: no run of scripts/run.sh holds the box under $(q "$root"); start one first" >&2
    exit 1
fi
if [ ! -f "$maker/private.der" ] || [ ! -p "$maker/demo-server.fifo" ]; then
    echo "offer-update.sh: the run on $(q "$root") has no image key or demo server control in $(q "$maker");" \
         "it was started by an older run.sh: stop it and start it again" >&2
    exit 1
fi
# The programs of the run: the box's client is a link into their folder.
bin=$(dirname "$(readlink "$root/opt/pavo/bin/pavo")")

# The next version: above the booted image and above every earlier offer,
# so that each offer is newer than what the box runs, whatever it took.
minor_of() {
    "$bin/ciaimage" print "$1" 2>/dev/null | awk '$1 == "sw_minor_version" { print $3 }'
}
slot=$(grep -o 'image=[0-9]*' "$root/proc/cmdline" | cut -d= -f2)
newest=$(minor_of "$root/dev/mtd$((slot + 1))")
newest=${newest:-0}
for offered in "$maker"/served/pavo_12.*.img; do
    [ -f "$offered" ] || continue
    minor=${offered##*/pavo_12.}
    minor=${minor%.img}
    [ "$minor" -gt "$newest" ] && newest=$minor
done
minor=$((newest + 1))
name="pavo_12.$minor.img"

# The image as run.sh makes the booted one, from parts of its own.
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
head -c 65536 /dev/urandom >"$parts/kernel"
head -c 2097152 /dev/urandom >"$parts/rootfs"   # an image has at least 2 MiB
head -c 1024 /dev/urandom >"$parts/bss"
"$bin/ciaimage" build4 -o "$parts/image" --key "$maker/private.der" --kernel "$parts/kernel" \
    --rootfs "$parts/rootfs" --bss "$parts/bss" --make Varnell --model Q600 --major 12 --minor "$minor" >/dev/null
mkdir -p "$maker/served"
# Whole or not at all: the box may ask for it as soon as it is named.
mv "$parts/image" "$maker/served/$name"

# The demo server reads its commands from the FIFO for as long as it runs;
# a bounded write, so that a server gone meanwhile cannot hold us.
log="$root/logs/rvu_test_server.log"
# What the box does with the offer depends on what it shows as it comes,
# read from the box's reports as the run reads them.
shown=$(/usr/bin/python3 "$top/tools/boxrun/boxstate.py" "$root")
before=$(wc -l <"$log")
image="{\"location\": \"http://{host}:8201/$name\", \"type\": \"FULL\", \"major\": 12, \"minor\": $minor,"
image+=" \"urgent\": false, \"available\": null}"
if ! timeout 10 bash -c 'printf "%s\n" "$2" "$3" >"$1"' _ "$maker/demo-server.fifo" \
        "set image $image" "event NewImageID 12.$minor"; then
    echo "offer-update.sh: the demo server of the run on $(q "$root") does not take commands" >&2
    exit 1
fi
for _ in $(seq 100); do
    said=$(tail -n +"$((before + 1))" "$log" | grep '"event": "command"' || true)
    if grep -q "\"line\": \"event NewImageID 12.$minor\"" <<<"$said"; then
        if grep -q '"ok": false' <<<"$said"; then
            echo "offer-update.sh: the demo server refused the offer: $said" >&2
            exit 1
        fi
        echo "Offered image 12.$minor ($(q "$maker/served/$name")) to the box under $(q "$root")."
        case $shown in
            standby) echo "The box is in standby: it takes the image at its next check, within 5 minutes," \
                          "updates without asking and comes back in standby." ;;
            hibernating) echo "The box hibernates: it shows no offer, takes the image unasked within 5 minutes," \
                              "updates and comes back hibernating." ;;
            notice) echo "The box shows its one-time RVU TV notice and has no server selected yet: it shows the" \
                         "offer once Select dismisses the notice (Power instead: it takes the image unasked" \
                         "within 5 minutes)." ;;
            offer) echo "The box shows an earlier offer: it looks for this one once that is answered or" \
                        "has run out." ;;
            update) echo "The box is updating already: after its reboot it finds this image at its next check." ;;
            starting) echo "The box is on its way to its first screen: it shows the offer once it has its server." ;;
            *) echo "The box shows the offer: Select accepts it; unanswered, the box updates after a minute." ;;
        esac
        exit 0
    fi
    sleep 0.1
done
echo "offer-update.sh: the demo server did not carry out the offer within 10 s; its log is $(q "$log")" >&2
exit 1
