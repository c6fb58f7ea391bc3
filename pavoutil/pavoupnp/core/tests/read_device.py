#!/usr/bin/python3
"""Reads a published device as an independent control point would.

usage: read_device.py INTERFACE LOCATION UDN

The control point is the GUPnP library's. It learns of the device from an
SSDP announcement of LOCATION that this script makes itself, fetches the
device description and every service description, and prints what it read:
one line per device, service, action and state variable. Exit status 0 when
everything was read, 1 on any error or after 20 seconds.
"""
import os
import sys

import gi

gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GSSDP, GUPnP  # noqa: E402

# The GUPnP context comes from the test peers' helper, which moves it off a
# taken port.
TOP = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..", "..")
sys.path.insert(0, os.path.join(TOP, "tools", "upnp_peer"))
import upnp_peer  # noqa: E402


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    interface, location, udn = sys.argv[1:]

    loop = GLib.MainLoop()
    result = {"status": 1}
    lines = []
    pending = []

    context = upnp_peer.context(interface)
    control_point = GUPnP.ControlPoint.new(context, "upnp:rootdevice")

    def finish(status):
        result["status"] = status
        loop.quit()

    def introspected(proxy, task, service_type):
        try:
            introspection = proxy.introspect_finish(task)
        except GLib.Error as error:
            print("introspection of %s failed: %s" % (service_type, error.message), file=sys.stderr)
            finish(1)
            return
        for action in sorted(introspection.list_actions(), key=lambda a: a.name):
            arguments = " ".join(
                "%s:%s:%s" % (a.name,
                              "out" if a.direction == GUPnP.ServiceActionArgDirection.OUT else "in",
                              a.related_state_variable)
                for a in action.arguments)
            lines.append("action %s %s %s" % (service_type, action.name, arguments))
        for variable in introspection.list_state_variables():
            lines.append("variable %s %s %s %s" % (service_type, variable.name,
                                                   GObjectTypeName(variable.type),
                                                   "evented" if variable.send_events else "quiet"))
        pending.remove(service_type)
        if not pending:
            finish(0)

    def visit(device, depth):
        lines.append("device %d %s %s %s" % (depth, device.get_device_type(),
                                             device.get_udn(), device.get_friendly_name()))
        for service in device.list_services():
            service_type = service.get_service_type()
            lines.append("service %s %s %s" % (service_type, service.get_id(),
                                               service.get_scpd_url()))
            pending.append(service_type)
            service.introspect_async(None, introspected, service_type)
        for embedded in device.list_devices():
            visit(embedded, depth + 1)

    def available(_control_point, proxy):
        if proxy.get_udn() != udn or pending or lines:
            return
        visit(proxy, 0)
        if not pending:
            finish(0)

    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)

    # Stands in for the device's own announcement.
    group = GSSDP.ResourceGroup.new(context)
    group.add_resource_simple("upnp:rootdevice", udn + "::upnp:rootdevice", location)
    group.set_available(True)

    GLib.timeout_add_seconds(20, lambda: finish(1) or False)
    loop.run()
    for line in lines:
        print(line)
    return result["status"]


def GObjectTypeName(gtype):
    try:
        return gtype.name
    except AttributeError:
        return str(gtype)


if __name__ == "__main__":
    sys.exit(main())
