#!/usr/bin/python3
"""Test RVU server: a UPnP root device of type urn:rvualliance-org:device:RVUServer:1
built on GUPnP, for the client's tests and for end-to-end runs. It is a peer of
the box, never part of it.

Services (all version 1; any of them can be left out with --without):
  RemoteUIServer      urn:schemas-upnp-org            GetCompatibleUIs
  ClientOverride      urn:schemas-vexacom-com, or the GetCurrentTime, GetLanguage,
                      domain given with --domain      GetCCParameters, GetScrollingEffects;
                                                      events UpdateLanguage,
                                                      UpdateCCParameters,
                                                      UpdateScrollingEffects
  ClientImageManager  urn:schemas-rvualliance-org     CheckImage; event NewImageID
The service descriptions are the files in scpd/ beside this script.

Usage:
  rvu_test_server.py -i lo [-a ADDR] [-p PORT] [-n NAME] [-u UDN] [-d DOMAIN]
                     [--without SERVICE] [-c CONFIG.json] [-s KEY=JSON]...
                     [-l LOGFILE] [--control FIFO]

  The description is served at http://ADDR:PORT/<UDN without "uuid:">.xml; give
  --port and --udn to keep that location across restarts. Two instances with
  the same --udn and different ports are two devices with one UDN. GUPnP only
  accepts an event subscription whose callback lies on the server's own
  network, so a client subscribing to a server at a 169.254 address must have
  one of those too.

Configuration: the defaults below, then the --config file (a JSON object),
then the options, then each --set KEY=JSON. Unknown keys are refused.
  friendly_name, udn, manufacturer, model_name, model_number, serial_number,
  client_override_domain, services       fixed for the life of the process
  uis                 list of {"uiID", "name", "description", "protocol", "uri"};
                      a missing key leaves that element out, "protocol": null
                      leaves the protocol element out; "{host}" in a uri becomes
                      the server's address; "uri" may be a list
  ui_listing_root     "uilist", or "UIlist" for the older capitalisation
  ui_listing_text     when not null, the UIListing answered as it is
  current_time        CurrentTime text; null means this machine's clock (seconds
                      since 1970)
  time_zone_offset    TimeZoneOffset text (seconds east of UTC); when null at
                      start, GetCurrentTime does not declare it at all
  language, scrolling_effects, cc_parameters (the eight CC values by name)
  image               {"location", "type", "major", "minor", "urgent",
                       "available"}; "available": null offers the image when
                      it is newer than the version in the request
  faults              list of {"action", "code", "description"?, "args"?,
                      "times"?}: the next matching calls answer that UPnP
                      error; "args" must all equal the request's arguments;
                      "times" counts down and the rule ends at 0
  omit_outputs        out-argument names left out of every answer
  refuse_subscribe    null or {"code", "times"?}: SUBSCRIBE requests (renewals
                      too) are answered with that HTTP status
  subscribe_renderer  true: as an RVU server does, subscribe to the events of
                      every media renderer's AVTransport that appears, and
                      keep the subscription while the renderer is there
                      (fixed at start)

Commands, one per line on standard input or on the --control FIFO (started
in the background of an interactive shell, give it </dev/null and use the
FIFO, or the terminal stops it when it reads):
  event VAR VALUE     set the evented variable and notify its subscribers,
                      e.g. "event UpdateLanguage 00:1a:2b:3c:4d:5e" or
                      "event NewImageID 12.4"
  set KEY JSON        change a configuration value that is not fixed
  byebye | alive      withdraw or announce the device
  ping                does nothing; its "command" log line tells that every
                      command before it has been carried out
  quit                say byebye and exit (as SIGTERM and SIGINT do)

Log: one JSON object per line on standard output (or --log FILE), each with
"event" and its fields:
  ready    location, udn, friendly_name, address, port, interface, services
  msearch  from, port, st, mx, man     every M-SEARCH the server received
  http     method, path, from, status, agent, aborted?, and for (UN)SUBSCRIBE
           sid, callback, nt, timeout     every HTTP request it answered; at
           start GUPnP reads the server's own service descriptions once; an
           action the service does not declare gets 401 from GUPnP and shows
           only here
  action   service, action, from, args (as sent), answer or fault
  subscribe_arrived path, refused (status or null)   every SUBSCRIBE as it
           arrives, before its answer leaves: pauses the client makes between
           tries are measured between these, not between "http" lines, which
           are written only once the answer has gone
  notify   service, variable, value
  renderer location, subscribed       a renderer's AVTransport appeared
                                      (subscribe_renderer) or went
  renderer_event location, value     a LastChange event of a subscribed one
  command  line, ok, error?
  stopped
"""

import argparse
import copy
import json
import os
import signal
import struct
import sys
import tempfile
import time
import uuid
import xml.etree.ElementTree as ET
import zlib

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gio", "2.0")
gi.require_version("GUPnP", "1.6")
gi.require_version("Soup", "3.0")
from gi.repository import GLib, Gio, GObject, GUPnP  # noqa: E402

# The GUPnP context comes from the test peers' helper, which moves one for
# any port off a taken port.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "upnp_peer"))
import upnp_peer  # noqa: E402

DEVICE_TYPE = "urn:rvualliance-org:device:RVUServer:1"
SCPD_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scpd")
SCPD_NS = "urn:schemas-upnp-org:service-1-0"
XSI_NS = "http://www.w3.org/2001/XMLSchema-instance"
SERVICE_NAMES = ("RemoteUIServer", "ClientOverride", "ClientImageManager")
CC_NAMES = ("FontSize", "FontStyle", "FontColor", "FontOpacity",
            "PanelColor", "PanelOpacity", "EdgeColor", "EdgeType")

DEFAULTS = {
    "friendly_name": "RVU Test Server",
    "udn": None,
    "manufacturer": "Pavo Test Tools",
    "model_name": "RVU Test Server",
    "model_number": "1",
    "serial_number": "RVUTS-000001",
    "client_override_domain": "schemas-vexacom-com",
    "services": list(SERVICE_NAMES),
    "uis": [
        {"uiID": "rvu-main", "name": "Home", "description": "Guide, recordings and settings",
         "protocol": "RVU-RUI", "uri": "rvu://{host}:5555/"},
        {"uiID": "rvu-kids", "name": "Kids", "description": "Guide for children",
         "protocol": "RVU-RUI", "uri": "rvu://{host}:5556/"},
    ],
    "ui_listing_root": "uilist",
    "ui_listing_text": None,
    "current_time": None,
    "time_zone_offset": "-18000",
    "language": "ENGLISH",
    "scrolling_effects": "ON",
    "cc_parameters": {
        "FontSize": "LARGE", "FontStyle": "TRADE_GOTHIC", "FontColor": "YELLOW",
        "FontOpacity": "OPAQUE", "PanelColor": "BLACK", "PanelOpacity": "TRANSLUCENT",
        "EdgeColor": "BLACK", "EdgeType": "UNIFORM",
    },
    "image": {"location": "pavo_12.4.img", "type": "FULL", "major": 12, "minor": 4,
              "urgent": False, "available": None},
    "faults": [],
    "omit_outputs": [],
    "refuse_subscribe": None,
    "subscribe_renderer": False,
}
FIXED_KEYS = {"friendly_name", "udn", "manufacturer", "model_name", "model_number",
              "serial_number", "client_override_domain", "services", "subscribe_renderer"}
AVTRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"


class ConfigError(Exception):
    pass


class ActionFault(Exception):
    def __init__(self, code, description):
        super().__init__(description)
        self.code = code
        self.description = description


def merge_config(config, key, value):
    if key not in DEFAULTS:
        raise ConfigError("unknown configuration key %r" % key)
    if isinstance(DEFAULTS[key], dict) and isinstance(value, dict):
        merged = dict(config[key])
        merged.update(value)
        value = merged
    if key == "services" and (not isinstance(value, list) or set(value) - set(SERVICE_NAMES)):
        raise ConfigError("services must be a list of %s" % ", ".join(SERVICE_NAMES))
    if key == "faults" and not (isinstance(value, list) and all(
            isinstance(f, dict) and "action" in f and "code" in f for f in value)):
        raise ConfigError("every fault needs an action and a code")
    if key == "refuse_subscribe" and value is not None and "code" not in value:
        raise ConfigError("refuse_subscribe needs a code")
    config[key] = value


def service_type(name, config):
    domain = {"RemoteUIServer": "schemas-upnp-org",
              "ClientOverride": config["client_override_domain"],
              "ClientImageManager": "schemas-rvualliance-org"}[name]
    return "urn:%s:service:%s:1" % (domain, name), domain


def solid_png(width, height, rgb):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def write_documents(folder, config):
    """Writes the device description, the service descriptions and the icon into
    the folder that GUPnP serves; returns the description's path."""
    root = ET.Element("root", {"xmlns": "urn:schemas-upnp-org:device-1-0"})
    spec = ET.SubElement(root, "specVersion")
    ET.SubElement(spec, "major").text = "1"
    ET.SubElement(spec, "minor").text = "0"
    device = ET.SubElement(root, "device")
    for tag, value in (("deviceType", DEVICE_TYPE),
                       ("friendlyName", config["friendly_name"]),
                       ("manufacturer", config["manufacturer"]),
                       ("modelDescription", "RVU server for client tests"),
                       ("modelName", config["model_name"]),
                       ("modelNumber", config["model_number"]),
                       ("serialNumber", config["serial_number"]),
                       ("UDN", config["udn"])):
        ET.SubElement(device, tag).text = value
    icon = ET.SubElement(ET.SubElement(device, "iconList"), "icon")
    for tag, value in (("mimetype", "image/png"), ("width", "48"), ("height", "48"),
                       ("depth", "24"), ("url", "/icon.png")):
        ET.SubElement(icon, tag).text = value
    with open(os.path.join(folder, "icon.png"), "wb") as f:
        f.write(solid_png(48, 48, (0x20, 0x60, 0xA0)))

    services = ET.SubElement(device, "serviceList")
    ET.register_namespace("", SCPD_NS)
    for name in config["services"]:
        stype, domain = service_type(name, config)
        entry = ET.SubElement(services, "service")
        for tag, value in (("serviceType", stype),
                           ("serviceId", "urn:%s:serviceId:%s" % (domain[len("schemas-"):], name)),
                           ("SCPDURL", "/%s.xml" % name),
                           ("controlURL", "/%s/control" % name),
                           ("eventSubURL", "/%s/event" % name)):
            ET.SubElement(entry, tag).text = value
        scpd = ET.parse(os.path.join(SCPD_DIR, name + ".xml"))
        if name == "ClientOverride" and config["time_zone_offset"] is None:
            # An older server: GetCurrentTime answers the time alone.
            q = "{%s}" % SCPD_NS
            for args in scpd.getroot().iter(q + "argumentList"):
                for arg in list(args):
                    if arg.findtext(q + "name") == "TimeZoneOffset":
                        args.remove(arg)
        scpd.write(os.path.join(folder, name + ".xml"), encoding="utf-8", xml_declaration=True)

    path = os.path.join(folder, "description.xml")
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)
    return path


def ui_listing(config, host):
    if config["ui_listing_text"] is not None:
        return config["ui_listing_text"]
    root = ET.Element(config["ui_listing_root"], {
        "xmlns": "urn:schemas-upnp-org:remoteui:uilist-1-0",
        "xmlns:xsi": XSI_NS,
        "xsi:schemaLocation": "urn:schemas-upnp-org:remoteui:uilist-1-0 CompatibleUIs.xsd"})
    for ui in config["uis"]:
        element = ET.SubElement(root, "ui")
        for tag in ("uiID", "name", "description"):
            if tag in ui:
                ET.SubElement(element, tag).text = ui[tag]
        ET.SubElement(element, "fork").text = "true"
        ET.SubElement(element, "lifetime").text = "-1"
        if ui.get("protocol") is not None:
            protocol = ET.SubElement(element, "protocol", {"shortName": ui["protocol"]})
            uris = ui.get("uri", [])
            for uri in [uris] if isinstance(uris, str) else uris:
                ET.SubElement(protocol, "uri").text = uri.replace("{host}", host)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(root, encoding="unicode")


def soap_arguments(action):
    """The in-arguments exactly as the request carried them, in their order."""
    body = action.get_message().get_request_body().flatten().get_data()
    args = {}
    try:
        envelope = ET.fromstring(bytes(body))
    except ET.ParseError:
        return args
    for element in envelope.iter():
        if element.tag.rsplit("}", 1)[-1] == "Body" and len(element):
            for arg in element[0]:
                args[arg.tag.rsplit("}", 1)[-1]] = arg.text or ""
            break
    return args


class RvuTestServer:
    def __init__(self, config, log, interface, address, port):
        self.config = config
        self.log = log
        self.faults = [dict(f) for f in config["faults"]]
        self.folder = tempfile.TemporaryDirectory(prefix="rvu_test_server.")
        description = write_documents(self.folder.name, config)

        try:
            inet = Gio.InetAddress.new_from_string(address) if address else None
        except TypeError:  # the binding's way of saying NULL
            inet = None
        if address and inet is None:
            raise ConfigError("not an IP address: %r" % address)
        self.context = upnp_peer.context(interface, inet, port)
        self.host = self.context.get_host_ip()
        self.context.connect("message-received", self._on_ssdp)
        # GUPnP drops the connection after some refusals (unknown actions), so
        # aborted requests are logged too.
        self.context.get_server().connect("request-finished", self._on_http, False)
        self.context.get_server().connect("request-aborted", self._on_http, True)

        self.device = GUPnP.RootDevice.new(self.context, description, self.folder.name)
        self.services = {}       # name -> (GUPnP.Service, type)
        self.values = {}         # name -> {evented variable: current value}
        self.evented = {}        # evented variable -> service name
        self._initial = []
        for name in config["services"]:
            stype, _ = service_type(name, config)
            service = self.device.get_service(stype)
            self.services[name] = (service, stype)
            q = "{%s}" % SCPD_NS
            scpd = ET.parse(os.path.join(self.folder.name, name + ".xml")).getroot()
            # GUPnP only runs handlers connected with the action's name as
            # detail; it answers other actions with 401 by itself.
            for action in scpd.iter(q + "action"):
                service.connect("action-invoked::" + action.findtext(q + "name"),
                                self._on_action, name)
            values = {var.findtext(q + "name"): "" for var in scpd.iter(q + "stateVariable")
                      if var.get("sendEvents") == "yes"}
            self.values[name] = values
            self.evented.update({var: name for var in values})
            self._initial.append(upnp_peer.InitialEventValues(service, values))
            self.context.get_server().add_early_handler("/%s/event" % name, self._on_subscribe)

        self.renderers = None
        if config["subscribe_renderer"]:
            self.renderers = GUPnP.ControlPoint.new(self.context, AVTRANSPORT)
            self.renderers.connect("service-proxy-available", self._on_renderer, True)
            self.renderers.connect("service-proxy-unavailable", self._on_renderer, False)

        self.handlers = {
            "GetCompatibleUIs": self._get_compatible_uis,
            "GetCurrentTime": self._get_current_time,
            "GetLanguage": lambda args: [("Language", self.config["language"])],
            "GetCCParameters": self._get_cc_parameters,
            "GetScrollingEffects": lambda args: [("Status", self.config["scrolling_effects"])],
            "CheckImage": self._check_image,
        }

    def start(self):
        if self.renderers is not None:
            self.renderers.set_active(True)
        self.device.set_available(True)
        self.log.write("ready", location=self.device.get_location(), udn=self.config["udn"],
                       friendly_name=self.config["friendly_name"], address=self.host,
                       port=self.context.get_port(), interface=self.context.get_interface(),
                       services={name: stype for name, (_, stype) in self.services.items()})

    def stop(self):
        self.device.set_available(False)
        self.log.write("stopped")

    # Answers of the actions: lists of (out-argument, value) in declaration order.

    def _get_compatible_uis(self, args):
        try:
            profile = ET.fromstring(args.get("InputDeviceProfile", ""))
        except ET.ParseError:
            profile = None
        if profile is None or profile.tag.rsplit("}", 1)[-1] != "deviceprofile":
            raise ActionFault(402, "Invalid Args")
        return [("UIListing", ui_listing(self.config, self.host))]

    def _get_current_time(self, args):
        now = self.config["current_time"]
        answer = [("CurrentTime", str(int(time.time())) if now is None else str(now))]
        if self.config["time_zone_offset"] is not None:
            answer.append(("TimeZoneOffset", str(self.config["time_zone_offset"])))
        return answer

    def _get_cc_parameters(self, args):
        values = self.config["cc_parameters"]
        return [(name, values.get(name, "CLEAR")) for name in CC_NAMES]

    def _check_image(self, args):
        try:
            current = (int(args.get("SoftwareMajorVersion", "")),
                       int(args.get("SoftwareMinorVersion", "")))
        except ValueError:
            raise ActionFault(402, "Invalid Args")
        image = self.config["image"]
        offered = (int(image["major"]), int(image["minor"]))
        available = image["available"]
        if available is None:
            available = offered > current
        return [("ImageLocation", image["location"].replace("{host}", self.host)),
                ("UpdateAvailable", bool(available)),
                ("ImageType", image["type"]),
                ("Urgent", bool(image["urgent"])),
                ("OfferedMajorVersion", offered[0]),
                ("OfferedMinorVersion", offered[1])]

    def _take_fault(self, action, args):
        for rule in self.faults:
            if rule["action"] != action:
                continue
            if any(args.get(k) != str(v) for k, v in rule.get("args", {}).items()):
                continue
            if "times" in rule:
                rule["times"] -= 1
                if rule["times"] <= 0:
                    self.faults.remove(rule)
            return ActionFault(int(rule["code"]), rule.get("description", "Action Failed"))
        return None

    # GUPnP callbacks, all on the main loop.

    def _on_action(self, _service, action, service_name):
        name = action.get_name()
        args = soap_arguments(action)
        entry = {"service": service_name, "action": name,
                 "from": action.get_message().get_remote_host(), "args": args}
        try:
            fault = self._take_fault(name, args)
            if fault:
                raise fault
            try:
                answer = [(k, v) for k, v in self.handlers[name](args)
                          if k not in self.config["omit_outputs"]]
            except (KeyError, TypeError, ValueError, AttributeError) as error:
                # A configuration value of the wrong shape: answer rather
                # than leave the caller waiting.
                raise ActionFault(501, "Action Failed: %s" % error)
        except ActionFault as fault:
            # Logged first, so the line is written before the answer leaves.
            self.log.write("action", fault={"code": fault.code,
                                            "description": fault.description}, **entry)
            action.return_error(fault.code, fault.description)
            return
        self.log.write("action", answer=dict(answer), **entry)
        if answer:
            action.set_values([k for k, _ in answer], [v for _, v in answer])
        action.return_success()

    def _on_subscribe(self, _server, message, path, _query):
        if message.get_method() != "SUBSCRIBE":
            return
        rule = self.config["refuse_subscribe"]
        refused = None if rule is None else int(rule["code"])
        self.log.write("subscribe_arrived", path=path, refused=refused)
        if rule is None:
            return
        if "times" in rule:
            rule["times"] -= 1
            if rule["times"] <= 0:
                self.config["refuse_subscribe"] = None
        message.set_status(refused, None)

    def _on_renderer(self, _control_point, proxy, available):
        location = proxy.get_location()
        if available:
            proxy.add_notify("LastChange", GObject.TYPE_STRING, self._on_renderer_event, location)
            proxy.set_subscribed(True)
        self.log.write("renderer", location=location, subscribed=available)

    def _on_renderer_event(self, _proxy, _variable, value, location):
        self.log.write("renderer_event", location=location, value=value or "")

    def _on_ssdp(self, _client, from_ip, from_port, kind, headers):
        if kind != 0:  # only discovery requests; announcements are not of interest
            return
        self.log.write("msearch", **{"from": from_ip, "port": from_port,
                                     "st": headers.get_one("ST"), "mx": headers.get_one("MX"),
                                     "man": headers.get_one("MAN")})

    def _on_http(self, _server, message, aborted):
        entry = {"method": message.get_method(), "path": message.get_uri().get_path(),
                 "from": message.get_remote_host(), "status": message.get_status()}
        if aborted:
            entry["aborted"] = True
        headers = message.get_request_headers()
        entry["agent"] = headers.get_one("User-Agent") or ""
        if entry["method"] in ("SUBSCRIBE", "UNSUBSCRIBE"):
            for name in ("SID", "CALLBACK", "NT", "TIMEOUT"):
                value = headers.get_one(name)
                if value is not None:
                    entry[name.lower()] = value
        self.log.write("http", **entry)

    # Commands.

    def command(self, line):
        words = line.split(None, 2)
        if not words:
            return True
        verb, rest = words[0], words[1:]
        try:
            if verb == "event" and rest:
                self.send_event(rest[0], rest[1] if len(rest) > 1 else "")
            elif verb == "set" and len(rest) == 2:
                if rest[0] in FIXED_KEYS:
                    raise ConfigError("%s is fixed at start" % rest[0])
                merge_config(self.config, rest[0], json.loads(rest[1]))
                if rest[0] == "faults":
                    self.faults = [dict(f) for f in self.config["faults"]]
            elif verb in ("byebye", "alive") and not rest:
                self.device.set_available(verb == "alive")
            elif verb == "ping" and not rest:
                pass
            elif verb == "quit" and not rest:
                self.log.write("command", line=line, ok=True)
                return False
            else:
                raise ConfigError("unknown command")
        except (ConfigError, ValueError) as error:
            self.log.write("command", line=line, ok=False, error=str(error))
            return True
        self.log.write("command", line=line, ok=True)
        return True

    def send_event(self, variable, value):
        name = self.evented.get(variable)
        if name is None:
            raise ConfigError("no service of this server sends %s" % variable)
        self.values[name][variable] = value
        self.services[name][0].notify_value(variable, GObject.Value(str, value))
        self.log.write("notify", service=name, variable=variable, value=value)


class Log:
    def __init__(self, path):
        self._out = open(path, "a", buffering=1) if path else sys.stdout

    def write(self, event, **fields):
        fields = dict({"event": event, "time": round(time.time(), 3)}, **fields)
        self._out.write(json.dumps(fields, sort_keys=False) + "\n")
        self._out.flush()


class LineReader:
    """Feeds complete lines from a file descriptor to a callback on the main loop."""

    def __init__(self, fd, on_line):
        self._fd = fd
        self._on_line = on_line
        self._buffer = b""
        os.set_blocking(fd, False)
        GLib.io_add_watch(fd, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self._readable)

    def _readable(self, _fd, _condition):
        try:
            data = os.read(self._fd, 4096)
        except BlockingIOError:
            return True
        if not data:
            return False  # end of input: the server keeps running
        self._buffer += data
        *lines, self._buffer = self._buffer.split(b"\n")
        for line in lines:
            self._on_line(line.decode("utf-8", "replace").strip())
        return True


def parse_options(argv):
    parser = argparse.ArgumentParser(description="Test RVU server (see the module text).")
    parser.add_argument("-c", "--config", help="JSON file of configuration values")
    parser.add_argument("-s", "--set", action="append", default=[], metavar="KEY=JSON")
    parser.add_argument("-n", "--friendly-name")
    parser.add_argument("-u", "--udn")
    parser.add_argument("-d", "--domain", help="domain of the ClientOverride service")
    parser.add_argument("--without", action="append", default=[], choices=SERVICE_NAMES)
    parser.add_argument("-i", "--interface", help="network interface, e.g. lo")
    parser.add_argument("-a", "--address", help="IPv4 address to serve on")
    parser.add_argument("-p", "--port", type=int, default=0, help="HTTP port (0: any)")
    parser.add_argument("-l", "--log", help="append the log to this file, not stdout")
    parser.add_argument("--control", metavar="FIFO", help="also read commands from this FIFO")
    options = parser.parse_args(argv)

    config = copy.deepcopy(DEFAULTS)
    if options.config:
        with open(options.config) as f:
            loaded = json.load(f)
        if not isinstance(loaded, dict):
            raise ConfigError("the configuration file must hold a JSON object")
        for key, value in loaded.items():
            merge_config(config, key, value)
    for key, value in (("friendly_name", options.friendly_name), ("udn", options.udn),
                       ("client_override_domain", options.domain)):
        if value is not None:
            merge_config(config, key, value)
    if options.without:
        merge_config(config, "services",
                     [s for s in config["services"] if s not in options.without])
    for item in options.set:
        key, sep, value = item.partition("=")
        if not sep:
            raise ConfigError("--set wants KEY=JSON, got %r" % item)
        merge_config(config, key, json.loads(value))
    if config["udn"] is None:
        config["udn"] = "uuid:%s" % uuid.uuid4()
    return options, config


def without_proxies(environ):
    """A peer on a test network never goes through an HTTP proxy, whatever the
    desktop or the CI machine is set up for (GIO reads both)."""
    for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        environ.pop(name, None)
        environ.pop(name.upper(), None)
    environ["GSETTINGS_BACKEND"] = "memory"
    return environ


def main(argv):
    without_proxies(os.environ)
    try:
        options, config = parse_options(argv)
    except (ConfigError, ValueError, OSError) as error:
        print("rvu_test_server: %s" % error, file=sys.stderr)
        return 2
    log = Log(options.log)
    try:
        server = RvuTestServer(config, log, options.interface, options.address, options.port)
    except ConfigError as error:
        print("rvu_test_server: %s" % error, file=sys.stderr)
        return 2
    except GLib.Error as error:
        print("rvu_test_server: cannot start: %s" % error.message, file=sys.stderr)
        return 1

    loop = GLib.MainLoop()

    def on_line(line):
        if not server.command(line):
            loop.quit()

    if sys.stdin is not None:
        LineReader(sys.stdin.fileno(), on_line)
    if options.control:
        if not os.path.exists(options.control):
            os.mkfifo(options.control)
        # Opened for writing too, so the FIFO never reports end of input
        # when a writer closes it.
        LineReader(os.open(options.control, os.O_RDWR | os.O_NONBLOCK), on_line)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, lambda: loop.quit() or False)

    server.start()
    loop.run()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
