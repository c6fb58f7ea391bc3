#!/bin/bash
# A server that ends before it is up: the start fails as soon as it has
# ended, not at the bound of its wait, saying how it ended with what it
# logged, and leaves no sandbox behind.
#
#   bistbox_start_test.sh BIN
set -u
bin="$1"

work="$(mktemp -d /tmp/bistbox-start.XXXXXX)" || exit 1
trap 'rm -rf "$work"' EXIT
ln -s "$bin/bistinit" "$work/bistinit"
printf '#!/bin/sh\necho "no flash partitions"\nexit 3\n' >"$work/exits"
printf '#!/bin/sh\necho "about to be killed"\nkill -KILL $$\n' >"$work/killed"
chmod 0755 "$work/exits" "$work/killed"

failed=0
for c in "exits|no flash partitions|status 3)" "killed|about to be killed|status 137, signal 9)"; do
    IFS='|' read -r server said why <<<"$c"
    root="$work/root-$server"
    mkdir "$root"
    SECONDS=0
    out="$("$bin/bistbox" --root "$root" --bin "$work" --server "$server" start 2>&1)"
    code=$?
    took=$SECONDS
    # Far below the wait's bound of minutes: the end was seen at once.
    if [ $code = 0 ] || [ "$took" -ge 60 ] || ! grep -qF "$said" <<<"$out" ||
            ! grep -qF "the server ended at start ($why" <<<"$out" || [ -e "$root" ]; then
        echo "$server: exit code $code after $took s, box root $([ -e "$root" ] && echo left || echo removed); said:"
        echo "$out"
        failed=1
    fi
done
exit $failed
