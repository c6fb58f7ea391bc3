#!/usr/bin/python3
"""Subscribes to the events of one service of a published device.

usage: renderer_events.py INTERFACE UDN SECONDS [SERVICE VARIABLE UNTIL]

The subscriber is the GUPnP library's control point. It finds the device UDN
(the root or one embedded in it) through SSDP on INTERFACE, subscribes to
SERVICE (AVTransport by default) and prints each value of VARIABLE
(LastChange) it is sent, one line each, the first being the initial event:

    event <value on one line>

Exits 0 once an event holds the text UNTIL (TransportState PLAYING by
default), 1 on any error or after SECONDS seconds.
"""
import os
import sys

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

# The GUPnP context comes from the test peers' helper, which moves it off a
# taken port.
TOP = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..", "..")
sys.path.insert(0, os.path.join(TOP, "tools", "upnp_peer"))
import upnp_peer  # noqa: E402

AVTRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"


def main():
    if len(sys.argv) not in (4, 7):
        print(__doc__, file=sys.stderr)
        return 2
    interface, udn, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    service_type, variable, until = AVTRANSPORT, "LastChange", 'TransportState val="PLAYING"'
    if len(sys.argv) == 7:
        service_type, variable, until = sys.argv[4], sys.argv[5], sys.argv[6]

    loop = GLib.MainLoop()
    state = {"status": 1, "service": None}

    def finish(status):
        state["status"] = status
        loop.quit()

    def notified(_proxy, _variable, value, _data=None):
        text = " ".join((value or "").split())
        print("event %s" % text, flush=True)
        if until in text:
            finish(0)

    def lost(_proxy, error):
        print("subscription lost: %s" % error.message, file=sys.stderr)
        finish(1)

    def find(device):
        if device.get_udn() == udn:
            return device
        for embedded in device.list_devices():
            found = find(embedded)
            if found:
                return found
        return None

    def available(_control_point, root):
        device = find(root)
        if device is None or state["service"]:
            return
        service = device.get_service(service_type)
        if service is None:
            print("no %s on %s" % (service_type, udn), file=sys.stderr)
            finish(1)
            return
        state["service"] = service
        service.connect("subscription-lost", lost)
        service.add_notify(variable, GObject.TYPE_STRING, notified, None)
        service.set_subscribed(True)

    context = upnp_peer.context(interface)
    control_point = GUPnP.ControlPoint.new(context, "upnp:rootdevice")
    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)

    GLib.timeout_add_seconds(seconds, lambda: finish(1) or False)
    loop.run()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
