#!/usr/bin/python3
"""Lists the SSDP resources that an independent browser finds.

usage: ssdp_browse.py INTERFACE SECONDS [TARGET]

The browser is the GSSDP library's. It searches for TARGET (ssdp:all by
default) on INTERFACE and prints one line per resource it reports, as it
reports them: "available USN LOCATION" or "unavailable USN". Exits 0 after
SECONDS seconds, 1 when the browser cannot start.
"""
import sys

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    interface = sys.argv[1]
    seconds = int(sys.argv[2])
    target = sys.argv[3] if len(sys.argv) == 4 else "ssdp:all"

    try:
        client = GSSDP.Client.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    except GLib.Error as error:
        print("no SSDP client on %s: %s" % (interface, error.message), file=sys.stderr)
        return 1
    browser = GSSDP.ResourceBrowser.new(client, target)

    def available(_browser, usn, locations):
        print("available %s %s" % (usn, locations[0] if locations else "-"), flush=True)

    def unavailable(_browser, usn):
        print("unavailable %s" % usn, flush=True)

    browser.connect("resource-available", available)
    browser.connect("resource-unavailable", unavailable)
    browser.set_active(True)

    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(seconds, lambda: loop.quit() or False)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
