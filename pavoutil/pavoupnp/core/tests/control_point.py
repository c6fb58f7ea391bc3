#!/usr/bin/python3
"""Uses the demo device's Counter service as an independent control point.

usage: control_point.py INTERFACE UDN

The control point is the GUPnP library's. It finds the device UDN through
SSDP on INTERFACE, subscribes to the Counter service's events, and once the
initial event is in, invokes Increment with Amount 2 and waits for the event
of the change. It prints, in this order:

    initial Count N
    invoked NewCount M
    changed Count M

Exit status 0 when all three came, 1 on any error or after 20 seconds.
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

COUNTER = "urn:pavo-demo:service:Counter:1"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    interface, udn = sys.argv[1:]

    loop = GLib.MainLoop()
    state = {"status": 1, "events": 0, "service": None, "invoked": None}

    def finish(status):
        state["status"] = status
        loop.quit()

    def invoked(proxy, result, action):
        try:
            proxy.call_action_finish(result)
            ok, values = action.get_result_list(["NewCount"], [GObject.TYPE_UINT])
        except GLib.Error as error:
            print("Increment failed: %s" % error.message, file=sys.stderr)
            finish(1)
            return
        if not ok:
            print("Increment gave no NewCount", file=sys.stderr)
            finish(1)
            return
        state["invoked"] = values[0]
        print("invoked NewCount %d" % values[0], flush=True)

    def notified(proxy, variable, value, _data=None):
        state["events"] += 1
        if state["events"] == 1:
            print("initial %s %s" % (variable, value), flush=True)
            action = GUPnP.ServiceProxyAction.new_from_list(
                "Increment", ["Amount"], [GObject.Value(GObject.TYPE_UINT, 2)])
            proxy.call_action_async(action, None, invoked, action)
        else:
            print("changed %s %s" % (variable, value), flush=True)
            finish(0)

    def lost(_proxy, error):
        print("subscription lost: %s" % error.message, file=sys.stderr)
        finish(1)

    def available(_control_point, device):
        if device.get_udn() != udn or state["service"]:
            return
        service = device.get_service(COUNTER)
        if service is None:
            print("no %s on %s" % (COUNTER, udn), file=sys.stderr)
            finish(1)
            return
        state["service"] = service
        service.connect("subscription-lost", lost)
        service.add_notify("Count", GObject.TYPE_UINT, notified, None)
        service.set_subscribed(True)

    context = upnp_peer.context(interface)
    control_point = GUPnP.ControlPoint.new(context, "upnp:rootdevice")
    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)

    GLib.timeout_add_seconds(20, lambda: finish(1) or False)
    loop.run()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
