#!/usr/bin/python3
"""Smoke test of the test RVU server, in a network namespace of its own.

Starts two servers with one UDN on the namespace's loopback, finds the first
with a GUPnP control point and calls each of its actions, subscribes to its
events and has it send some, scripts faults and refused subscriptions, and
checks the second (other ClientOverride domain, no image service, no time
zone) with plain SSDP and SOAP. Exit status 0 passed, 1 failed (also when the bindings or namespaces are
missing), 77 skipped (only with PAVO_ALLOW_SKIP=1)
(no GUPnP bindings, or no network namespace can be made here).

Run by hand: tools/rvu_test_server/smoke_test.py [-v]
"""

import http.client
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

# The control point's GUPnP context comes from the test peers' helper.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "upnp_peer"))
import upnp_peer  # noqa: E402

SKIP = 77


def missing(why):
    """A missing prerequisite fails the run unless PAVO_ALLOW_SKIP is set."""
    if os.environ.get("PAVO_ALLOW_SKIP", "0") not in ("", "0"):
        print("SKIP: " + why)
        return SKIP
    print("FAIL: missing prerequisite: %s (PAVO_ALLOW_SKIP=1 skips instead)" % why)
    return 1
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "rvu_test_server.py")
DEVICE_TYPE = "urn:rvualliance-org:device:RVUServer:1"
UDN = "uuid:5e1f0c2a-7d3b-4c8e-9a61-0b2d4f6e8a10"
WAIT = 30.0  # seconds; generous bound for every wait, even on a loaded machine
VERBOSE = "-v" in sys.argv

# What the client sends as InputDeviceProfile.
DEVICE_PROFILE = (
    '<deviceprofile xmlns="urn:schemas-upnp-org:remoteui:devprofile-1-0" '
    'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xsi:schemaLocation="urn:schemas-upnp-org:remoteui:devprofile-1-0 DeviceProfile.xsd">\n'
    '<maxHoldUI>0</maxHoldUI>\n'
    '<protocol shortName="RVU-RUI" />\n'
    '</deviceprofile>')

CONFIG = {
    "current_time": "1700000000",
    "language": "SPANISH",
    "uis": [
        {"uiID": "main", "name": "Home", "description": "Guide",
         "protocol": "RVU-RUI", "uri": "rvu://{host}:5555/"},
        {"uiID": "bare", "name": "No protocol", "description": "", "protocol": None},
    ],
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)
    elif VERBOSE:
        print("ok: " + what)
    return condition


def local(tag):
    return tag.rsplit("}", 1)[-1]


def child_text(element, name):
    for c in element:
        if local(c.tag) == name:
            return c.text or ""
    return None


class ServerProcess:
    """One test server with its JSON log, read on a thread."""

    def __init__(self, name, *args):
        self.name = name
        self.entries = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([sys.executable, SERVER, "-i", "lo", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self.wait_for(lambda e: e["event"] == "ready", "ready")

    def _read(self):
        for line in self.proc.stdout:
            try:
                entry = json.loads(line)
            except ValueError:
                entry = {"event": "unparsable", "line": line}
            with self.cond:
                self.entries.append(entry)
                self.cond.notify_all()
        with self.cond:
            self.entries.append({"event": "eof"})
            self.cond.notify_all()

    def wait_for(self, predicate, what, start=0):
        deadline = time.monotonic() + WAIT
        with self.cond:
            while True:
                for entry in self.entries[start:]:
                    if predicate(entry):
                        return entry
                left = deadline - time.monotonic()
                if left <= 0 or self.entries[-1:] == [{"event": "eof"}]:
                    raise AssertionError("%s: no log entry for %s" % (self.name, what))
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.entries)

    def command(self, line, ok=True):
        """Sends a command and waits until the server has carried it out (or
        refused it)."""
        start = self.mark()
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        entry = self.wait_for(lambda e: e["event"] == "command" and e["line"] == line,
                              "command " + line, start)
        check(entry["ok"] == ok, "%s %s command %r (%s)" % (
            self.name, "accepts" if ok else "refuses", line, entry.get("error")))

    def action(self, name, start):
        """The first logged call of the action after the mark."""
        return self.wait_for(lambda e: e["event"] == "action" and e["action"] == name,
                             "action " + name, start)

    def stop(self, how):
        if self.proc.poll() is None:
            if how == "quit":
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
            else:
                self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        return code

    def dump(self):
        with self.cond:
            for entry in self.entries:
                print("  %s log: %s" % (self.name, json.dumps(entry)), file=sys.stderr)


class ControlPoint:
    """A GUPnP control point for the server type, driven by waits on the main loop."""

    def __init__(self, GLib, GUPnP):
        self.GLib, self.GUPnP = GLib, GUPnP
        self.loop = GLib.MainLoop()
        context = upnp_peer.context("lo")
        self.cp = GUPnP.ControlPoint.new(context, DEVICE_TYPE)
        self.devices = {}
        self.events = []
        self.cp.connect("device-proxy-available", self._available)
        self.cp.connect("device-proxy-unavailable", self._unavailable)
        self.cp.set_active(True)
        self.keep = [context]

    def stop(self):
        self.cp.set_active(False)
        self.cp.disconnect_by_func(self._available)
        self.cp.disconnect_by_func(self._unavailable)

    def _available(self, _cp, proxy):
        self.devices[proxy.get_location()] = proxy
        self.loop.quit()

    def _unavailable(self, _cp, proxy):
        self.devices.pop(proxy.get_location(), None)
        self.loop.quit()

    def wait(self, predicate, what, seconds=None):
        deadline = time.monotonic() + (WAIT if seconds is None else seconds)
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("control point: timed out waiting for " + what)
            fired = []
            timer = self.GLib.timeout_add(int(left * 1000) + 1,
                                          lambda: fired.append(1) or self.loop.quit() or False)
            self.loop.run()
            if not fired:
                self.GLib.source_remove(timer)

    def call(self, service, action, args=(), names=(), types=()):
        """Out-arguments of the call as a dict, or the GLib error of its fault."""
        act = self.GUPnP.ServiceProxyAction.new_from_list(
            action, [n for n, _ in args], [v for _, v in args])
        try:
            service.call_action(act, None)
            ok, values = act.get_result_list(list(names), list(types))
        except self.GLib.Error as error:
            return error
        return dict(zip(names, values)) if ok else None

    def subscribe(self, service, variables):
        for variable in variables:
            service.add_notify(variable, str, self._notified, None)
        service.set_subscribed(True)
        self.keep.append(service)

    def wait_initial(self, services, predicate, what):
        """The first events of new subscriptions. A GUPnP subscriber answers
        200 to an event that overtakes its SUBSCRIBE answer and drops it, and
        a GUPnP publisher sends the first event at once, so the two race on a
        busy machine: a lost first event is asked for again by subscribing
        anew."""
        for _ in range(4):
            try:
                self.wait(predicate, what, seconds=WAIT / 5)
                return
            except AssertionError:
                for service in services:
                    service.set_subscribed(False)
                    service.set_subscribed(True)
        self.wait(predicate, what)

    def _notified(self, _proxy, variable, value, _data):
        self.events.append((variable, value))
        self.loop.quit()


def fetch(url):
    with urllib.request.urlopen(url, timeout=WAIT) as response:
        return response.read()


def soap(location, path, stype, action, args=()):
    """A plain SOAP call; returns (HTTP status, {out-argument: text})."""
    body = ('<?xml version="1.0" encoding="utf-8"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (
                action, stype, "".join("<%s>%s</%s>" % (n, v, n) for n, v in args), action))
    host = urllib.parse.urlsplit(location).netloc
    conn = http.client.HTTPConnection(host, timeout=WAIT)
    conn.request("POST", path, body.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (stype, action)})
    response = conn.getresponse()
    doc = ET.fromstring(response.read())
    conn.close()
    out = {}
    for element in doc.iter():
        if local(element.tag) == action + "Response":
            out = {local(c.tag): c.text or "" for c in element}
        elif local(element.tag) == "errorCode":
            out = {"errorCode": element.text}
    return response.status, out


def msearch(target, mx, want):
    """Sends one M-SEARCH and collects the answers until `want` distinct
    locations came or the bound ran out."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
    request = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
               'MAN: "ssdp:discover"\r\nMX: %d\r\nST: %s\r\n\r\n' % (mx, target))
    sock.sendto(request.encode(), ("239.255.255.250", 1900))
    answers = {}
    deadline = time.monotonic() + WAIT
    while len(answers) < want and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = sock.recv(4096).decode()
        except socket.timeout:
            break
        headers = {}
        for line in data.split("\r\n")[1:]:
            name, sep, value = line.partition(":")
            if sep:
                headers[name.strip().upper()] = value.strip()
        answers[headers.get("LOCATION")] = headers
    sock.close()
    return answers


def check_description(server, domain, services):
    """The description and the service descriptions hold together the way a
    strict control point reads them."""
    location = server.ready["location"]
    root = ET.fromstring(fetch(location))
    device = next(e for e in root.iter() if local(e.tag) == "device")
    check(child_text(device, "deviceType") == DEVICE_TYPE, "%s device type" % server.name)
    check(child_text(device, "UDN") == UDN, "%s UDN" % server.name)
    check(child_text(device, "serialNumber"), "%s serial number" % server.name)
    icon = next(e for e in root.iter() if local(e.tag) == "icon")
    png = fetch(urllib.parse.urljoin(location, child_text(icon, "url")))
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (48, 48),
          "%s icon is the 48x48 PNG it declares" % server.name)
    found = {}
    for service in (e for e in root.iter() if local(e.tag) == "service"):
        stype = child_text(service, "serviceType")
        found[stype.split(":")[3]] = stype
        scpd = ET.fromstring(fetch(urllib.parse.urljoin(location, child_text(service, "SCPDURL"))))
        variables = {child_text(v, "name"): child_text(v, "dataType")
                     for v in scpd.iter() if local(v.tag) == "stateVariable"}
        untyped = [child_text(a, "name") for a in scpd.iter() if local(a.tag) == "argument"
                   and not variables.get(child_text(a, "relatedStateVariable"))]
        check(not untyped, "%s %s: every argument has a typed state variable %s"
              % (server.name, stype, untyped))
    expected = {"RemoteUIServer": "urn:schemas-upnp-org:service:RemoteUIServer:1",
                "ClientOverride": "urn:%s:service:ClientOverride:1" % domain,
                "ClientImageManager": "urn:schemas-rvualliance-org:service:ClientImageManager:1"}
    check(found == {k: v for k, v in expected.items() if k in services},
          "%s service types %s" % (server.name, found))


def test_first_server(a, cp, fifo):
    check_description(a, "schemas-vexacom-com", ("RemoteUIServer", "ClientOverride",
                                                 "ClientImageManager"))
    location = a.ready["location"]
    cp.wait(lambda: location in cp.devices, "the server to be found")
    a.wait_for(lambda e: e["event"] == "msearch" and e["st"] == DEVICE_TYPE,
               "the control point's M-SEARCH")
    device = cp.devices[location]
    check(device.get_udn() == UDN and device.get_friendly_name() == "VEXACOM RVU Server",
          "found device carries its UDN and friendly name")
    rui = device.get_service(a.ready["services"]["RemoteUIServer"])
    co = device.get_service(a.ready["services"]["ClientOverride"])
    cim = device.get_service(a.ready["services"]["ClientImageManager"])

    start = a.mark()
    listing = cp.call(rui, "GetCompatibleUIs", [("InputDeviceProfile", DEVICE_PROFILE),
                                                ("UIFilter", "*")], ["UIListing"], [str])
    doc = ET.fromstring(listing["UIListing"])
    uis = [e for e in doc if local(e.tag) == "ui"]
    check(local(doc.tag) == "uilist" and [child_text(u, "uiID") for u in uis] == ["main", "bare"],
          "UI listing holds both UIs in order")
    protocol = next(e for e in uis[0] if local(e.tag) == "protocol")
    check(protocol.get("shortName") == "RVU-RUI"
          and child_text(protocol, "uri") == "rvu://127.0.0.1:5555/",
          "first UI's protocol and uri with the server's address")
    check(not any(local(e.tag) == "protocol" for e in uis[1]), "second UI has no protocol")
    sent = a.action("GetCompatibleUIs", start)["args"]
    check(sent == {"InputDeviceProfile": DEVICE_PROFILE, "UIFilter": "*"},
          "log holds the arguments as sent")
    bad = cp.call(rui, "GetCompatibleUIs", [("InputDeviceProfile", "not a profile"),
                                            ("UIFilter", "*")], ["UIListing"], [str])
    check(getattr(bad, "code", None) == 402, "an unreadable device profile is refused with 402")

    check(cp.call(co, "GetCurrentTime", (), ["CurrentTime", "TimeZoneOffset"], [str, str])
          == {"CurrentTime": "1700000000", "TimeZoneOffset": "-18000"}, "GetCurrentTime")
    check(cp.call(co, "GetLanguage", (), ["Language"], [str]) == {"Language": "SPANISH"},
          "GetLanguage")
    cc_names = ["FontSize", "FontStyle", "FontColor", "FontOpacity", "PanelColor",
                "PanelOpacity", "EdgeColor", "EdgeType"]
    start = a.mark()
    cc = cp.call(co, "GetCCParameters", [("LocalSettings", True)], cc_names, [str] * 8)
    check(cc and cc["FontSize"] == "LARGE" and all(cc.values()), "GetCCParameters: %s" % cc)
    check(a.action("GetCCParameters", start)["args"] == {"LocalSettings": "1"},
          "GetCCParameters input logged")
    check(cp.call(co, "GetScrollingEffects", (), ["Status"], [str]) == {"Status": "ON"},
          "GetScrollingEffects")

    image_out = ["ImageLocation", "UpdateAvailable", "ImageType", "Urgent",
                 "OfferedMajorVersion", "OfferedMinorVersion"]
    image_types = [str, bool, str, bool, int, int]
    for current, offered in (((12, 3), True), ((12, 4), False)):
        image = cp.call(cim, "CheckImage", [
            ("Manufacturer", "Maker"), ("ModelName", "Q300"), ("HardwareVersion", ""),
            ("SerialNumber", ""), ("SoftwareMajorVersion", current[0]),
            ("SoftwareMinorVersion", current[1])], image_out, image_types)
        check(image and image["UpdateAvailable"] == offered
              and image["ImageLocation"] == "pavo_12.4.img"
              and (image["OfferedMajorVersion"], image["OfferedMinorVersion"]) == (12, 4),
              "CheckImage from %d.%d: %s" % (current + (image,)))

    # Events: the first event of a subscription carries every evented
    # variable; later ones are sent on command, from stdin or the FIFO.
    cp.subscribe(co, ["UpdateLanguage", "UpdateCCParameters", "UpdateScrollingEffects"])
    cp.subscribe(cim, ["NewImageID"])
    cp.wait_initial([co, cim],
                    lambda: ("UpdateLanguage", "") in cp.events and ("NewImageID", "") in cp.events,
                    "the initial events")
    a.command("event UpdateLanguage 02:00:00:00:00:01")
    cp.wait(lambda: ("UpdateLanguage", "02:00:00:00:00:01") in cp.events, "UpdateLanguage")
    with open(fifo, "w") as f:
        f.write("event NewImageID 12.4\n")
    cp.wait(lambda: ("NewImageID", "12.4") in cp.events, "NewImageID through the FIFO")
    subscribe = a.wait_for(lambda e: e["event"] == "http" and e["method"] == "SUBSCRIBE"
                           and e["path"] == "/ClientOverride/event", "SUBSCRIBE")
    check(subscribe["status"] == 200 and subscribe.get("callback"), "SUBSCRIBE logged")

    # Scripted answers: a fault for the first call with local settings only,
    # a left-out out-argument, and a changed value.
    a.command('set faults [{"action": "GetCCParameters", "code": 402, '
              '"args": {"LocalSettings": "1"}, "times": 1}]')
    first = cp.call(co, "GetCCParameters", [("LocalSettings", True)], cc_names, [str] * 8)
    second = cp.call(co, "GetCCParameters", [("LocalSettings", True)], cc_names, [str] * 8)
    check(getattr(first, "code", None) == 402 and isinstance(second, dict),
          "a fault rule with times 1 fails one call")
    start = a.mark()
    a.command('set omit_outputs ["Language"]')
    a.command('set language "PORTUGUESE"')
    cp.call(co, "GetLanguage")
    check(a.action("GetLanguage", start).get("answer") == {},
          "omit_outputs leaves the out-argument out")
    a.command("set omit_outputs []")
    check(cp.call(co, "GetLanguage", (), ["Language"], [str]) == {"Language": "PORTUGUESE"},
          "language changed at run time")

    # Refused subscriptions, as a plain GENA client sees them.
    a.command('set refuse_subscribe {"code": 503, "times": 1}')
    host = urllib.parse.urlsplit(location).netloc
    statuses = []
    for _ in range(2):
        conn = http.client.HTTPConnection(host, timeout=WAIT)
        conn.request("SUBSCRIBE", "/ClientOverride/event", headers={
            "CALLBACK": "<http://127.0.0.1:9/>", "NT": "upnp:event", "TIMEOUT": "Second-300"})
        response = conn.getresponse()
        statuses.append((response.status, response.getheader("SID")))
        conn.close()
    check(statuses[0][0] == 503 and statuses[1][0] == 200 and statuses[1][1],
          "refuse_subscribe refuses once: %s" % statuses)

    a.command("byebye")
    cp.wait(lambda: location not in cp.devices, "the byebye")
    a.command("alive")
    cp.wait(lambda: location in cp.devices, "the new announcement")
    a.command("set nonsense 1", ok=False)
    a.command('set udn "uuid:other"', ok=False)


def test_duplicate_server(a, b):
    check_description(b, "schemas-upnp-org", ("RemoteUIServer", "ClientOverride"))
    answers = msearch(DEVICE_TYPE, 1, 2)
    check(set(answers) == {a.ready["location"], b.ready["location"]},
          "both servers answer one M-SEARCH: %s" % list(answers))
    check(all(h.get("USN") == UDN + "::" + DEVICE_TYPE for h in answers.values()),
          "both answers carry the one UDN")
    status, out = soap(b.ready["location"], "/ClientOverride/control",
                       "urn:schemas-upnp-org:service:ClientOverride:1", "GetCurrentTime")
    check(status == 200 and out.get("CurrentTime", "").isdigit() and "TimeZoneOffset" not in out,
          "the second server answers the time alone: %s" % out)
    start = b.mark()
    status, out = soap(b.ready["location"], "/ClientOverride/control",
                       "urn:schemas-upnp-org:service:ClientOverride:1", "NoSuchAction")
    check(status == 500 and out == {"errorCode": "401"}, "an unknown action gets fault 401")
    b.wait_for(lambda e: e["event"] == "http" and e["method"] == "POST", "the refused POST", start)


def in_namespace():
    for cmd in (["ip", "link", "set", "lo", "up"],
                ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
        subprocess.run(cmd, check=True)
    import gi
    gi.require_version("GUPnP", "1.6")
    from gi.repository import GLib, GUPnP

    work = tempfile.TemporaryDirectory(prefix="rvu_smoke.")
    config = os.path.join(work.name, "config.json")
    with open(config, "w") as f:
        json.dump(CONFIG, f)
    fifo = os.path.join(work.name, "control")
    servers = []
    cp = None
    try:
        a = ServerProcess("A", "-u", UDN, "-n", "VEXACOM RVU Server", "-c", config,
                          "--control", fifo)
        servers.append(a)
        cp = ControlPoint(GLib, GUPnP)
        test_first_server(a, cp, fifo)
        b = ServerProcess("B", "-u", UDN, "-d", "schemas-upnp-org", "--without",
                          "ClientImageManager", "-s", "time_zone_offset=null")
        servers.append(b)
        test_duplicate_server(a, b)
        check(b.stop("quit") == 0 and b.wait_for(lambda e: e["event"] == "stopped", "stop"),
              "quit ends the server")
        check(a.stop("term") == 0, "SIGTERM ends the server cleanly")
    except Exception as error:
        failures.append("%s: %s" % (type(error).__name__, error))
        traceback.print_exc()
    finally:
        if cp:
            cp.stop()
        for server in servers:
            server.stop("term")
            if failures:
                server.dump()
    return 1 if failures else 0


def main():
    try:
        import gi
        gi.require_version("GUPnP", "1.6")
        gi.require_version("GSSDP", "1.6")
        gi.require_version("Soup", "3.0")
        from gi.repository import GUPnP  # noqa: F401
    except (ImportError, ValueError) as error:
        return missing("GUPnP 1.6 bindings for Python are missing (%s)" % error)
    if os.environ.get("RVU_SMOKE_NETNS") == "1":
        return in_namespace()
    return upnp_peer.rerun_in_network_namespace("RVU_SMOKE_NETNS", missing,
                                                {"GSETTINGS_BACKEND": "memory"})


if __name__ == "__main__":
    sys.exit(main())
