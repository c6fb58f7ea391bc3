#!/usr/bin/python3
"""A GUPnP control point for a service of the daemon's manageable device.

usage: kdx_control_point.py INTERFACE UDN [SERVICE VARIABLE]

It finds the device UDN through SSDP on INTERFACE, subscribes to the events
of SERVICE (ConfigurationManagement by default), reports those of its
evented VARIABLE (SupportedParametersUpdate by default) and then takes
commands for that service, one JSON object per line on standard input:

    {"id": 1, "action": "GetValues", "in": {"Parameters": "..."}, "out": ["ParameterValueList"]}

Each line it prints is one JSON object:

    {"ready": true}                                  the service was found and subscribed
    {"id": 1, "ok": true, "out": {"ParameterValueList": "..."}}
    {"id": 1, "ok": false, "code": 703, "description": "No Such Name"}
    {"notify": "SupportedParametersUpdate", "value": "...", "t": <monotonic seconds>}

The value of a notification is the variable's text as it came.

Exit status 1 when the device is not found within 30 seconds; otherwise it
runs until its input ends.
"""
import json
import os
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

# The GUPnP context comes from the test peers' helper, which moves it off a
# taken port.
TOP = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(TOP, "tools", "upnp_peer"))
import upnp_peer  # noqa: E402

SERVICE_TYPE = "urn:schemas-upnp-org:service:%s:1"


def say(**fields):
    print(json.dumps(fields), flush=True)


def main():
    if len(sys.argv) not in (3, 5):
        print(__doc__, file=sys.stderr)
        return 2
    interface, udn = sys.argv[1:3]
    service_name, variable = sys.argv[3:5] if len(sys.argv) == 5 else (
        "ConfigurationManagement", "SupportedParametersUpdate")
    service_type = SERVICE_TYPE % service_name
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        os.environ.pop(name, None)
        os.environ.pop(name.upper(), None)

    loop = GLib.MainLoop()
    state = {"status": 1, "service": None, "buffer": b""}

    def finish(status):
        state["status"] = status
        loop.quit()

    def answered(proxy, result, request):
        action, outs = request["gupnp"], request.get("out", [])
        try:
            proxy.call_action_finish(result)
            ok, values = action.get_result_list(outs, [GObject.TYPE_STRING] * len(outs))
        except GLib.Error as error:
            say(id=request["id"], ok=False, code=error.code, description=error.message)
            return
        say(id=request["id"], ok=bool(ok), out=dict(zip(outs, values)) if ok else {})

    def command(line):
        request = json.loads(line)
        inputs = request.get("in", {})
        names = list(inputs.keys())
        values = [GObject.Value(GObject.TYPE_STRING, inputs[n]) if isinstance(inputs[n], str)
                  else GObject.Value(GObject.TYPE_UINT, inputs[n]) for n in names]
        request["gupnp"] = GUPnP.ServiceProxyAction.new_from_list(request["action"], names, values)
        state["service"].call_action_async(request["gupnp"], None, answered, request)

    def readable(fd, _condition):
        data = os.read(fd, 65536)
        if not data:
            finish(0)
            return False
        state["buffer"] += data
        *lines, state["buffer"] = state["buffer"].split(b"\n")
        for line in lines:
            if line.strip():
                command(line.decode())
        return True

    def notified(_proxy, variable, value, _data=None):
        say(notify=variable, value=value, t=time.monotonic())

    def lost(_proxy, error):
        print("subscription lost: %s" % error.message, file=sys.stderr)

    def available(_control_point, device):
        if device.get_udn() != udn or state["service"]:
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
        os.set_blocking(sys.stdin.fileno(), False)
        GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, readable)
        say(ready=True)

    context = upnp_peer.context(interface)
    control_point = GUPnP.ControlPoint.new(context, "upnp:rootdevice")
    control_point.connect("device-proxy-available", available)
    control_point.set_active(True)

    GLib.timeout_add_seconds(30, lambda: (state["service"] is None and finish(1)) or False)
    loop.run()
    return state["status"]


if __name__ == "__main__":
    sys.exit(main())
