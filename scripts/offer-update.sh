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
    echo "offer-update.sh: no run of scripts/run.sh holds the box under $root; start one first" >&2
    exit 1
fi
if [ ! -f "$maker/private.der" ] || [ ! -p "$maker/demo-server.fifo" ]; then
    echo "offer-update.sh: the run on $root has no image key or demo server control in $maker;" \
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
before=$(wc -l <"$log")
image="{\"location\": \"http://{host}:8201/$name\", \"type\": \"FULL\", \"major\": 12, \"minor\": $minor,"
image+=" \"urgent\": false, \"available\": null}"
if ! timeout 10 bash -c 'printf "%s\n" "$2" "$3" >"$1"' _ "$maker/demo-server.fifo" \
        "set image $image" "event NewImageID 12.$minor"; then
    echo "offer-update.sh: the demo server of the run on $root does not take commands" >&2
    exit 1
fi
for _ in $(seq 100); do
    said=$(tail -n +"$((before + 1))" "$log" | grep '"event": "command"' || true)
    if grep -q "\"line\": \"event NewImageID 12.$minor\"" <<<"$said"; then
        if grep -q '"ok": false' <<<"$said"; then
            echo "offer-update.sh: the demo server refused the offer: $said" >&2
            exit 1
        fi
        echo "Offered image 12.$minor ($maker/served/$name) to the box under $root."
        # The updater keeps this marker while the box is in standby (and
        # through a stop, for the next start). A box in standby shows no
        # offer: it looks for images on its own every 5 minutes and takes
        # one without asking, and its reboot brings it back in standby.
        # The client keeps the other while it hibernates: it shows nothing,
        # and the box takes the image unasked, an offer left unanswered
        # after its minute or, with no server selected, at its next check
        # within 5 minutes; after the reboot the client finds its marker
        # and hibernates again.
        if [ -e "$root/media/storage/standby" ]; then
            echo "The box is in standby: it takes the image at its next check, within 5 minutes," \
                 "updates without asking and comes back in standby."
        elif [ -e "$root/media/storage/hibernate" ]; then
            echo "The box hibernates: it shows no offer, takes the image unasked within 5 minutes," \
                 "updates and comes back hibernating."
        else
            echo "The box shows the offer: Select accepts it; unanswered, the box updates after a minute."
        fi
        exit 0
    fi
    sleep 0.1
done
echo "offer-update.sh: the demo server did not carry out the offer within 10 s; its log is $log" >&2
exit 1
