#!/usr/bin/python3
"""The protocol information the play tool builds from streams made with
ffmpeg, as the box's media renderer reads it: MIME type, DLNA profile and
the PIDs ffprobe finds; and the MP4 files it refuses, whose index comes
after their media data; and its GUPnP context beside a port that another
program holds.

usage: boxplay_test.py FOLDER    (exit status 0 when every case holds)
"""
import http.server
import importlib.util
import os
import socketserver
import struct
import subprocess
import sys
import threading
import time


def load():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "boxplay.py")
    spec = importlib.util.spec_from_file_location("boxplay", path)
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


def main():
    folder = sys.argv[1]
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
    refused = subprocess.run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "boxplay.py"),
                              "play", os.path.join(folder, "index-last.mp4")], capture_output=True, text=True,
                             timeout=60)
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
    print("%d passed, %d failed" % (9 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
