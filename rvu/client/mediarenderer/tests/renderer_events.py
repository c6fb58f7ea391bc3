#!/usr/bin/python3
"""Subscribes to the events of a media renderer's AVTransport service.

usage: renderer_events.py INTERFACE UDN SECONDS

The subscriber is the GUPnP library's control point. It finds the device UDN
through SSDP on INTERFACE, subscribes to AVTransport and prints each
LastChange it is sent, one line each, the first being the initial event:

    event <LastChange text on one line>

Exits 0 once an event holds TransportState PLAYING, 1 on any error or after
SECONDS seconds.
"""
import sys

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

AVTRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    interface, udn, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])

    loop = GLib.MainLoop()
    state = {"status": 1, "service": None}

    def finish(status):
        state["status"] = status
        loop.quit()

    def notified(_proxy, _variable, value, _data=None):
        text = " ".join((value or "").split())
        print("event %s" % text, flush=True)
        if 'TransportState val="PLAYING"' in text:
            finish(0)

    def lost(_proxy, error):
        print("subscription lost: %s" % error.message, file=sys.stderr)
        finish(1)

    def available(_control_point, device):
        if device.get_udn() != udn or state["service"]:
            return
        service = device.get_service(AVTRANSPORT)
        if service is None:
            print("no %s on %s" % (AVTRANSPORT, udn), file=sys.stderr)
            finish(1)
            return
        state["service"] = service
        service.connect("subscription-lost", lost)
        service.add_notify("LastChange", GObject.TYPE_STRING, notified, None)
        service.set_subscribed(True)

    context = GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    control_point = GUPnP.ControlPoint.new(context, "upnp:rootdevice")
    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)

    GLib.timeout_add_seconds(seconds, lambda: finish(1) or False)
    loop.run()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
