#!/usr/bin/python3
"""The protocol information the play tool builds from streams made with
ffmpeg, as the box's media renderer reads it: MIME type, DLNA profile and
the PIDs ffprobe finds; and the MP4 files it refuses, whose index comes
after their media data; and its GUPnP context beside a port that another
program holds; and, in a network namespace of their own with a stand-in
renderer, a play ended by SIGTERM as by Ctrl-C and plays whose renderer goes
away (these cases fail without namespaces or the GUPnP bindings, or are
skipped with PAVO_ALLOW_SKIP=1).

usage: boxplay_test.py FOLDER    (exit status 0 when every case holds)
"""
import http.server
import importlib.util
import os
import queue
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BOXPLAY = os.path.join(HERE, "boxplay.py")
WAIT = 30.0   # seconds; bounds a failure only, generously on a loaded machine
SKIP = 77
NETNS_FLAG = "BOXPLAY_TEST_NETNS"


def load():
    spec = importlib.util.spec_from_file_location("boxplay", BOXPLAY)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class Dripping(http.server.BaseHTTPRequestHandler):
    """Promises a large box in front of the index and sends it a byte at a
    time, for as long as the client reads."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        try:
            self.wfile.write(struct.pack(">I4s", 512 * 1024, b"free"))
            self.wfile.flush()
            while not self.server.done.is_set():
                self.wfile.write(b"\0")
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            pass

    def log_message(self, *_args):
        pass


def index_check_of_a_dripping_server_ends(boxplay):
    """A server that sends the boxes in front of the index a byte at a time
    costs the check its own bound, not the stream's length."""
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Dripping)
    server.daemon_threads = True
    server.done = threading.Event()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    result = []
    url = "http://127.0.0.1:%d/clip.mp4" % server.server_address[1]
    check = threading.Thread(target=lambda: result.append(boxplay.mp4_index_after_media(url, seconds=1)),
                             daemon=True)
    check.start()
    check.join(60)   # generous: the check gives up after about a second
    server.done.set()
    server.shutdown()
    server.server_close()
    if check.is_alive() or result != [None]:
        print("a dripping server: the index check %s" % ("still reads" if check.is_alive() else result),
              file=sys.stderr)
        return False
    return True


def context_beside_a_held_port(boxplay):
    """GUPnP listens for HTTP on the TCP port numbered as its M-SEARCH socket:
    with that TCP port held by another program when the control point's
    context tries it first, the context is made on another port instead of
    failing."""
    import socket
    held = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    held.bind(("127.0.0.1", 0))
    held.listen(1)
    port = held.getsockname()[1]
    os.environ[boxplay.upnp_peer.FIRST_PORT] = str(port)
    try:
        context = boxplay.upnp_peer.context("lo")
        got = context.get_port()
    except Exception as error:   # the context's own failure is the case's
        got = error
    finally:
        del os.environ[boxplay.upnp_peer.FIRST_PORT]
        held.close()
    if not isinstance(got, int) or got in (0, port):
        print("a context beside the held port %d: %s" % (port, got), file=sys.stderr)
        return False
    return True


# --- a play ended by SIGTERM

AVTRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
RENDERER_DESCRIPTION = """<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>boxplay test renderer</friendlyName>
    <manufacturer>pavo</manufacturer>
    <modelName>stand-in</modelName>
    <UDN>uuid:5e1ec7ed-b0c5-4a1a-8000-000000000003</UDN>
    <serviceList>
      <service>
        <serviceType>%s</serviceType>
        <serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>
        <SCPDURL>/AVTransport.xml</SCPDURL>
        <controlURL>/AVTransport/control</controlURL>
        <eventSubURL>/AVTransport/event</eventSubURL>
      </service>
    </serviceList>
  </device>
</root>
""" % AVTRANSPORT
RENDERER_ACTIONS = {"SetAVTransportURI": ["CurrentURI", "CurrentURIMetaData"], "Play": ["Speed"], "Stop": []}
RENDERER_VARIABLES = {"CurrentURI": "AVTransportURI", "CurrentURIMetaData": "AVTransportURIMetaData",
                      "Speed": "TransportPlaySpeed"}


def renderer_scpd():
    def argument(name, variable):
        return ("<argument><name>%s</name><direction>in</direction>"
                "<relatedStateVariable>%s</relatedStateVariable></argument>" % (name, variable))
    actions = "".join("<action><name>%s</name><argumentList>%s</argumentList></action>"
                      % (name, "".join(argument(a, RENDERER_VARIABLES.get(a, a))
                                       for a in ["InstanceID"] + arguments))
                      for name, arguments in RENDERER_ACTIONS.items())
    variables = "".join('<stateVariable sendEvents="no"><name>%s</name><dataType>%s</dataType></stateVariable>'
                        % (name, kind) for name, kind in [("InstanceID", "ui4"), ("AVTransportURI", "string"),
                                                          ("AVTransportURIMetaData", "string"),
                                                          ("TransportPlaySpeed", "string")])
    variables += '<stateVariable sendEvents="yes"><name>LastChange</name><dataType>string</dataType></stateVariable>'
    return ('<?xml version="1.0" encoding="utf-8"?>\n<scpd xmlns="urn:schemas-upnp-org:service-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>%s</actionList>"
            "<serviceStateTable>%s</serviceStateTable></scpd>\n" % (actions, variables))


def last_change(state):
    return ('<Event xmlns="urn:schemas-upnp-org:metadata-1-0/AVT/"><InstanceID val="1">'
            '<TransportState val="%s"/></InstanceID></Event>' % state)


def stand_in_renderer(folder):
    """A media renderer on lo, in place of the box's: its AVTransport takes
    SetAVTransportURI, Play and Stop and events the transport state; once
    playing it reads the stream, slowly, until Stop (its stream never ends
    by itself). Prints "ready", then each action it takes and "reading" once
    the stream comes, one a line; ends on SIGTERM. On SIGUSR1 it says
    goodbye (an SSDP byebye) and prints "goodbye", serving on as before."""
    import gi
    gi.require_version("GUPnP", "1.6")
    from gi.repository import GLib, GObject, GUPnP
    upnp_peer = load().upnp_peer
    documents = os.path.join(folder, "renderer")
    os.makedirs(documents, exist_ok=True)
    with open(os.path.join(documents, "description.xml"), "w") as out:
        out.write(RENDERER_DESCRIPTION)
    with open(os.path.join(documents, "AVTransport.xml"), "w") as out:
        out.write(renderer_scpd())
    context = upnp_peer.context("lo")
    device = GUPnP.RootDevice.new(context, os.path.join(documents, "description.xml"), documents)
    service = device.get_service(AVTRANSPORT)
    state = {"now": "NO_MEDIA_PRESENT"}
    initial = upnp_peer.InitialEventValues(service, {"LastChange": last_change(state["now"])})
    playing = {"uri": None, "stop": threading.Event()}

    def say(line):
        print(line, flush=True)
        return False

    def read(uri, stop):
        try:
            with urllib.request.urlopen(uri, timeout=WAIT) as stream:
                if stream.read(188 * 64):
                    GLib.idle_add(say, "reading")
                while not stop.wait(0.1) and stream.read(188 * 64):
                    pass
        except OSError as error:
            GLib.idle_add(say, "read failed: %s" % error)

    def event(now):
        state["now"] = now
        initial.values["LastChange"] = last_change(now)
        service.notify_value("LastChange", GObject.Value(str, last_change(now)))
        return False

    def invoked(_service, action):
        name = action.get_name()
        say("action %s" % name)
        if name == "SetAVTransportURI":
            playing["uri"] = action.get_value("CurrentURI", GObject.TYPE_STRING)
        elif name == "Play" and playing["uri"]:
            playing["stop"] = threading.Event()
            threading.Thread(target=read, args=(playing["uri"], playing["stop"]), daemon=True).start()
            GLib.idle_add(event, "PLAYING")
        elif name == "Stop":
            playing["stop"].set()
            GLib.idle_add(event, "STOPPED")
        action.return_success()

    def subscribing(_server, message, _path, _query):
        # GUPnP sends the first event as it answers, and a control point
        # that reads the event before the answer drops it: the state goes
        # out again a moment later (and one that has missed the first event
        # subscribes again on this one).
        if message.get_method() == "SUBSCRIBE":
            GLib.timeout_add(300, lambda: event(state["now"]))

    for name in RENDERER_ACTIONS:
        service.connect("action-invoked::" + name, invoked)
    context.get_server().add_early_handler("/AVTransport/event", subscribing)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, lambda: loop.quit() or False)
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGUSR1,
                         lambda: device.set_available(False) or say("goodbye") or False)
    device.set_available(True)
    say("ready")
    loop.run()
    device.set_available(False)
    return 0


class Lines:
    """The lines a child writes to a pipe, gathered by a thread of their own."""

    def __init__(self, pipe):
        self.seen = []
        self._queue = queue.Queue()
        self._thread = threading.Thread(target=self._gather, args=(pipe,), daemon=True)
        self._thread.start()

    def _gather(self, pipe):
        for line in pipe:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, wanted, seconds):
        """True once a line `wanted` has come, False at the end or after
        `seconds`."""
        deadline = time.monotonic() + seconds
        while wanted not in self.seen:
            try:
                line = self._queue.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return False
            if line is None:
                self._queue.put(None)
                return False
            self.seen.append(line)
        return True

    def all(self, seconds=WAIT):
        """Every line, once the pipe has closed (the child and what it
        started have ended)."""
        self.wait_for(object(), seconds)
        self._thread.join(seconds)
        return self.seen


def group_members(group):
    """The running processes (not the zombies) of a process group."""
    members = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and int(fields[2]) == group:
            members.append(int(entry))
    return members


def end(play):
    """Ends the play, if it still runs, and whatever it started."""
    if play.poll() is None:
        play.kill()
        play.wait()
    for pid in group_members(play.pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def make_clip(folder):
    """The README's clip (60 s, at a smaller size), made once for the plays."""
    clip = os.path.join(folder, "clip.ts")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi",
                    "-i", "sine=frequency=440", "-t", "60", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", clip], check=True)
    return clip


class Playing:
    """A stand-in renderer and `boxplay.py play` of the clip on it, with the
    play's temporary folder its own. Entered once the renderer reads the
    stream (else `failure` says why); on leaving, whatever still runs of
    either is ended and the folder removed."""

    def __init__(self, folder, clip, name):
        self.folder, self.clip = folder, clip
        self.scratch = os.path.join(folder, name + "-tmp")   # the play's TMPDIR
        self.renderer = self.play = None
        self.failure = None

    def __enter__(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        os.makedirs(self.scratch)
        self.renderer = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--renderer", self.folder],
                                         stdout=subprocess.PIPE, text=True)
        self.told = Lines(self.renderer.stdout)
        if not self.told.wait_for("ready", WAIT):
            self.failure = "the stand-in renderer was not ready within %d s: %s" % (WAIT, self.told.seen)
            return self
        self.play = subprocess.Popen([sys.executable, BOXPLAY, "play", self.clip], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=dict(os.environ, TMPDIR=self.scratch),
                                     start_new_session=True)
        self.printed, self.errors = Lines(self.play.stdout), Lines(self.play.stderr)
        if not self.printed.wait_for("state PLAYING", WAIT) or not self.told.wait_for("reading", WAIT):
            self.failure = ("the play did not start within %d s: printed %s, renderer %s, stderr %s"
                            % (WAIT, self.printed.seen, self.told.seen, self.errors.all(1)))
        return self

    def server(self):
        """The play's processes beside itself: its file server."""
        return [pid for pid in group_members(self.play.pid) if pid != self.play.pid]

    def ended(self, sent, wanted_status):
        """The failures of a play that was to end, since `sent` (monotonic
        time), with the status wanted and nothing of it left."""
        failures = []
        try:
            status = self.play.wait(WAIT)
        except subprocess.TimeoutExpired:
            return ["the play still runs %d s later" % WAIT]
        if status != wanted_status:
            failures.append("the play ended %.1f s later with status %d" % (time.monotonic() - sent, status))
        if self.server():
            failures.append("the play's processes %s are left running" % self.server())
        if os.listdir(self.scratch):
            failures.append("the play's temporary folders are left: %s" % os.listdir(self.scratch))
        return failures

    def __exit__(self, *_exception):
        if self.play is not None:
            end(self.play)
        # A frozen renderer is let go on before it is ended.
        self.renderer.send_signal(signal.SIGCONT)
        self.renderer.terminate()
        try:
            self.renderer.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.renderer.kill()
            self.renderer.wait()
        shutil.rmtree(self.scratch, ignore_errors=True)


def play_ended_by_sigterm_in_namespace(folder, clip):
    """`boxplay.py play` of the clip that is sent SIGTERM as the renderer
    plays it ends as on Ctrl-C: at once, with the renderer stopped, its file
    server gone, its temporary folder removed, and no traceback."""
    with Playing(folder, clip, "sigterm") as playing:
        if playing.failure:
            return [playing.failure]
        failures = []
        play = playing.play
        folders = os.listdir(playing.scratch)
        if len(playing.server()) != 1 or len(folders) != 1:
            failures.append("while it plays: processes %s beside the play, temporary folders %s"
                            % (playing.server(), folders))
        play.send_signal(signal.SIGTERM)
        failures += playing.ended(time.monotonic(), 0)
        end(play)
        stderr = "\n".join(playing.errors.all())
        if "Traceback" in stderr or "KeyboardInterrupt" in stderr:
            failures.append("the play printed on SIGTERM:\n%s" % stderr)
        # The renderer tells an action as it answers it.
        if not playing.told.wait_for("action Stop", 1 if failures else WAIT):
            failures.append("the renderer was not stopped: it took %s" % playing.told.seen)
        if failures:
            failures.append("the play printed %s" % playing.printed.all(1))
        return failures


# How a renderer goes away in the middle of a play, as its box is switched
# off, and the signal that makes the stand-in go so.
RENDERER_GONE = [
    ("killed: no goodbye, its description refused", signal.SIGKILL),
    ("frozen: its port takes the connection and never answers", signal.SIGSTOP),
    ("saying goodbye while its description still answers", signal.SIGUSR1),
]
PLAYS = 1 + len(RENDERER_GONE)   # the plays run in the namespace


def play_whose_renderer_goes_in_namespace(folder, clip, signum):
    """A play whose renderer goes away while it plays says so in one line
    and ends with status 1, its file server gone and its temporary folder
    removed: it does not wait for a state that will never come."""
    with Playing(folder, clip, "gone") as playing:
        if playing.failure:
            return [playing.failure]
        playing.renderer.send_signal(signum)
        sent = time.monotonic()
        failures = playing.ended(sent, 1)
        end(playing.play)
        stderr = playing.errors.all()
        if len(stderr) != 1 or "the renderer has gone" not in stderr[0]:
            failures.append("the play printed on stderr: %s" % stderr)
        if failures:
            failures.append("the play printed %s; the renderer %s" % (playing.printed.all(1), playing.told.all(1)))
        return failures


def plays_in_namespace(folder):
    """The plays against the stand-in renderer, in this network namespace
    of their own; the number of them that failed."""
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
        subprocess.run(command, check=True)
    clip = make_clip(folder)
    cases = [("a play ended by SIGTERM", lambda: play_ended_by_sigterm_in_namespace(folder, clip))]
    cases += [("a play whose renderer is " + how, lambda signum=signum:
               play_whose_renderer_goes_in_namespace(folder, clip, signum)) for how, signum in RENDERER_GONE]
    failed = 0
    for name, case in cases:
        failures = case()
        for failure in failures:
            print("%s: %s" % (name, failure), file=sys.stderr)
        failed += 1 if failures else 0
    return failed

def missing(why):
    """A missing prerequisite fails the plays unless PAVO_ALLOW_SKIP is set."""
    if os.environ.get("PAVO_ALLOW_SKIP", "0") not in ("", "0"):
        print("SKIP: " + why)
        return SKIP
    print("FAIL: missing prerequisite: %s (PAVO_ALLOW_SKIP=1 skips instead)" % why, file=sys.stderr)
    return PLAYS


def plays(boxplay):
    """The plays above, run again in a network namespace of their own: the
    number that failed (a missing prerequisite fails them all), or None when
    they are skipped."""
    try:
        import gi
        gi.require_version("GUPnP", "1.6")
        from gi.repository import GUPnP  # noqa: F401
    except (ImportError, ValueError) as error:
        status = missing("GUPnP 1.6 bindings for Python are missing (%s)" % error)
    else:
        status = boxplay.upnp_peer.rerun_in_network_namespace(NETNS_FLAG, missing, {"GSETTINGS_BACKEND": "memory"})
    if status == SKIP:
        return None
    # A run that ended before it counted (a signal) fails them all.
    return status if 0 <= status <= PLAYS else PLAYS


def main():
    if sys.argv[1] == "--renderer":
        return stand_in_renderer(sys.argv[2])
    folder = sys.argv[1]
    if os.environ.get(NETNS_FLAG) == "1":
        return plays_in_namespace(folder)
    boxplay = load()
    source = ["-f", "lavfi", "-i", "testsrc2=size=%s:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "1"]
    cases = [
        ("h264.ts", "1280x720", ["-c:v", "libx264", "-c:a", "aac", "-streamid", "0:0x31", "-streamid", "1:0x34"],
         "video/mpeg", "DLNA.ORG_PN=AVC_TS_MP_HD_AAC_MULT5_ISO;RVUALLIANCE.ORG_VPID=0x31;"
                       "RVUALLIANCE.ORG_APID=0x34;DLNA.ORG_OP=01"),
        ("mpeg2.ts", "720x480", ["-c:v", "mpeg2video", "-c:a", "ac3"],
         "video/mpeg", "DLNA.ORG_PN=MPEG_TS_SD_AC3_ISO;RVUALLIANCE.ORG_VPID=0x100;"
                       "RVUALLIANCE.ORG_APID=0x101;DLNA.ORG_OP=01"),
        ("clip.mp4", "640x360", ["-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"],
         "video/mp4", "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01"),
    ]
    failed = 0
    for name, size, codecs, mime, fields in cases:
        path = os.path.join(folder, name)
        args = [a % size if "%s" in a else a for a in source]
        subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + codecs + [path], check=True)
        got = boxplay.protocol_info(boxplay.probe(path), boxplay.packet_size(path))
        if got != (mime, fields):
            print("%s: %s, wanted %s" % (name, got, (mime, fields)), file=sys.stderr)
            failed += 1
    # Where an MP4 file keeps its index: a file written with it at the end
    # is refused before anything is played, with the reason and the remedy.
    source_args = [a % "320x240" if "%s" in a else a for a in source]
    for name, flags, after in [("faststart.mp4", ["-movflags", "+faststart"], False), ("index-last.mp4", [], True)]:
        path = os.path.join(folder, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y"] + source_args + ["-c:v", "libx264", "-c:a", "aac"] + flags +
                       [path], check=True)
        if boxplay.mp4_index_after_media(path) is not after:
            print("%s: index after the media data is %s" % (name, boxplay.mp4_index_after_media(path)),
                  file=sys.stderr)
            failed += 1
    refused = subprocess.run([sys.executable, BOXPLAY, "play", os.path.join(folder, "index-last.mp4")],
                             capture_output=True, text=True, timeout=60)
    if refused.returncode == 0 or "-movflags +faststart" not in refused.stderr:
        print("index-last.mp4 played: %d %s" % (refused.returncode, refused.stderr), file=sys.stderr)
        failed += 1
    if not index_check_of_a_dripping_server_ends(boxplay):
        failed += 1
    if not context_beside_a_held_port(boxplay):
        failed += 1
    # What the renderer reads the protocolInfo from: a DIDL-Lite item.
    didl = boxplay.didl("http://127.0.0.1:8/a b.ts", "video/mpeg", "DLNA.ORG_PN=X;A=1&2")
    if 'protocolInfo="http-get:*:video/mpeg:DLNA.ORG_PN=X;A=1&amp;2"' not in didl or "a b.ts" not in didl:
        print("DIDL-Lite: %s" % didl, file=sys.stderr)
        failed += 1
    cases = 9 + PLAYS
    played = plays(boxplay)
    if played is None:
        cases -= PLAYS
    else:
        failed += played
    print("%d passed, %d failed" % (cases - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
