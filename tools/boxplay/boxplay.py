#!/usr/bin/python3
"""Plays a stream on the box's media renderer, as an RVU server would.

usage: boxplay.py [--root BOX] [--interface IF] play FILE|URL [--no-wait]
       boxplay.py [--root BOX] [--interface IF] stop|pause|resume|state
       boxplay.py [--root BOX] [--interface IF] seek H:MM:SS[.mmm]

The control point is the GUPnP library's: it finds the renderer through SSDP
on INTERFACE (lo by default) and calls its AVTransport service, on instance
1 as the renderer's transport is numbered.

play: a local file is served over HTTP (the DLNA test server of tools/, which
also answers the time seeks of `seek`) for as long as the command runs; a
URL is played as it is. The protocol information is what a server sends for
the stream: its MIME type, the DLNA profile and, for a transport stream, the
video and audio PIDs, all read with ffprobe. An MP4 file whose index
("moov") comes after its media data is refused with the reason: the box
reads a stream once and cannot play it. As a server does, the command
subscribes to the transport's events first, then calls SetAVTransportURI
and Play at normal speed. It waits until the renderer stops (the stream's
end, or `stop` from another terminal) and prints the transport states as
the renderer reports them, then closes the stream with Stop as a server
does, which takes its last picture off the screen, and ends its
subscription; Ctrl-C or SIGTERM stops it early. With --no-wait it returns
once the stream plays (a URL only: a file needs its server).

While it waits it watches the renderer: a renderer that says goodbye, whose
subscription is lost, or whose description no longer answers (asked every
few seconds) has gone, with the box that held it; the command says so and
ends with status 1 within seconds, instead of waiting for a state that will
never come.

stop, pause, resume (Play at normal speed) and seek (REL_TIME) act on what
plays; state prints the transport state and the position. When nothing is
playing, each of them says so first, with the state it found ("nothing is
playing: state STOPPED"), whatever the renderer answers then.

With --root naming a box that scripts/run.sh runs, the command enters that
run's network namespace first (the box and its renderer live there).

Exit status 0 on success, 1 on any failure, with the reason on stderr.
"""
import argparse
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
from xml.sax.saxutils import escape, quoteattr

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DLNA_SERVER = os.path.join(TOOLS, "dlna_test_server", "dlna_test_server.py")
AVTRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
INSTANCE = "1"
FIND_SECONDS = 20
# While a play waits, the renderer's description is asked for this often,
# each time with this bound; a renderer that misses that many in a row has
# gone. A box that was switched off refuses at once, so that is told within
# a few seconds; the bound is for a box that takes the request and hangs,
# and is wide, as is the one miss forgiven, because a false alarm would end
# a play that still runs (its file server goes with the command).
WATCH_SECONDS = 2
WATCH_TIMEOUT = 5
WATCH_MISSES = 2
# The transport states in which the renderer holds a stream to act on.
PLAYING = ("PLAYING", "PAUSED_PLAYBACK", "TRANSITIONING")

# The control point's GUPnP context comes from the test peers' helper, which
# moves it off a port that another program holds (the box keeps many
# connections open on lo).
sys.path.insert(0, os.path.join(TOOLS, "upnp_peer"))
import upnp_peer  # noqa: E402


def fail(text):
    print("boxplay: %s" % text, file=sys.stderr)
    sys.exit(1)


# --- the box's network namespace

def enter_namespace(root):
    """Runs this command again inside the network namespace of the run.sh
    that holds the box under root, unless it already runs there."""
    if os.environ.get("BOXPLAY_ENTERED"):
        return
    try:
        with open(os.path.join(root, "run.lock")) as lock:
            pid = lock.read().strip()
    except OSError:
        fail("no box runs under %s (no run.lock)" % root)
    if not pid.isdigit() or not os.path.isdir("/proc/%s" % pid):
        fail("the run.sh of the box under %s has ended" % root)
    if os.readlink("/proc/%s/ns/net" % pid) == os.readlink("/proc/self/ns/net"):
        return
    # run.sh makes its network as root directly, or as the root of a user
    # namespace of its own: enter both then.
    if os.readlink("/proc/%s/ns/user" % pid) == os.readlink("/proc/self/ns/user"):
        enter = ["nsenter", "--net=/proc/%s/ns/net" % pid]
    else:
        enter = ["nsenter", "-t", pid, "-U", "-n", "--preserve-credentials"]
    os.environ["BOXPLAY_ENTERED"] = "1"
    os.execvp(enter[0], enter + [python(), os.path.abspath(__file__)] + sys.argv[1:])


def python():
    """The system's Python, which has the GUPnP bindings (another one on
    PATH may not)."""
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


# --- what a server says of a stream

def probe(source):
    try:
        out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", source],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        return json.loads(out)
    except (OSError, subprocess.SubprocessError, ValueError) as error:
        fail("ffprobe could not read %s: %s" % (source, error))
    return None


def packet_size(source):
    """192 for a transport stream with timestamps, else 188."""
    try:
        with open(source, "rb") as stream:
            head = stream.read(2 * 192 + 4)
    except OSError:
        return 188   # a URL
    if len(head) > 196 and head[4] == 0x47 and head[196] == 0x47 and head[0] != 0x47:
        return 192
    return 188


def protocol_info(info, packet):
    """(MIME type, fourth protocolInfo field) of the probed stream."""
    streams = info.get("streams", [])
    video = next((s for s in streams if s.get("codec_type") == "video"), None)
    audio = next((s for s in streams if s.get("codec_type") == "audio"), None)
    container = info.get("format", {}).get("format_name", "")
    if "mp4" in container.split(","):
        return "video/mp4", "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01"
    if container != "mpegts":
        fail("not a transport stream or an MP4 file: %s" % container)
    if video is None and audio is None:
        fail("the stream holds neither video nor audio")

    tokens = []
    if video is not None:
        codec = video.get("codec_name")
        names = {"h264": ["AVC", "TS", "MP"], "hevc": ["HEVC", "TS", "MP"], "mpeg2video": ["MPEG", "TS"]}
        if codec not in names:
            fail("no RVU profile for %s video" % codec)
        tokens += names[codec]
        tokens.append("HD" if int(video.get("height", 0)) >= 720 else "SD")
    else:
        tokens += ["AVC", "TS", "MP", "SD"]
    if audio is not None:
        codec = audio.get("codec_name")
        if codec == "aac":
            tokens += ["HEAAC"] if "HE" in (audio.get("profile") or "") else ["AAC", "MULT5"]
        elif codec in ("ac3", "eac3"):
            tokens.append(codec.upper())
        elif codec in ("mp2", "mp3"):
            tokens += ["MPEG1", "L2"]
        else:
            fail("no RVU profile for %s audio" % codec)
    tokens.append("ISO" if packet == 188 else "T")
    fields = ["DLNA.ORG_PN=" + "_".join(tokens)]
    if video is not None:
        fields.append("RVUALLIANCE.ORG_VPID=%s" % video["id"])
    if audio is not None:
        fields.append("RVUALLIANCE.ORG_APID=%s" % audio["id"])
    fields.append("DLNA.ORG_OP=01")
    return "video/mpeg", ";".join(fields)


def read_within(stream, count, deadline):
    """Up to `count` bytes of `stream`: fewer at its end or once the
    time.monotonic() `deadline` has passed. Each piece is one read of what
    has come, so a server sending a byte at a time is given up on in time."""
    pieces = []
    while count > 0 and time.monotonic() < deadline:
        piece = stream.read1(min(count, 64 * 1024))
        if not piece:
            break
        pieces.append(piece)
        count -= len(piece)
    return b"".join(pieces)


def mp4_index_after_media(source, seconds=10):
    """True when an MP4 file's index ("moov") comes after its media data
    ("mdat"), False when it comes first, None when that cannot be told
    within `seconds`. The top-level boxes are read from the start as the box
    reads the stream, passing over the small ones in front (a file type box,
    free space)."""
    budget = 1 << 20   # what may lie in front of both, read and passed over
    deadline = time.monotonic() + seconds
    try:
        if urllib.parse.urlparse(source).scheme in ("http", "https"):
            stream = urllib.request.urlopen(source, timeout=seconds)
        else:
            stream = open(source, "rb")
        with stream:
            passed = 0
            while passed <= budget:
                head = read_within(stream, 8, deadline)
                if len(head) < 8:
                    return None
                size, kind = struct.unpack(">I4s", head)
                if kind == b"moov":
                    return False
                if kind == b"mdat":
                    return True
                header = 8
                if size == 1:
                    large = read_within(stream, 8, deadline)
                    if len(large) < 8:
                        return None
                    size, header = struct.unpack(">Q", large)[0], 16
                if size < header or passed + size > budget:
                    return None
                if len(read_within(stream, size - header, deadline)) < size - header:
                    return None
                passed += size
    except (OSError, ValueError):
        return None
    return None


def didl(uri, mime, fields):
    res = "<res protocolInfo=%s>%s</res>" % (quoteattr("http-get:*:%s:%s" % (mime, fields)), escape(uri))
    return ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item id="1" parentID="0" restricted="1"><dc:title>%s</dc:title>'
            "<upnp:class>object.item.videoItem</upnp:class>%s</item></DIDL-Lite>"
            % (escape(os.path.basename(urllib.parse.urlparse(uri).path) or "stream"), res))


def serve(path, scratch):
    """Starts the DLNA test server on the file's folder: (process, URL). Its
    request log goes to `scratch`, a folder that lives as long as the play."""
    folder, name = os.path.split(os.path.abspath(path))
    log = os.path.join(scratch, "requests.log")
    server = subprocess.Popen([python(), DLNA_SERVER, "--root", folder, "--log", log, "--host", "127.0.0.1"],
                              stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    try:
        port = json.loads(line)["port"]
    except (ValueError, KeyError):
        server.kill()
        fail("the file server did not start")
    return server, "http://127.0.0.1:%d/%s" % (port, urllib.parse.quote(name))


# --- the control point

class Renderer:
    def __init__(self, interface):
        import gi
        gi.require_version("GUPnP", "1.6")
        from gi.repository import GLib, GObject, GUPnP
        self.GLib, self.GObject, self.GUPnP = GLib, GObject, GUPnP
        self.loop = GLib.MainLoop()
        self.terminated = False   # a SIGTERM quit the loop (see interrupted)
        self.service = None
        self.udn = None   # of the root device that holds the transport
        self.context = upnp_peer.context(interface)
        self.control_point = GUPnP.ControlPoint.new(self.context, "upnp:rootdevice")
        self.control_point.connect("device-proxy-available", self.available)
        self.control_point.set_active(True)
        timer = GLib.timeout_add_seconds(FIND_SECONDS, self.loop.quit)
        self.run()
        if self.service is None:
            fail("no media renderer answered on %s within %d s" % (interface, FIND_SECONDS))
        GLib.source_remove(timer)

    def run(self):
        """Runs the main loop until a callback quits it, or a SIGTERM does:
        then KeyboardInterrupt is raised once the loop has returned, as
        PyGObject raises it for Ctrl-C. Raised inside the loop, where Python
        runs signal handlers, it would only be printed and the loop would
        go on."""
        global running
        running = self
        # A SIGTERM taken on the way into the loop, before it runs, quits it
        # at its first turn.
        self.GLib.idle_add(lambda: self.terminated and self.loop.quit(), priority=self.GLib.PRIORITY_HIGH)
        try:
            self.loop.run()
        finally:
            running = None
        if self.terminated:
            self.terminated = False
            raise KeyboardInterrupt

    def available(self, _control_point, root):
        if self.service is not None:
            return

        def find(device):
            service = device.get_service(AVTRANSPORT)
            if service is not None:
                return service
            for embedded in device.list_devices():
                found = find(embedded)
                if found is not None:
                    return found
            return None

        self.service = find(root)
        if self.service is not None:
            self.udn = root.get_udn()
            self.loop.quit()

    def call(self, name, arguments, results=()):
        names = ["InstanceID"] + [a[0] for a in arguments]
        values = [self.GObject.Value(self.GObject.TYPE_STRING, INSTANCE)]
        values += [self.GObject.Value(self.GObject.TYPE_STRING, a[1]) for a in arguments]
        action = self.GUPnP.ServiceProxyAction.new_from_list(name, names, values)
        try:
            self.service.call_action(action, None)
            if not results:
                return []
            ok, got = action.get_result_list(list(results), [self.GObject.TYPE_STRING] * len(results))
            return got if ok else []
        except self.GLib.Error as error:
            fail("%s failed: %s" % (name, error.message))
        return []

    def subscribe(self):
        """Subscribes to the transport's events and waits for the renderer's
        first one, as a server subscribes before it drives the renderer: the
        states of what follows are then all told."""
        self.state = {"initial": False, "seen": None, "played": False, "until_stopped": True}
        self.service.add_notify("LastChange", self.GObject.TYPE_STRING, self.notified, None)
        self.service.set_subscribed(True)
        timer = self.GLib.timeout_add_seconds(FIND_SECONDS, self.loop.quit)
        self.run()
        if not self.state["initial"]:
            fail("the renderer sent no event within %d s of the subscription" % FIND_SECONDS)
        self.GLib.source_remove(timer)

    def notified(self, _proxy, _variable, value, _data=None):
        state = self.state
        text = value or ""
        start = text.find('TransportState val="')
        if not state["initial"]:
            # The state before this command drove the renderer.
            state["initial"] = True
            self.loop.quit()
            return
        if start < 0:
            return
        current = text[start + 20:text.find('"', start + 20)]
        if current != state["seen"]:
            print("state %s" % current, flush=True)
        state["seen"] = current
        if current.startswith("PLAYING") or current.startswith("TRANSITIONING"):
            state["played"] = True
            if not state["until_stopped"] and current.startswith("PLAYING"):
                self.loop.quit()
        if state["until_stopped"] and state["played"] and current in ("STOPPED", "NO_MEDIA_PRESENT"):
            self.loop.quit()

    def follow(self, until_stopped):
        """Prints the transport states as they are evented; returns when the
        renderer stops (until_stopped) or plays. A renderer that goes away
        meanwhile ends the command with the reason (see Watch)."""
        self.state["until_stopped"] = until_stopped
        watch = Watch(self)
        try:
            self.run()
        finally:
            watch.close()
        if watch.gone:
            fail("the renderer has gone (%s); the play has ended with it" % watch.gone)

    def unsubscribe(self):
        """Ends the subscription, so that the renderer does not go on sending
        events to a control point that has gone; the request gets a moment
        to leave."""
        self.service.set_subscribed(False)
        self.GLib.timeout_add(500, self.loop.quit)
        self.run()


class Watch:
    """Tells the renderer's departure while a play waits: its goodbye (an
    SSDP byebye), its subscription lost, or its description (the device's
    own document, which any live renderer serves) unanswered WATCH_MISSES
    times in a row. A box that is switched off sends no event to say so;
    this is how the waiting command learns of it.

    The description is asked for on a thread of its own, so that a renderer
    that takes the connection and never answers holds up neither the events
    nor Ctrl-C; what it finds is handed to the main loop."""

    def __init__(self, renderer):
        self.renderer = renderer
        self.gone = None
        self._closed = threading.Event()
        self._handlers = [
            (renderer.control_point, renderer.control_point.connect("device-proxy-unavailable", self._byebye)),
            (renderer.service, renderer.service.connect("subscription-lost", self._lost)),
        ]
        self._thread = threading.Thread(target=self._ask, args=(renderer.service.get_location(),), daemon=True)
        self._thread.start()

    def close(self):
        self._closed.set()
        for source, handler in self._handlers:
            source.disconnect(handler)

    def _left(self, reason):
        if self.gone is None and not self._closed.is_set():
            self.gone = reason
            self.renderer.loop.quit()
        return False

    def _byebye(self, _control_point, device):
        if device.get_udn() == self.renderer.udn:
            self._left("it said goodbye")

    def _lost(self, _proxy, _error):
        self._left("its event subscription was lost")

    def _ask(self, location):
        # No proxy: the renderer is on the box's own network.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        misses = 0
        while not self._closed.wait(WATCH_SECONDS):
            try:
                with opener.open(location, timeout=WATCH_TIMEOUT) as answer:
                    answer.read()
                misses = 0
                continue
            except (OSError, ValueError) as error:
                misses += 1
                why = getattr(error, "reason", None) or error
            if misses >= WATCH_MISSES:
                self.renderer.GLib.idle_add(self._left, "its description at %s did not answer %d times in a row: %s"
                                            % (location, misses, why))
                return


# The renderer whose main loop runs, while it runs.
running = None


def interrupted(signum, frame):
    """Ended by another program as by Ctrl-C: a play stops its stream and its
    file server and removes its folder. While the main loop runs, the loop
    is quit and raises KeyboardInterrupt once it has returned (Renderer.run)."""
    if running is None:
        raise KeyboardInterrupt
    running.terminated = True
    running.loop.quit()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", help="the box that scripts/run.sh runs (its network namespace is entered)")
    parser.add_argument("--interface", default="lo", help="where the renderer is searched (lo)")
    parser.add_argument("command", choices=["play", "stop", "pause", "resume", "seek", "state"])
    parser.add_argument("target", nargs="?", help="play: a file or an http:// URL; seek: H:MM:SS[.mmm]")
    parser.add_argument("--no-wait", action="store_true", help="play a URL and return once it plays")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, interrupted)
    if args.command in ("play", "seek") and not args.target:
        parser.error("%s needs a target" % args.command)
    if args.root:
        enter_namespace(args.root)

    if args.command != "play":
        renderer = Renderer(args.interface)
        # A command that meets no stream may still be taken by the renderer
        # without a word (a pause of a stream that has ended): the user is
        # told what it met, whatever the renderer answers then.
        found = renderer.call("GetTransportInfo", [], ["CurrentTransportState"])
        found = found[0] if found else "?"
        if found not in PLAYING:
            print("nothing is playing: state %s" % found, flush=True)
        if args.command == "stop":
            renderer.call("Stop", [])
        elif args.command == "pause":
            renderer.call("Pause", [])
        elif args.command == "resume":
            renderer.call("Play", [("Speed", "1")])
        elif args.command == "seek":
            renderer.call("Seek", [("Unit", "REL_TIME"), ("Target", args.target)])
        else:
            position = renderer.call("GetPositionInfo", [], ["AbsTime", "TrackDuration"])
            print("state %s" % found)
            if position and position[0]:
                print("position %s%s" % (position[0], " of " + position[1] if position[1] else ""))
        return 0

    server = None
    uri = args.target
    is_url = urllib.parse.urlparse(uri).scheme in ("http", "https")
    if not is_url:
        if args.no_wait:
            parser.error("--no-wait plays URLs only: a file is served while the command runs")
        if not os.path.isfile(uri):
            fail("no such file: %s" % uri)
    mime, fields = protocol_info(probe(uri), packet_size(uri))
    if mime == "video/mp4" and mp4_index_after_media(uri):
        fail("%s has its index (\"moov\") after its media data, which the box, reading the stream once, "
             "cannot go back to: make the file with its index first (ffmpeg -movflags +faststart)" % args.target)
    # The file server's request log, with the folder that holds it, goes
    # with the play: a play leaves nothing behind in the temporary folder.
    scratch = tempfile.TemporaryDirectory(prefix="boxplay-")
    try:
        if not is_url:
            server, uri = serve(args.target, scratch.name)
        print("protocolInfo http-get:*:%s:%s" % (mime, fields), flush=True)
        renderer = Renderer(args.interface)
        renderer.subscribe()
        renderer.call("SetAVTransportURI", [("CurrentURI", uri), ("CurrentURIMetaData", didl(uri, mime, fields))])
        renderer.call("Play", [("Speed", "1")])
        try:
            renderer.follow(until_stopped=not args.no_wait)
            if not args.no_wait:
                # The end of the stream, closed as a server closes it: the
                # renderer takes the last picture off the screen.
                renderer.call("Stop", [])
        except KeyboardInterrupt:
            renderer.call("Stop", [])
        renderer.unsubscribe()
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        scratch.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
